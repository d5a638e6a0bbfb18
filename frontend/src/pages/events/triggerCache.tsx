// The current profile's triggers as long as the main window lives: the order of their ids and each trigger
// by id, held so that the Events page shows its rows in the pass of the tab's click instead of after a
// round of requests. The page still binds its own values; it only starts from what is held.
// Each id is listened to from the list that first names it until a list drops it; the store publishes every
// put on the trigger's own event, so a record held stays current by itself and a new list asks only for the
// ids it adds; on a change of the current profile every id held is asked for again (../../ipc/recordStore).
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { emit, subscribe, type Unlisten } from '../../ipc/channel';
import { useSyncedValue } from '../../ipc/bindings';
import { isProfileChange, RecordStore } from '../../ipc/recordStore';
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
  // Nothing here draws from the records: the rows read them when they are drawn and follow them through
  // `watch`, so the store has no reader to tell.
  const [store] = useState(
    () =>
      new RecordStore({
        event: (id) => `c::triggers::trigger::${id}::post` as const,
        ask: 's::triggers::trigger::get',
        read: (trigger) => trigger ?? undefined,
      }),
  );
  const [profile] = useSyncedValue<unknown>('profiles::current', null);
  const seenProfile = useRef<{ profile: unknown } | null>(null);

  useEffect(() => {
    const stop = subscribe(
      [
        [
          'triggers::trigger-list::post',
          (e) => {
            const ids = idsOf(e.payload);
            if (ids === null) return;
            order.current = ids;
            store.follow(ids, false);
          },
        ],
      ],
      () => emit('triggers::trigger-list::req'),
    );
    return () => {
      stop();
      store.stop();
    };
  }, [store]);

  useEffect(() => {
    if (isProfileChange(seenProfile, profile)) store.follow(order.current ?? [], true);
  }, [profile, store]);

  const held = useMemo<HeldTriggers>(
    () => ({
      order: () => order.current,
      record: (id) => store.record(id),
      watch: (id, changed) => store.watchers.watch(id, changed),
    }),
    [store],
  );
  return <HeldTriggersContext.Provider value={held}>{children}</HeldTriggersContext.Provider>;
}
