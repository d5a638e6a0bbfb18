// The records of an id list, held outside any render and read through `useSyncExternalStore`: each id is
// listened to from the list that first names it until a list drops it; the owner publishes every change of a
// record on the record's own event, so a record held stays current by itself and a new list asks only for
// the ids it adds. On a change of the current profile every record held may be another profile's (the
// lists of two profiles, or of a profile and its imported copy, may share ids), so each one listened to is
// asked for again. A request still unanswered is not sent twice; its answer is followed by one more request
// when the profile changed after it was sent, so the last answer comes from the store the latest change came
// from. An answer equal to the record held changes nothing.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { emit, subscribe, type Listener, type Unlisten } from './channel';
import { useSyncedValue } from './bindings';
import { RecordWatchers, type IdRequest } from './followedRecord';
import type { Heard, HeardName } from './protocol';

// Whether `profile`, the current profile just published, is a change from the one `seen` holds (then holds
// it). The first current profile to arrive is the one the first answers came from, not a change.
export function isProfileChange(seen: { current: { profile: unknown } | null }, profile: unknown): boolean {
  const last = seen.current;
  seen.current = { profile };
  return last !== null && last.profile !== null && last.profile !== profile;
}

export interface RecordSource<N extends HeardName, T> {
  // The event that publishes record `id`, and the request that asks for it with the id.
  event(id: string): N;
  ask: IdRequest;
  // The record a publication holds; undefined: nothing to hold (a deleted record's null), the rows that
  // follow the id still hear the publication.
  read(payload: Heard[N]): T | undefined;
}

export class RecordStore<N extends HeardName, T> {
  // Rows that follow one record without a listener of their own hear every publication of it here.
  readonly watchers = new RecordWatchers<Heard[N]>();
  private readonly records = new Map<string, T>();
  private readonly subscriptions = new Map<string, Unlisten>();
  // Requests sent and not yet answered, by id: true when the profile changed after the request went out.
  private readonly unanswered = new Map<string, boolean>();
  private readonly texts = new Map<string, string>();
  // Ids whose listener is registered; until then the registration itself asks, once it has finished.
  private readonly listening = new Set<string>();
  private readonly readers = new Set<() => void>();
  // The map handed to readers is a copy made once per change told, not once per answer: thousands of answers
  // that reach the page in one go cost one copy and one draw.
  private snapshot: ReadonlyMap<string, T> = new Map();
  private changed = false;
  private telling = false;

  constructor(private readonly source: RecordSource<N, T>) {}

  record(id: string): T | undefined {
    return this.records.get(id);
  }

  readonly subscribe = (reader: () => void): (() => void) => {
    this.readers.add(reader);
    return () => this.readers.delete(reader);
  };

  readonly getSnapshot = (): ReadonlyMap<string, T> => {
    if (this.changed) {
      this.changed = false;
      this.snapshot = new Map(this.records);
    }
    return this.snapshot;
  };

  // Follows every id of `listed` and lets go of the others; `profileChanged`: ask again for every id held.
  follow(listed: Iterable<string>, profileChanged: boolean): void {
    const kept = new Set(listed);
    for (const [id, stop] of this.subscriptions) {
      if (kept.has(id)) continue;
      stop();
      this.subscriptions.delete(id);
      this.unanswered.delete(id);
      this.texts.delete(id);
      this.listening.delete(id);
      if (this.records.delete(id)) this.markChanged();
    }
    for (const id of kept) {
      if (!this.subscriptions.has(id)) this.subscriptions.set(id, this.listen(id));
      else if (this.listening.has(id) && profileChanged) this.ask(id);
    }
  }

  stop(): void {
    this.subscriptions.forEach((stop) => stop());
    this.subscriptions.clear();
    this.unanswered.clear();
    this.texts.clear();
    this.listening.clear();
  }

  private listen(id: string): Unlisten {
    const listener: Listener<N> = [this.source.event(id), (e) => this.received(id, e.payload)];
    return subscribe<[N]>([listener], () => {
      this.listening.add(id);
      this.ask(id);
    });
  }

  private ask(id: string): void {
    if (this.unanswered.has(id)) {
      this.unanswered.set(id, true);
      return;
    }
    this.unanswered.set(id, false);
    emit(this.source.ask, id);
  }

  private received(id: string, payload: Heard[N]): void {
    const again = this.unanswered.get(id);
    this.unanswered.delete(id);
    if (again) this.ask(id);
    const text = JSON.stringify(payload);
    if (this.texts.get(id) === text) return;
    this.texts.set(id, text);
    const record = this.source.read(payload);
    if (record !== undefined) {
      this.records.set(id, record);
      this.markChanged();
    }
    this.watchers.tell(id, payload);
  }

  // Readers are told once the answers that arrived together have all been taken.
  private markChanged(): void {
    this.changed = true;
    if (this.telling) return;
    this.telling = true;
    queueMicrotask(() => {
      this.telling = false;
      this.readers.forEach((reader) => reader());
    });
  }
}

// The records of `ids` for as long as the view lives, following the list and the current profile.
export function useRecordsOf<N extends HeardName, T>(source: RecordSource<N, T>, ids: readonly string[]): ReadonlyMap<string, T> {
  const [store] = useState(() => new RecordStore(source));
  const [profile] = useSyncedValue<unknown>('profiles::current', null);
  const seenProfile = useRef<{ profile: unknown } | null>(null);
  useEffect(() => store.follow(ids, isProfileChange(seenProfile, profile)), [ids, profile, store]);
  useEffect(() => () => store.stop(), [store]);
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
