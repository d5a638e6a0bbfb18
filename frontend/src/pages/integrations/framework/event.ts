// The program's event interface as an integration's settings page imports it.
import { channel, type FrameworkEvent, type Unlisten } from '../../../ipc/channel';

export type { FrameworkEvent, Unlisten };

// Names of the framework's own window events. The program's windows do not send them today; a page may
// listen to them all the same.
export const WindowEvent = {
  WINDOW_RESIZED: 'vortiq://resize',
  WINDOW_MOVED: 'vortiq://move',
  WINDOW_CLOSE_REQUESTED: 'vortiq://close-requested',
  WINDOW_DESTROYED: 'vortiq://destroyed',
  WINDOW_FOCUS: 'vortiq://focus',
  WINDOW_BLUR: 'vortiq://blur',
  WINDOW_SCALE_FACTOR_CHANGED: 'vortiq://scale-change',
  WINDOW_THEME_CHANGED: 'vortiq://theme-changed',
  WINDOW_CREATED: 'vortiq://window-created',
  WEBVIEW_CREATED: 'vortiq://webview-created',
  DRAG_ENTER: 'vortiq://drag-enter',
  DRAG_OVER: 'vortiq://drag-over',
  DRAG_DROP: 'vortiq://drag-drop',
  DRAG_LEAVE: 'vortiq://drag-leave',
} as const;

export function listen<T>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<Unlisten> {
  return channel().listen<T>(event, handler);
}

export async function once<T>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<Unlisten> {
  let stop: Unlisten | null = null;
  let done = false;
  stop = await channel().listen<T>(event, (received) => {
    if (done) return;
    done = true;
    stop?.();
    handler(received);
  });
  if (done) stop();
  return stop;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return channel().emit(event, payload);
}

// Delivered only to the listeners of the windows with that label.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return channel()
    .invoke('plugin:event|emit_to', { target, event, payload })
    .then(() => undefined);
}
