// A name on one line: cut with an ellipsis where it does not fit, so it never pushes the controls beside it
// away, and shown whole on hover.
import { Typography, type TypographyProps } from '@mui/material';

export type OneLineProps = Omit<TypographyProps, 'children' | 'noWrap' | 'title'> & { text: string };

export function OneLine({ text, sx, ...props }: OneLineProps) {
  return (
    <Typography noWrap title={text} {...props} sx={[{ minWidth: 0 }, ...(Array.isArray(sx) ? sx : [sx])]}>
      {text}
    </Typography>
  );
}
