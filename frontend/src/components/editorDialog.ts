// What every editor's dialog shares, so that opening one costs the window little where it draws in
// software: it appears at once, without fading in (a fade repaints the dialog and the backdrop over the
// whole page each frame); its paper is flat, a border where a wide blurred shadow drew depth; and it leaves
// the page's body as it is, with no scroll lock (the body does not scroll, and the lock's styles on it would
// lay the whole page out again). Drawn as a warm-up (see warmUp), it is in the warm-up's hidden holder.
import { cloneElement, useLayoutEffect, useRef, type ReactElement, type Ref } from 'react';
import type { DialogProps } from '@mui/material';
import type { SxProps, Theme } from '@mui/material/styles';
import type { TransitionProps } from '@mui/material/transitions';
import { useForkRef } from '@mui/material/utils';
import { useWarmUpHolder } from './warmUp';

// In place of the library's fade, for the dialog and its backdrop: the layer as it is, at once. Even a fade
// of no length reads the layout to start from, which lays the whole page out in the opening's own task.
function Instant({ in: shown, onEnter, onEntered, onExit, onExited, children, ref }: TransitionProps & { children: ReactElement<{ ref?: Ref<HTMLElement> }>; ref?: Ref<HTMLElement> }) {
  const node = useRef<HTMLElement>(null);
  const handleRef = useForkRef(node, children.props.ref, ref);
  useLayoutEffect(() => {
    if (!node.current) return;
    if (shown) {
      onEnter?.(node.current, true);
      onEntered?.(node.current, true);
    } else {
      onExit?.(node.current);
      onExited?.(node.current);
    }
    // The callbacks of the moment the layer is shown or hidden, not of every drawing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);
  return cloneElement(children, { ref: handleRef });
}

const flatPaper: SxProps<Theme> = { boxShadow: 'none', border: 1, borderColor: 'divider' };

type EditorDialogProps = Pick<
  DialogProps,
  | 'open'
  | 'container'
  | 'disableScrollLock'
  | 'disableAutoFocus'
  | 'disableEnforceFocus'
  | 'disableRestoreFocus'
  | 'slots'
  | 'slotProps'
>;

// `paper`: the editor's own styles of its paper.
export function useEditorDialogProps(paper: SxProps<Theme> = {}): EditorDialogProps {
  const holder = useWarmUpHolder();
  const shown = {
    open: true,
    disableScrollLock: true,
    slots: { transition: Instant },
    slotProps: { paper: { sx: [flatPaper, ...(Array.isArray(paper) ? paper : [paper])] }, backdrop: { slots: { transition: Instant } } },
  };
  // Open, as a closed layer has styles of its own, but in the hidden holder, and taking no focus.
  if (holder) return { ...shown, container: holder, disableAutoFocus: true, disableEnforceFocus: true, disableRestoreFocus: true };
  return shown;
}
