// Two caches of the current profile's actions, as long as the main window lives: the order of their ids
// and each action by id. The Live page reads the first; the Events page and the action selector read the
// second, which also offers the Edit/Delete menu.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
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

// Every arrival of the list, also an unchanged one, drops the index and asks for each action again.
function useActionCacheState(): ActionCache {
  const [order] = useSyncedValue<string[]>('actions::action-list', [], asIdList);
  const [index, setIndex] = useState<ReadonlyMap<string, Action>>(emptyIndex);

  useEffect(() => {
    setIndex(emptyIndex);
    const stops = order.map((id) =>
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
    return () => stops.forEach((stop) => stop());
  }, [order]);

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
