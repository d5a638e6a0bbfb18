// A trigger as the Events page reads it, and the filter forms the trigger editor produces. A filter key is in
// force when it holds a value; a default key of its kind that the user switched off is written as null, so
// that opening the filter again shows it off rather than back at its default.
import { liveEventKinds, type LiveEventKind } from '../../lib/records';

export type Filter = Record<string, unknown>;

export interface Trigger {
  id: string;
  active: boolean;
  target?: string[];
  filter?: Filter;
  [key: string]: unknown;
}

export type FilterKey = 'gift' | 'amount' | 'role' | 'cooldown' | 'max_activation' | 'users' | 'comment' | 'message';

const commonKeys: FilterKey[] = ['amount', 'role', 'cooldown', 'max_activation', 'users'];

export const kindFilterKeys: Record<LiveEventKind, FilterKey[]> = {
  gift: ['gift', ...commonKeys],
  follow: commonKeys,
  share: commonKeys,
  join: commonKeys,
  like: commonKeys,
  comment: ['comment', ...commonKeys],
  subscribe: commonKeys,
};

export const kindDefaultFilters: Record<LiveEventKind, Filter> = {
  gift: { gift: 5655, amount: 1 },
  follow: { max_activation: 1 },
  comment: { comment: 'hello' },
  share: { amount: 1 },
  join: { amount: 1 },
  like: { amount: 200 },
  subscribe: {},
};

// What a switched-off key shows in its disabled control, and takes when switched on.
const fallbackValues: Filter = { max_activation: 1, cooldown: 5, amount: 1, role: [], users: [] };

export interface KeyedValues {
  data: Filter;
  actives: Record<string, boolean>;
}

export interface TiktokEditorState {
  current: LiveEventKind;
  entries: Record<LiveEventKind, KeyedValues>;
}

const isKind = (value: unknown): value is LiveEventKind =>
  typeof value === 'string' && (liveEventKinds as readonly string[]).includes(value);

const has = (object: Filter, key: string) => Object.prototype.hasOwnProperty.call(object, key);

export function tiktokEditorState(filter?: Filter | null): TiktokEditorState {
  const given: Filter = filter ?? {};
  const subType = typeof given.sub_type === 'string' && given.sub_type !== '' ? given.sub_type : 'gift';
  // A kind this editor does not know has nothing to show; it opens on the first kind.
  const current: LiveEventKind = isKind(subType) ? subType : 'gift';
  const entries = {} as Record<LiveEventKind, KeyedValues>;
  for (const kind of liveEventKinds) {
    const defaults = kindDefaultFilters[kind];
    const data: Filter = structuredClone(defaults);
    const actives: Record<string, boolean> = {};
    for (const key of new Set([...Object.keys(defaults), ...Object.keys(given)])) {
      actives[key] = has(given, key) ? given[key] !== null : true;
    }
    actives.type = true;
    for (const [key, value] of Object.entries(fallbackValues)) if (!has(data, key)) data[key] = structuredClone(value);
    if (!has(data, 'sub_type')) data.sub_type = kind;
    entries[kind] = { data, actives };
  }
  if (isKind(subType)) {
    for (const [key, value] of Object.entries(given)) if (value !== null) entries[subType].data[key] = structuredClone(value);
  }
  return { current, entries };
}

export function tiktokEditorOutput(state: TiktokEditorState): Filter {
  const { data, actives } = state.entries[state.current];
  const defaults = kindDefaultFilters[state.current];
  const out: Filter = {};
  for (const [key, value] of Object.entries(data)) {
    if (actives[key]) out[key] = value;
    else if (has(defaults, key)) out[key] = null;
  }
  out.sub_type = data.sub_type;
  return out;
}

export type TiktokEditorChange =
  | { kind: 'select'; sub_type: LiveEventKind }
  | { kind: 'toggle'; key: string }
  | { kind: 'set'; key: string; value: unknown };

export function tiktokEditorReduce(state: TiktokEditorState, change: TiktokEditorChange): TiktokEditorState {
  if (change.kind === 'select') return { ...state, current: change.sub_type };
  const entry = state.entries[state.current];
  const next: KeyedValues =
    change.kind === 'toggle'
      ? { data: entry.data, actives: { ...entry.actives, [change.key]: !entry.actives[change.key] } }
      : { data: { ...entry.data, [change.key]: change.value }, actives: entry.actives };
  return { ...state, entries: { ...state.entries, [state.current]: next } };
}

// A donation filter: amount (always a range) and message. A key switched off is left out. A stored filter
// decides which keys are on; only a new one starts with the amount on.
export function pixEditorState(filter?: Filter | null): KeyedValues {
  const data: Filter = { amount: { min: 1, max: 2 } };
  const actives: Record<string, boolean> = {};
  if (!filter) {
    actives.amount = true;
    return { data, actives };
  }
  for (const key of new Set([...Object.keys(data), ...Object.keys(filter)])) {
    actives[key] = has(filter, key) && filter[key] !== null;
  }
  for (const [key, value] of Object.entries(filter)) if (value !== null) data[key] = structuredClone(value);
  return { data, actives };
}

export function pixEditorOutput({ data, actives }: KeyedValues): Filter {
  return Object.fromEntries(Object.entries(data).filter(([key]) => actives[key]));
}

// "a, b" -> ["a", "b"]. Empty names (an empty text, a trailing comma) are dropped: no user has one.
export function usersFromText(text: string): string[] {
  return text
    .split(',')
    .map((name) => name.trim())
    .filter((name) => name !== '');
}

// The number a field holds, or null for an empty or unreadable text (no condition at all).
export function integerFromText(text: string): number | null {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? null : value;
}

export function decimalFromText(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isNaN(value) ? null : value;
}

// "3x" for a single amount, "1x <-> 2x" for a range; nothing for a donation or an absent amount.
export function amountText(filter: Filter): string | null {
  const amount = filter.amount;
  if (amount === undefined || amount === null || filter.type === 'pix') return null;
  if (typeof amount === 'object') {
    const { min, max } = amount as { min?: unknown; max?: unknown };
    return `${String(min)}x <-> ${String(max)}x`;
  }
  return `${String(amount)}x`;
}

export const roleChoices: ReadonlyArray<readonly [string, string]> = [
  ['subscriber', 'Subscriber'],
  ['top_gifter_rank', 'Top Gifter Rank'],
  ['moderator', 'Moderator'],
  ['new_gifter', 'New Gifter'],
  ['follow', 'Follower'],
];
