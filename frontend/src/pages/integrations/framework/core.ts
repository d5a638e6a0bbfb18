// The program's command interface as an integration's settings page imports it.
import { channel } from '../../../ipc/channel';

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return channel().invoke<T>(command, args);
}

export function convertFileSrc(path: string): string {
  return channel().convertFileSrc(path);
}
