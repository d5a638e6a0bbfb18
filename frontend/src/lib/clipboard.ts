// Plain text on the system clipboard, through the framework's clipboard plug-in.
import { invoke } from '../ipc/channel';

export function writeClipboardText(text: string): Promise<void> {
  return invoke('plugin:clipboard-manager|write_text', { text });
}

export function readClipboardText(): Promise<string> {
  return invoke('plugin:clipboard-manager|read_text');
}
