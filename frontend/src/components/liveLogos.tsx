// The marks of the two live sources and of the Pix payment kind, drawn in the page (no image files, so
// nothing to fetch and nothing the security policy must admit).
import { SvgIcon, type SvgIconProps } from '@mui/material';
import { iconShapes } from './PlainIcon';

// A note-shaped mark for the live room.
export function TikTokLogo(props: SvgIconProps) {
  return (
    <SvgIcon viewBox="0 0 24 24" {...props}>
      <path d={iconShapes.TikTok} />
    </SvgIcon>
  );
}

// A rounded square holding "LP" for the donation widget service.
export function LivePixLogo(props: SvgIconProps) {
  return (
    <SvgIcon viewBox="0 0 24 24" {...props}>
      <path d="M5 2h14a3 3 0 0 1 3 3v14a3 3 0 0 1-3 3H5a3 3 0 0 1-3-3V5a3 3 0 0 1 3-3Zm1.5 5v10h5v-2H8.5V7Zm6.5 0v10h2v-3.5h1.5a3.25 3.25 0 0 0 0-6.5Zm2 2h1.5a1.25 1.25 0 0 1 0 2.5H15Z" />
    </SvgIcon>
  );
}

// Four rounded diamonds around a centre, the shape of the instant-payment mark.
export function PixSymbol(props: SvgIconProps) {
  return (
    <SvgIcon viewBox="0 0 24 24" {...props}>
      <path d="M12 1.5 16.2 5.7 13.4 8.5a2 2 0 0 1-2.8 0L7.8 5.7Zm10.5 10.5-4.2 4.2-2.8-2.8a2 2 0 0 1 0-2.8l2.8-2.8ZM12 22.5l-4.2-4.2 2.8-2.8a2 2 0 0 1 2.8 0l2.8 2.8ZM1.5 12l4.2-4.2 2.8 2.8a2 2 0 0 1 0 2.8l-2.8 2.8Z" />
    </SvgIcon>
  );
}
