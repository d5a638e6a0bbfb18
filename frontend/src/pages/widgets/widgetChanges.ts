// Changes of widgets sent to the back end and not yet seen in one of its publications. The back end takes
// whole records, so a second change made before the first comes back must carry the first, or it would
// undo it; and a rename sent while the canvas drags must carry the latest transform, or it would put the
// widget back where the drag started.
import cloneDeep from 'lodash/cloneDeep';
import get from 'lodash/get';
import isEqual from 'lodash/isEqual';
import isMatch from 'lodash/isMatch';
import set from 'lodash/set';
import unset from 'lodash/unset';
import type { Widget } from '../../lib/records';

// Removing a field (an emptied size) is a change too.
export const REMOVED: unique symbol = Symbol('removed');

export interface FieldChange {
  path: readonly string[];
  value: unknown;
}

// The back end writes its records whole, adding the keys it has defaults for: a published object shows a
// change when it holds every key of it with the same value.
function shows(published: unknown, sent: unknown): boolean {
  const objects = typeof published === 'object' && published !== null && typeof sent === 'object' && sent !== null;
  return objects ? Array.isArray(published) === Array.isArray(sent) && isMatch(published, sent) : isEqual(published, sent);
}

export function applyChanges(record: Widget, changes: readonly FieldChange[]): Widget {
  const next = cloneDeep(record);
  for (const { path, value } of changes) {
    if (value === REMOVED) unset(next, path as string[]);
    else set(next, path as string[], cloneDeep(value));
  }
  return next;
}

const within = (outer: readonly string[], inner: readonly string[]) =>
  outer.length <= inner.length && outer.every((part, i) => part === inner[i]);

export class WidgetChanges {
  private readonly pending = new Map<string, FieldChange[]>();

  // The record to send: the latest published one with every unseen change and then `changes` applied.
  compose(latest: Widget, changes: readonly FieldChange[]): Widget {
    this.note(latest.id, changes);
    return applyChanges(latest, this.pending.get(latest.id) ?? []);
  }

  // Remembers changes sent some other way (the canvas's bounds updates).
  note(id: string, changes: readonly FieldChange[]): void {
    let list = this.pending.get(id) ?? [];
    for (const change of changes) {
      // A change replaces earlier ones on the same field or inside it.
      list = list.filter((earlier) => !within(change.path, earlier.path));
      // An earlier change of a whole object that holds this field stays; the new value lands on top of it.
      list.push({ path: [...change.path], value: change.value === REMOVED ? REMOVED : cloneDeep(change.value) });
    }
    if (list.length > 0) this.pending.set(id, list);
  }

  // A publication of the back end: changes it shows are done with.
  received(record: Widget): void {
    const list = this.pending.get(record.id);
    if (!list) return;
    const left = list.filter((change) => {
      // The back end writes a removed field back with its default, so the next publication ends a removal.
      if (change.value === REMOVED) return false;
      return !shows(get(record, change.path as string[]), change.value);
    });
    if (left.length > 0) this.pending.set(record.id, left);
    else this.pending.delete(record.id);
  }

  // A change the back end refused will not come back: it must not ride along with later ones.
  withdraw(id: string, refused: FieldChange): void {
    const list = this.pending.get(id);
    if (!list) return;
    const left = list.filter((change) => !(isEqual(change.path, refused.path) && isEqual(change.value, refused.value)));
    if (left.length > 0) this.pending.set(id, left);
    else this.pending.delete(id);
  }

  forget(id: string): void {
    this.pending.delete(id);
  }

  unseen(id: string): readonly FieldChange[] {
    return this.pending.get(id) ?? [];
  }
}

// The fields an edit changed, field by field inside bounds and setup, so that sending them on the latest
// record keeps what changed meanwhile elsewhere (a drag on the canvas).
export function editedFields(original: Widget, edited: Widget): FieldChange[] {
  const changes: FieldChange[] = [];
  const compare = (path: string[], before: unknown, after: unknown) => {
    if (!isEqual(before, after)) changes.push({ path, value: after === undefined ? REMOVED : after });
  };
  const keys = (a: unknown, b: unknown) =>
    new Set([...Object.keys((a as object | undefined) ?? {}), ...Object.keys((b as object | undefined) ?? {})]);
  for (const key of keys(original, edited)) {
    const before = (original as Record<string, unknown>)[key];
    const after = (edited as Record<string, unknown>)[key];
    const nested = (key === 'bounds' || key === 'setup') && isObject(before) && isObject(after);
    if (!nested) {
      compare([key], before, after);
      continue;
    }
    for (const inner of keys(before, after)) compare([key, inner], before[inner], after[inner]);
  }
  return changes;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
