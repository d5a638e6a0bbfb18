// A record a list row shows and follows: `follow` starts listening (and asking) and returns how to stop. A row
// usually shows a record already (the one it last had, or a cache's), and the answer to its ask is most
// often that same record: such an answer draws nothing again, so a row scrolled into view draws once.
import { useEffect, useRef, useState, type DependencyList } from 'react';
import { emit, subscribe } from './channel';
import type { Heard, HeardName, Sent, SentName } from './protocol';

// The requests whose payload is one record's id.
export type IdRequest = { [N in SentName]: Sent[N] extends string ? N : never }[SentName];

export function useFollowedRecord<T>(initial: T | null, follow: (received: (payload: T | null) => void) => () => void, deps: DependencyList): T | null {
  const [record, setRecord] = useState(initial);
  const shown = useRef<{ record: T | null; text?: string }>({ record: initial });
  useEffect(() => {
    const received = (payload: T | null) => {
      const text = JSON.stringify(payload);
      const last = shown.current;
      if (last.record !== null && (last.text ??= JSON.stringify(last.record)) === text) return;
      shown.current = { record: payload, text };
      setRecord(payload);
    };
    return follow(received);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return record;
}

// How a row follows record `id`: through the window's cache when it has one (`watch`: no listener of the
// row's own to add and drop as it scrolls in and out), else through its own listener on `event`; either
// way it asks with `ask` once it can hear the answer. A cache that holds the record (`cached`) has heard
// every publication of it, so the answer would be what the row shows already: a scroll that brings rows
// in then asks nothing.
export function followThroughCache<N extends HeardName>(
  watch: ((id: string, changed: (record: Heard[N]) => void) => () => void) | null,
  id: string,
  event: N,
  ask: IdRequest,
  cached: boolean,
): (received: (payload: Heard[N]) => void) => () => void {
  return (received) => {
    if (watch) {
      const stop = watch(id, received);
      if (!cached) emit(ask, id);
      return stop;
    }
    return subscribe([[event, (e) => received(e.payload)]], () => emit(ask, id));
  };
}

// The rows that follow records of a cache by id: `watch` adds one and returns how to remove it; `tell` hands
// a record to every row that follows its id.
export class RecordWatchers<T> {
  private readonly byId = new Map<string, Set<(record: T) => void>>();

  watch(id: string, changed: (record: T) => void): () => void {
    let of = this.byId.get(id);
    if (!of) this.byId.set(id, (of = new Set()));
    of.add(changed);
    return () => {
      of.delete(changed);
      if (of.size === 0 && this.byId.get(id) === of) this.byId.delete(id);
    };
  }

  tell(id: string, record: T): void {
    this.byId.get(id)?.forEach((changed) => changed(record));
  }
}
