// The box a page fills: the whole page area, itself a flex box.
import { Box, type BoxProps } from '@mui/material';

export function PagePanel({ sx, ...props }: BoxProps) {
  return <Box {...props} sx={{ width: '100%', height: '100%', display: 'flex', overflow: 'hidden', ...sx }} />;
}
