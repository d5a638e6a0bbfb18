// What every editor's dialog shares, so that opening one costs the window little where it draws in
// software: it appears at once, without fading in (a fade repaints the dialog and the backdrop over the
// whole page each frame); its paper is flat, a border where a wide blurred shadow drew depth; and it leaves
// the page's body as it is, with no scroll lock (the body does not scroll, and the lock's styles on it would
// lay the whole page out again). Drawn as a warm-up (see warmUp), it is in the warm-up's hidden holder.
import type { DialogProps } from '@mui/material';
import type { SxProps, Theme } from '@mui/material/styles';
import { useWarmUpHolder } from './warmUp';

const flatPaper: SxProps<Theme> = { boxShadow: 'none', border: 1, borderColor: 'divider' };

type EditorDialogProps = Pick<
  DialogProps,
  | 'open'
  | 'container'
  | 'transitionDuration'
  | 'disableScrollLock'
  | 'disableAutoFocus'
  | 'disableEnforceFocus'
  | 'disableRestoreFocus'
  | 'slotProps'
>;

// `paper`: the editor's own styles of its paper.
export function useEditorDialogProps(paper: SxProps<Theme> = {}): EditorDialogProps {
  const holder = useWarmUpHolder();
  const shown = { open: true, transitionDuration: 0, disableScrollLock: true, slotProps: { paper: { sx: [flatPaper, ...(Array.isArray(paper) ? paper : [paper])] } } };
  // Open, as a closed layer has styles of its own, but in the hidden holder, and taking no focus.
  if (holder) return { ...shown, container: holder, disableAutoFocus: true, disableEnforceFocus: true, disableRestoreFocus: true };
  return shown;
}
