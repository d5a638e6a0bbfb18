// The three bindings every page uses to talk to the back end. Each listens first and asks only once
// its listener is registered, so an answer cannot slip by between the request and the subscription.
import { useCallback, useEffect, useRef, useState, type DependencyList, type EffectCallback } from 'react';
import { sendDerived, subscribe, subscribeDerived } from './channel';
import type { Heard, HeardName } from './protocol';

// The last payload of `name`. Without `request` the binding asks "<name>::req"; an empty function asks
// nothing. The name is read once.
export function useEventValue<N extends HeardName>(name: N, initial: Heard[N] | null = null, request?: () => void): Heard[N] | null {
  const [value, setValue] = useState<Heard[N] | null>(initial);
  const first = useRef({ name, request });
  useEffect(() => {
    const { name: event, request: ask } = first.current;
    return subscribe([[event, (e) => setValue(e.payload)]], () => (ask ? ask() : sendDerived(`${event}::req`)));
  }, []);
  return value;
}

export interface SyncedAddress {
  key: string;
  arg?: string;
}

// "<key>" or "<key>(<arg>)"; trailing ":" of the key are dropped ("config::value::(x)" is key
// "config::value", arg "x").
export function parseSyncedAddress(address: string): SyncedAddress {
  const open = address.indexOf('(');
  if (open < 0) return { key: address.replace(/:+$/, '') };
  const close = address.indexOf(')', open + 1);
  return {
    key: address.slice(0, open).replace(/:+$/, ''),
    arg: address.slice(open + 1, close < 0 ? undefined : close),
  };
}

export function syncedEventNames({ key, arg }: SyncedAddress) {
  return {
    published: arg === undefined ? `c::${key}::post` : `c::${key}::${arg}::post`,
    get: `s::${key}::get`,
    post: `s::${key}::post`,
  };
}

export type SyncedValue<T> = [value: T, set: (value: T) => void, synced: boolean];

// A value whose owner is the back end. `set` shows the new value at once and sends it; the owner's next
// publication is the truth. A transform that throws leaves the value as it was.
export function useSyncedValue<T>(address: string, initial: T, transform?: (payload: unknown) => T): SyncedValue<T> {
  const { key, arg } = parseSyncedAddress(address);
  // A binding moved to another key or arg starts over from the initial value.
  const bound = `${key}(${arg ?? ''}`;
  const [state, setState] = useState<{ bound: string; value: T; synced: boolean }>({ bound, value: initial, synced: false });
  const current = state.bound === bound ? state : { bound, value: initial, synced: false };
  const transformRef = useRef(transform);
  transformRef.current = transform;

  useEffect(() => {
    const names = syncedEventNames({ key, arg });
    return subscribeDerived(
      [
        [
          names.published,
          (e) => {
            let value: T;
            try {
              value = transformRef.current ? transformRef.current(e.payload) : (e.payload as T);
            } catch {
              return;
            }
            setState({ bound, value, synced: true });
          },
        ],
      ],
      () => (arg === undefined ? sendDerived(names.get) : sendDerived(names.get, arg)),
    );
  }, [key, arg, bound]);

  const set = useCallback(
    (value: T) => {
      setState({ bound, value, synced: false });
      const { post } = syncedEventNames({ key, arg });
      sendDerived(post, arg === undefined ? value : [arg, value]);
    },
    [key, arg, bound],
  );
  return [current.value, set, current.synced];
}

// Like useEffect, but not on the first render: for reacting to values as they arrive.
export function useUpdateEffect(effect: EffectCallback, deps: DependencyList): void {
  const mounted = useRef(false);
  useEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    return effect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

// A transform that reads a never-written value (null) as `fallback`.
export function orDefault<T>(fallback: T): (payload: unknown) => T {
  return (payload) => (payload === null || payload === undefined ? fallback : (payload as T));
}
