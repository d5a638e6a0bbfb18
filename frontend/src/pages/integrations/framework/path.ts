// The path service as an integration's settings page imports it. Joining is done here, the way the
// program's folders are named (forward slashes); the standard folders come from the back end.
import { channel } from '../../../ipc/channel';

// The base folders a file operation may be relative to.
export enum BaseDirectory {
  AppData = 14,
  Resource = 11,
}

export const sep = '/';
export const delimiter = ':';

// Parts joined with "/" and made plain: "." parts dropped, ".." taking back the part before it, repeated and
// trailing slashes removed. A part that starts with "/" is appended, not a new root.
export function join(...parts: string[]): string {
  const absolute = parts.length > 0 && String(parts[0]).startsWith('/');
  const out: string[] = [];
  for (const piece of parts.flatMap((part) => String(part).replace(/\\/g, '/').split('/'))) {
    if (piece === '' || piece === '.') continue;
    if (piece === '..' && out.length > 0 && out[out.length - 1] !== '..') out.pop();
    else if (piece === '..' && absolute) continue;
    else out.push(piece);
  }
  const text = out.join('/');
  return absolute ? `/${text}` : text || '.';
}

export function basename(path: string, ext?: string): string {
  const last = join(path).split('/').pop() ?? '';
  return ext && last.endsWith(ext) ? last.slice(0, -ext.length) : last;
}

export function dirname(path: string): string {
  const joined = join(path);
  const at = joined.lastIndexOf('/');
  return at < 0 ? '.' : at === 0 ? '/' : joined.slice(0, at);
}

export function extname(path: string): string {
  const name = basename(path);
  const at = name.lastIndexOf('.');
  return at <= 0 ? '' : name.slice(at);
}

export function isAbsolute(path: string): boolean {
  return String(path).startsWith('/');
}

const directory = (dir: BaseDirectory) => () => channel().invoke<string>('plugin:path|resolve_directory', { directory: dir });

export const appDataDir = directory(BaseDirectory.AppData);
export const resourceDir = directory(BaseDirectory.Resource);
