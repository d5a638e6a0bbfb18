// The widget records as the program sends them, read defensively: a page must keep drawing whatever a
// stored profile holds.

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
  transform: string;
  isVisible: boolean;
  isLocked: boolean;
  fliped: boolean;
}

export interface AssetRef {
  name: string;
  asset: string | null;
}

export interface WidgetRecord {
  type: string;
  name: string;
  bounds: Bounds;
  settings: Record<string, unknown>;
  assets: Record<string, AssetRef>;
  screen: number;
  id: string;
}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export const num = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;
export const str = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);
export const bool = (value: unknown, fallback: boolean): boolean => (typeof value === 'boolean' ? value : fallback);

function readBounds(value: unknown): Bounds {
  const b = isObject(value) ? value : {};
  return {
    x: num(b.x, 0),
    y: num(b.y, 0),
    width: num(b.width, 200),
    height: num(b.height, 200),
    scale: num(b.scale, 1),
    transform: str(b.transform, ''),
    isVisible: bool(b.isVisible, true),
    isLocked: bool(b.isLocked, false),
    fliped: bool(b.fliped, false),
  };
}

function readAssets(value: unknown): Record<string, AssetRef> {
  const out: Record<string, AssetRef> = {};
  if (!isObject(value)) return out;
  for (const [key, ref] of Object.entries(value)) {
    if (isObject(ref)) out[key] = { name: str(ref.name, ''), asset: typeof ref.asset === 'string' ? ref.asset : null };
  }
  return out;
}

export function readWidget(value: unknown): WidgetRecord | null {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.type !== 'string') return null;
  const setup = isObject(value.setup) ? value.setup : {};
  return {
    type: value.type,
    name: str(value.name, ''),
    bounds: readBounds(value.bounds),
    settings: isObject(setup.settings) ? setup.settings : {},
    assets: readAssets(setup.assets),
    screen: num(value.screen, 0),
    id: value.id,
  };
}

export type MediaKind = 'image' | 'video' | 'audio';

const extensions: Record<MediaKind, string[]> = {
  image: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'apng', 'avif', 'ico'],
  video: ['mp4', 'webm', 'mov', 'mkv', 'ogv', 'm4v'],
  audio: ['mp3', 'wav', 'ogg', 'oga', 'aac', 'flac', 'm4a', 'opus', 'weba'],
};

// Stored files are named by their content's hash, so the kind comes from the name the user imported.
export function mediaKind(ref: AssetRef): MediaKind | null {
  const dot = ref.name.lastIndexOf('.');
  const ext = dot < 0 ? '' : ref.name.slice(dot + 1).toLowerCase();
  for (const kind of Object.keys(extensions) as MediaKind[]) if (extensions[kind].includes(ext)) return kind;
  return null;
}

export const assetUrl = (hash: string): string => `/assets/${encodeURIComponent(hash)}`;

// The first stored asset of that kind. The editors keep an image's or video's file under "src", which is
// taken whatever its name's ending; the names "image", "video" and "sound" come next.
export function findAsset(record: WidgetRecord, kind: MediaKind): string | null {
  const source = record.assets.src;
  if (kind !== 'audio' && source && source.asset !== null && (mediaKind(source) ?? kind) === kind) {
    return assetUrl(source.asset);
  }
  const preferred = kind === 'audio' ? 'sound' : kind;
  const refs = Object.entries(record.assets);
  const pick = (ref: AssetRef) => (ref.asset !== null && mediaKind(ref) === kind ? assetUrl(ref.asset) : null);
  for (const [name, ref] of refs) if (name === preferred && pick(ref)) return pick(ref);
  for (const [, ref] of refs) if (pick(ref)) return pick(ref);
  return null;
}
