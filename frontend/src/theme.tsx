// Both windows draw in the component library's dark scheme with dark scroll bars.
import type { ReactNode } from 'react';
import { CssBaseline, ThemeProvider, createTheme } from '@mui/material';

const track = '#2b2b2b';
const thumb = '#6b6b6b';
const thumbActive = '#959595';
// The name the library's text fields listen for to learn that the browser filled them in.
const autoFill = 'mui-auto-fill';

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
        [`@keyframes ${autoFill}`]: { from: { animationName: autoFill } },
      },
    },
    // Each text field would otherwise add a style sheet of its own as it mounts (and drop it as it goes), and
    // in WebKit every sheet added or removed restyles the whole document: an editor with a dozen fields paid
    // for a dozen. The keyframes that tell a field it was filled in by the browser are in the one sheet above
    // instead; only the start of a fill is watched, as the cancel's watch runs an animation on every field
    // mounted.
    MuiInputBase: {
      defaultProps: { disableInjectingGlobalStyles: true },
      styleOverrides: { input: { '&:-webkit-autofill': { animationDuration: '5000s', animationName: autoFill } } },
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
