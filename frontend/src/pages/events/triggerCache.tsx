// The current profile's triggers as long as the main window lives: the order of their ids and each trigger
// by id, held so that the Events page shows its rows in the pass of the tab's click instead of after a
// round of requests. The page still binds its own values; it only starts from what is held.
// Each id is listened to from the list that first names it until a list drops it; the store publishes every
// put on the trigger's own event, so a record held stays current by itself and a new list asks only for the
// ids it adds. On a change of the current profile every id held is asked for again: a profile whose
// triggers share ids with the last one would otherwise keep showing the last one's.
import { createContext, useContext, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { emit, subscribe, type Unlisten } from '../../ipc/channel';
import { useSyncedValue } from '../../ipc/bindings';
import { RecordWatchers } from '../../ipc/followedRecord';
import type { Trigger } from './triggerFilter';

export interface HeldTriggers {
  order(): readonly string[] | null;
  record(id: string): Trigger | undefined;
  // Follows one trigger without a listener of its own: `changed` hears each publication of `id` the cache
  // hears. Null without the cache.
  watch: ((id: string, changed: (trigger: Trigger | null) => void) => Unlisten) | null;
}

const nothingHeld: HeldTriggers = { order: () => null, record: () => undefined, watch: null };
const HeldTriggersContext = createContext<HeldTriggers>(nothingHeld);
export const useHeldTriggers = () => useContext(HeldTriggersContext);

const idsOf = (payload: unknown): string[] | null =>
  Array.isArray(payload) ? payload.filter((id): id is string => typeof id === 'string') : null;

export function TriggerCacheProvider({ children }: { children: ReactNode }) {
  const order = useRef<string[] | null>(null);
  const records = useRef(new Map<string, Trigger>());
  const listening = useRef(new Map<string, () => void>());
  const watchers = useRef(new RecordWatchers<Trigger | null>());
  const [profile] = useSyncedValue<unknown>('profiles::current', null);
  const seenProfile = useRef<unknown>(null);

  // Every id of `ids` is listened to, and asked for once its listener is registered; the ids no longer
  // listed are let go.
  const follow = (ids: readonly string[]) => {
    const listed = new Set(ids);
    for (const [id, stop] of listening.current) {
      if (listed.has(id)) continue;
      stop();
      listening.current.delete(id);
      records.current.delete(id);
    }
    for (const id of listed) {
      if (listening.current.has(id)) continue;
      listening.current.set(
        id,
        subscribe(
          [
            [
              `c::triggers::trigger::${id}::post`,
              (e) => {
                if (e.payload) records.current.set(id, e.payload);
                watchers.current.tell(id, e.payload ?? null);
              },
            ],
          ],
          () => emit('s::triggers::trigger::get', id),
        ),
      );
    }
  };

  useEffect(() => {
    const held = listening.current;
    const stop = subscribe(
      [
        [
          'triggers::trigger-list::post',
          (e) => {
            const ids = idsOf(e.payload);
            if (ids === null) return;
            order.current = ids;
            follow(ids);
          },
        ],
      ],
      () => emit('triggers::trigger-list::req'),
    );
    return () => {
      stop();
      held.forEach((unlisten) => unlisten());
      held.clear();
    };
  }, []);

  useEffect(() => {
    const last = seenProfile.current;
    seenProfile.current = profile;
    if (last === null || last === profile) return;
    for (const id of listening.current.keys()) emit('s::triggers::trigger::get', id);
  }, [profile]);

  const held = useMemo<HeldTriggers>(
    () => ({
      order: () => order.current,
      record: (id) => records.current.get(id),
      watch: (id, changed) => watchers.current.watch(id, changed),
    }),
    [],
  );
  return <HeldTriggersContext.Provider value={held}>{children}</HeldTriggersContext.Provider>;
}
