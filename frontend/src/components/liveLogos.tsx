// The marks of the two live sources and of the Pix payment kind, drawn in the page (no image files, so
// nothing to fetch and nothing the security policy must admit).
import { SvgIcon, type SvgIconProps } from '@mui/material';

// A note-shaped mark for the live room.
export function TikTokLogo(props: SvgIconProps) {
  return (
    <SvgIcon viewBox="0 0 24 24" {...props}>
      <path d="M16.6 5.82A4.28 4.28 0 0 1 15.54 3h-3.09v12.4a2.59 2.59 0 0 1-2.59 2.5c-1.42 0-2.6-1.16-2.6-2.6 0-1.72 1.66-3.01 3.37-2.48V9.66c-3.45-.46-6.47 2.22-6.47 5.64 0 3.33 2.76 5.7 5.69 5.7 3.14 0 5.69-2.55 5.69-5.7V9.01a7.35 7.35 0 0 0 4.3 1.38V7.3s-1.88.09-3.24-1.48Z" />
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
