// The back end's "notification::notify" as toasts, and the same call for the pages' own messages.
// Only the main window has a toast container; in the secondary window a notification shows nowhere.
import { useEffect } from 'react';
import { ToastContainer, toast, type ToastOptions, type TypeOptions } from 'react-toastify';
import { subscribe } from './channel';

const kinds: ReadonlySet<string> = new Set(['success', 'error', 'info', 'warning', 'default']);

export type NotifyOptions = Omit<ToastOptions, 'type'> & { type?: TypeOptions };

export function notify(text: string, options: NotifyOptions = {}) {
  return toast(text, options);
}

// [text, options]: options may be absent; a type the container does not know shows as "default".
export function readNotification(payload: unknown): [string, NotifyOptions] | null {
  if (!Array.isArray(payload) || payload.length < 1) return null;
  const [text, options] = payload;
  if (typeof text !== 'string') return null;
  const passed: NotifyOptions = options !== null && typeof options === 'object' ? { ...options } : {};
  if (passed.type !== undefined && !kinds.has(String(passed.type))) delete passed.type;
  return [text, passed];
}

export function useBackEndNotifications() {
  useEffect(
    () =>
      subscribe([
        [
          'notification::notify',
          (e) => {
            const notification = readNotification(e.payload);
            if (notification) notify(...notification);
          },
        ],
      ]),
    [],
  );
}

export function Notifications() {
  return (
    <ToastContainer
      position="bottom-left"
      theme="dark"
      autoClose={5000}
      closeButton
      hideProgressBar={false}
      pauseOnHover
      pauseOnFocusLoss
      draggable="touch"
      draggablePercent={80}
      role="alert"
    />
  );
}
