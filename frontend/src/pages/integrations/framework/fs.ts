// The file-system plug-in as an integration's settings page imports it. Paths are relative to a base
// folder; the back end keeps every operation inside the program's data and resource folders.
import { channel } from '../../../ipc/channel';
import { BaseDirectory } from './path';

export { BaseDirectory };

export interface FsOptions {
  baseDir?: BaseDirectory;
}

const call = <T>(command: string, path: string, options?: FsOptions, extra?: Record<string, unknown>) =>
  channel().invoke<T>(`plugin:fs|${command}`, { path, options: options ?? {}, ...extra });

export const exists = (path: string, options?: FsOptions) => call<boolean>('exists', path, options);
export const readTextFile = (path: string, options?: FsOptions) => call<string>('read_text_file', path, options);
export const readDir = (path: string, options?: FsOptions) =>
  call<Array<{ name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }>>('read_dir', path, options);
export const writeTextFile = (path: string, data: string, options?: FsOptions) => call<void>('write_text_file', path, options, { data });
export const mkdir = (path: string, options?: FsOptions & { recursive?: boolean }) => call<void>('mkdir', path, options);
export const remove = (path: string, options?: FsOptions & { recursive?: boolean }) => call<void>('remove', path, options);
