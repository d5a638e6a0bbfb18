// The profile list's own logic: names per id, the move a drop makes, what the back end sends as a list.
import { useEffect, useState } from 'react';
import { emit, subscribe } from '../../ipc/channel';

export const asIdList = (payload: unknown): string[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of profile ids');
  return payload.filter((id): id is string => typeof id === 'string');
};

export const asCurrent = (payload: unknown): string | null => (typeof payload === 'string' ? payload : null);

// The name the back end publishes for `id` (null until it arrives); listens, then asks.
export function useProfileName(id: string): string | null {
  const [name, setName] = useState<{ id: string; name: string | null }>({ id, name: null });
  useEffect(
    () =>
      subscribe([[`profile::${id}::name`, (e) => setName({ id, name: typeof e.payload === 'string' ? e.payload : null })]], () =>
        emit('profile::name::req', id),
      ),
    [id],
  );
  return name.id === id ? name.name : null;
}

// Code points that draw nothing: blanks, control characters, the default-ignorable ones (zero-width
// space and joiners, word joiner, soft hyphen, direction marks, variation selectors, tags, U+180E, the
// Hangul fillers) and the braille blank. The back end refuses a rename to the same set.
// Each code point is matched on its own, joiners and selectors included: that is the point.
const invisibleOnly =
  // eslint-disable-next-line no-control-regex, no-misleading-character-class
  /^[\u0000-\u0020\u007f-\u00a0\u00ad\u034f\u061c\u115f\u1160\u1680\u17b4\u17b5\u180b-\u180f\u2000-\u200f\u2028-\u202f\u205f-\u206f\u2800\u3000\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff0-\ufff8\u{1bca0}-\u{1bca3}\u{1d173}-\u{1d17a}\u{e0000}-\u{e0fff}]*$/u;

// A row would show nothing to find the profile by.
export const hasNoVisibleCharacter = (name: string) => invisibleOnly.test(name);

// Shown for a profile stored without a visible name (written before such names were refused), so that it
// can still be found, renamed, exported or deleted.
export const standInName = '(sem nome)';
export const shownName = (name: string) => (hasNoVisibleCharacter(name) ? standInName : name);

export interface Drop {
  list: string[];
  from: number;
  to: number;
}

// A row dropped over another: it leaves its place and takes the other's. A drop on itself, or on
// nothing, moves nothing.
export function dropMove(list: readonly string[], dragged: string, over: string | null): Drop | null {
  if (over === null || over === dragged) return null;
  const from = list.indexOf(dragged);
  const to = list.indexOf(over);
  if (from < 0 || to < 0) return null;
  const next = [...list];
  next.splice(from, 1);
  next.splice(to, 0, dragged);
  return { list: next, from, to };
}

// [[title, [[label, path], ...]], ...]; malformed groups and entries are left out.
export type ProfileOffer = Array<[title: string, entries: Array<[label: string, path: string]>]>;

export function readOffer(payload: unknown): ProfileOffer {
  if (!Array.isArray(payload)) return [];
  const groups: ProfileOffer = [];
  for (const group of payload) {
    if (!Array.isArray(group) || typeof group[0] !== 'string' || !Array.isArray(group[1])) continue;
    const entries = group[1].filter(
      (entry: unknown): entry is [string, string] =>
        Array.isArray(entry) && typeof entry[0] === 'string' && typeof entry[1] === 'string',
    );
    groups.push([group[0], entries]);
  }
  return groups;
}

// Only these endings, in this case, are shown as pictures of a profile.
export const isProfileImage = (name: string) => /\.(jpg|png|jpeg)$/.test(name);
