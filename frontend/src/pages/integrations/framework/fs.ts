// The file-system plug-in as an integration's settings page imports it. Paths are relative to a base
// folder; the back end keeps every operation inside the program's data and resource folders.
import { channel } from '../../../ipc/channel';
import * as module from './fs';
import { BaseDirectory, isAbsolute, join } from './path';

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
// Text goes through the granted byte-writing command; the back end writes only inside an installed
// integration's folder.
export const writeTextFile = (path: string, data: string, options?: FsOptions) => call<void>('write_file', path, options, { data });
export const writeFile = (path: string, data: Uint8Array, options?: FsOptions) =>
  call<void>('write_file', path, options, { data: Array.from(data) });
export const mkdir = (path: string, options?: FsOptions & { recursive?: boolean }) => call<void>('mkdir', path, options);
// Not granted to the program's windows: the call is refused with the back end's reason.
export const remove = (path: string, options?: FsOptions & { recursive?: boolean }) => call<void>('remove', path, options);

// The module as one integration's page receives it: writes and new folders stay inside that integration's
// own folder ("integrations/installed/<namespace>" of the data folder); reads are those of the module.
export function forIntegration(namespace: string, dataFolder: () => Promise<string>) {
  const own = join('integrations/installed', namespace);
  const inside = async (path: string, options?: FsOptions) => {
    const relative = options?.baseDir === BaseDirectory.AppData ? join(path) : null;
    const absolute = options?.baseDir === undefined && isAbsolute(path) ? join(path) : null;
    const folder = absolute !== null ? join(await dataFolder(), own) : own;
    const target = relative ?? absolute;
    if (target === null || !(target + '/').startsWith(folder + '/') || target === folder) {
      throw new Error(`${namespace} may write only inside its own folder: ${path}`);
    }
  };
  return {
    ...module,
    writeTextFile: async (path: string, data: string, options?: FsOptions) => {
      await inside(path, options);
      return writeTextFile(path, data, options);
    },
    writeFile: async (path: string, data: Uint8Array, options?: FsOptions) => {
      await inside(path, options);
      return writeFile(path, data, options);
    },
    mkdir: async (path: string, options?: FsOptions & { recursive?: boolean }) => {
      await inside(path, options);
      return mkdir(path, options);
    },
  };
}
