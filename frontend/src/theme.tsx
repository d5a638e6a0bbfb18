// Both windows draw in the component library's dark scheme with dark scroll bars.
import type { ReactNode } from 'react';
import { CssBaseline, ThemeProvider, createTheme } from '@mui/material';

const track = '#2b2b2b';
const thumb = '#6b6b6b';
const thumbActive = '#959595';

export const theme = createTheme({
  palette: { mode: 'dark' },
  components: {
    MuiCssBaseline: {
      styleOverrides: {
        'html, body, #root': { width: '100%', height: '100%' },
        'body': { scrollbarColor: `${thumb} ${track}` },
        '*::-webkit-scrollbar, *::-webkit-scrollbar-corner': { backgroundColor: track },
        '*::-webkit-scrollbar-thumb': {
          borderRadius: 8,
          backgroundColor: thumb,
          minHeight: 24,
          border: `3px solid ${track}`,
        },
        '*::-webkit-scrollbar-thumb:focus, *::-webkit-scrollbar-thumb:hover, *::-webkit-scrollbar-thumb:active': {
          backgroundColor: thumbActive,
        },
      },
    },
  },
});

export function WindowTheme({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      {children}
    </ThemeProvider>
  );
}
