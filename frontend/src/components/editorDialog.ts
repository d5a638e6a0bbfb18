// What every editor's dialog shares, so that opening one costs the window little where it draws in
// software: it appears at once, without fading in (a fade repaints the dialog and the backdrop over the
// whole page each frame); its paper is flat, a border where a wide blurred shadow drew depth; and it leaves
// the page's body as it is, with no scroll lock (the body does not scroll, and the lock's styles on it would
// lay the whole page out again).
import type { DialogProps } from '@mui/material';
import type { SxProps, Theme } from '@mui/material/styles';

const flatPaper: SxProps<Theme> = { boxShadow: 'none', border: 1, borderColor: 'divider' };

// `paper`: the editor's own styles of its paper.
export function editorDialogProps(paper: SxProps<Theme> = {}): Pick<DialogProps, 'transitionDuration' | 'disableScrollLock' | 'slotProps'> {
  return { transitionDuration: 0, disableScrollLock: true, slotProps: { paper: { sx: [flatPaper, ...(Array.isArray(paper) ? paper : [paper])] } } };
}
