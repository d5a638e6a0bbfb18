// Two caches of the current profile's actions, as long as the main window lives: the order of their ids
// and each action by id. The Live page reads the first; the Events page and the action selector read the
// second, which also offers the Edit/Delete menu.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { emit, subscribe } from '../ipc/channel';
import { useSyncedValue } from '../ipc/bindings';
import type { Action } from '../lib/records';
import { useEventMenu, type OpenEventMenu } from './eventMenu';

export interface ActionCache {
  actionsOrder: string[];
  actionsIndex: ReadonlyMap<string, Action>;
}
export interface EventActionCache extends ActionCache {
  openEventMenu: OpenEventMenu;
}

const emptyIndex: ReadonlyMap<string, Action> = new Map();
const ActionCacheContext = createContext<ActionCache>({ actionsOrder: [], actionsIndex: emptyIndex });
const EventActionCacheContext = createContext<EventActionCache>({
  actionsOrder: [],
  actionsIndex: emptyIndex,
  openEventMenu: () => Promise.reject(new Error('no menu outside the main window')),
});

export const useActionCache = () => useContext(ActionCacheContext);
export const useEventActionCache = () => useContext(EventActionCacheContext);

const asIdList = (payload: unknown): string[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of action ids');
  return payload.filter((id): id is string => typeof id === 'string');
};

// Each id is listened to (and asked for once) from the list that first names it until a list drops it; a
// list publication only subscribes the new ids and forgets the dropped ones, so the hundreds of actions of
// a large profile are not asked for again every time the list is published.
function useActionCacheState(): ActionCache {
  const [order] = useSyncedValue<string[]>('actions::action-list', [], asIdList);
  const [index, setIndex] = useState<ReadonlyMap<string, Action>>(emptyIndex);
  const subscriptions = useRef(new Map<string, () => void>());

  useEffect(() => {
    const listed = new Set(order);
    const held = subscriptions.current;
    const dropped = [...held.keys()].filter((id) => !listed.has(id));
    for (const id of dropped) {
      held.get(id)!();
      held.delete(id);
    }
    if (dropped.length > 0) {
      setIndex((current) => {
        const next = new Map(current);
        for (const id of dropped) next.delete(id);
        return next;
      });
    }
    for (const id of listed) {
      if (held.has(id)) continue;
      held.set(
        id,
        subscribe(
          [
            [
              `actions::${id}::action`,
              (e) =>
                setIndex((current) => {
                  const next = new Map(current);
                  next.set(id, e.payload as Action);
                  return next;
                }),
            ],
          ],
          () => emit('actions::action::req', id),
        ),
      );
    }
  }, [order]);

  useEffect(() => {
    const held = subscriptions.current;
    return () => {
      held.forEach((stop) => stop());
      held.clear();
    };
  }, []);

  return { actionsOrder: order, actionsIndex: index };
}

export function ActionCacheProvider({ children }: { children: ReactNode }) {
  const cache = useActionCacheState();
  return <ActionCacheContext.Provider value={cache}>{children}</ActionCacheContext.Provider>;
}

export function EventActionCacheProvider({ children }: { children: ReactNode }) {
  const cache = useActionCacheState();
  const openEventMenu = useEventMenu();
  return (
    <EventActionCacheContext.Provider value={{ ...cache, openEventMenu }}>{children}</EventActionCacheContext.Provider>
  );
}
