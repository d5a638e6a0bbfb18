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

// Each id is listened to from the list that first names it until a list drops it. The records held are
// asked for again whenever they may be another profile's: on every list that differs from the last one and
// on every change of the current profile (after a switch to a profile, or an imported copy, whose actions
// share ids with the last one, the list may be the same). A list equal to the last one under the same
// profile is an answer to some page asking for it; asking for hundreds of actions again then would only
// slow down the page that asked. A request still unanswered is not sent twice; its answer is followed by
// one more request when a change came after it was sent, so the last answer reflects the store the latest
// change came from. An answer equal to the record held redraws nothing.
function useActionCacheState(): ActionCache {
  const [order] = useSyncedValue<string[]>('actions::action-list', [], asIdList);
  const [profile] = useSyncedValue<unknown>('profiles::current', null);
  const seen = useRef<{ list: string; profile: unknown } | null>(null);
  const [index, setIndex] = useState<ReadonlyMap<string, Action>>(emptyIndex);
  const subscriptions = useRef(new Map<string, () => void>());
  // Requests sent and not yet answered, by id: true when a list arrived after the request went out.
  const unanswered = useRef(new Map<string, boolean>());
  const heldText = useRef(new Map<string, string>());
  // Ids whose listener is registered; until then the registration itself asks, once it has finished.
  const listening = useRef(new Set<string>());

  useEffect(() => {
    const listed = new Set(order);
    const list = order.join();
    // The first current profile to arrive is the one the first answers came from, not a change.
    const last = seen.current;
    const changed = last === null || last.list !== list || (last.profile !== null && last.profile !== profile);
    seen.current = { list, profile };
    const held = subscriptions.current;
    const waiting = unanswered.current;
    const texts = heldText.current;
    const ready = listening.current;
    const ask = (id: string) => {
      if (waiting.has(id)) {
        waiting.set(id, true);
        return;
      }
      waiting.set(id, false);
      emit('actions::action::req', id);
    };
    const dropped = [...held.keys()].filter((id) => !listed.has(id));
    for (const id of dropped) {
      held.get(id)!();
      held.delete(id);
      waiting.delete(id);
      texts.delete(id);
      ready.delete(id);
    }
    if (dropped.length > 0) {
      setIndex((current) => {
        const next = new Map(current);
        for (const id of dropped) next.delete(id);
        return next;
      });
    }
    for (const id of listed) {
      if (held.has(id)) {
        if (ready.has(id) && changed) ask(id);
        continue;
      }
      held.set(
        id,
        subscribe(
          [
            [
              `actions::${id}::action`,
              (e) => {
                const again = waiting.get(id);
                waiting.delete(id);
                if (again) ask(id);
                const text = JSON.stringify(e.payload);
                if (texts.get(id) === text) return;
                texts.set(id, text);
                setIndex((current) => {
                  const next = new Map(current);
                  next.set(id, e.payload as Action);
                  return next;
                });
              },
            ],
          ],
          () => {
            ready.add(id);
            ask(id);
          },
        ),
      );
    }
  }, [order, profile]);

  useEffect(() => {
    const held = subscriptions.current;
    const waiting = unanswered.current;
    const texts = heldText.current;
    const ready = listening.current;
    return () => {
      held.forEach((stop) => stop());
      held.clear();
      waiting.clear();
      texts.clear();
      ready.clear();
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
