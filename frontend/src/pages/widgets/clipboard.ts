// Writes text to the system clipboard through the program's clipboard plug-in; where the program has no
// clipboard of its own (browser mode), through the browser's.
import { invoke } from '../../ipc/channel';

export async function copyText(text: string): Promise<void> {
  try {
    await invoke('plugin:clipboard-manager|write_text', { text });
  } catch (pluginError) {
    if (!navigator.clipboard) throw pluginError;
    await navigator.clipboard.writeText(text);
  }
}
