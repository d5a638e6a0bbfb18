// Two caches of the current profile's actions, as long as the main window lives: the order of their ids
// and each action by id. The Live page reads the first; the Events page and the action selector read the
// second, which also offers the Edit/Delete menu. Nested, they share one set of listeners and requests.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { emit, subscribe, type Unlisten } from '../ipc/channel';
import { useSyncedValue } from '../ipc/bindings';
import { RecordWatchers } from '../ipc/followedRecord';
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

// What the cache holds now, read without following its changes: a page that binds the same values itself
// shows them at once from here while its own answers are on their way. Empty outside the main window.
export interface HeldActions {
  order(): readonly string[];
  record(id: string): Action | undefined;
  // Follows one action without a listener of its own: `changed` hears each new record the cache takes
  // for `id`. Null outside the main window.
  watch: ((id: string, changed: (action: Action) => void) => Unlisten) | null;
}
const nothingHeld: HeldActions = { order: () => [], record: () => undefined, watch: null };
const HeldActionsContext = createContext<HeldActions>(nothingHeld);
export const useHeldActions = () => useContext(HeldActionsContext);

const asIdList = (payload: unknown): string[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of action ids');
  return payload.filter((id): id is string => typeof id === 'string');
};

// Each id is listened to from the list that first names it until a list drops it; the store publishes every
// put on the action's own event, so a record held stays current by itself and a new list asks only for the
// ids it adds. The records held are asked for again only when they may be another profile's: on every change
// of the current profile (the store publishes the new profile's list before the new current profile, so by
// then every answer comes from the new store; after a switch to a profile, or an imported copy, whose actions
// share ids with the last one, the list alone may not change). A request still unanswered is not sent twice;
// its answer is followed by one more request when the profile changed after it was sent, so the last answer
// reflects the store the latest change came from. An answer equal to the record held redraws nothing.
function useActionCacheState(): { cache: ActionCache; held: HeldActions } {
  const [order] = useSyncedValue<string[]>('actions::action-list', [], asIdList);
  const heldOrder = useRef(order);
  heldOrder.current = order;
  const [profile] = useSyncedValue<unknown>('profiles::current', null);
  const seenProfile = useRef<{ profile: unknown } | null>(null);
  // The records as they arrive; the index handed out is a copy made once per redraw, not once per answer,
  // so thousands of answers that reach the page before it redraws cost one copy.
  const records = useRef(new Map<string, Action>());
  const [version, setVersion] = useState(0);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const index = useMemo<ReadonlyMap<string, Action>>(() => new Map(records.current), [version]);
  const redraw = useCallback(() => setVersion((v) => v + 1), []);
  const subscriptions = useRef(new Map<string, () => void>());
  // Requests sent and not yet answered, by id: true when the profile changed after the request went out.
  const unanswered = useRef(new Map<string, boolean>());
  const heldText = useRef(new Map<string, string>());
  // Ids whose listener is registered; until then the registration itself asks, once it has finished.
  const listening = useRef(new Set<string>());
  const watchers = useRef(new RecordWatchers<Action>());

  useEffect(() => {
    const listed = new Set(order);
    // The first current profile to arrive is the one the first answers came from, not a change.
    const last = seenProfile.current;
    const changed = last !== null && last.profile !== null && last.profile !== profile;
    seenProfile.current = { profile };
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
      for (const id of dropped) records.current.delete(id);
      redraw();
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
                records.current.set(id, e.payload as Action);
                redraw();
                watchers.current.tell(id, e.payload as Action);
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
  }, [order, profile, redraw]);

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

  const cache = useMemo(() => ({ actionsOrder: order, actionsIndex: index }), [order, index]);
  const held = useMemo<HeldActions>(
    () => ({
      order: () => heldOrder.current,
      record: (id) => records.current.get(id),
      watch: (id, changed) => watchers.current.watch(id, changed),
    }),
    [],
  );
  return { cache, held };
}

// The second cache nested in the first holds what the first holds: it reads the first's state instead of
// listening and asking for every action a second time (at thousands of actions, twice the listeners and
// the requests at every list). Alone, it keeps its own.
const OuterCacheState = createContext<ActionCache | null>(null);

export function ActionCacheProvider({ children }: { children: ReactNode }) {
  const { cache, held } = useActionCacheState();
  return (
    <HeldActionsContext.Provider value={held}>
      <OuterCacheState.Provider value={cache}>
        <ActionCacheContext.Provider value={cache}>{children}</ActionCacheContext.Provider>
      </OuterCacheState.Provider>
    </HeldActionsContext.Provider>
  );
}

function EventActionCacheWithMenu({ cache, children }: { cache: ActionCache; children: ReactNode }) {
  const openEventMenu = useEventMenu();
  const value = useMemo(() => ({ ...cache, openEventMenu }), [cache, openEventMenu]);
  return <EventActionCacheContext.Provider value={value}>{children}</EventActionCacheContext.Provider>;
}

function EventActionCacheOfItsOwn({ children }: { children: ReactNode }) {
  const { cache } = useActionCacheState();
  return <EventActionCacheWithMenu cache={cache}>{children}</EventActionCacheWithMenu>;
}

export function EventActionCacheProvider({ children }: { children: ReactNode }) {
  const outer = useContext(OuterCacheState);
  if (outer !== null) return <EventActionCacheWithMenu cache={outer}>{children}</EventActionCacheWithMenu>;
  return <EventActionCacheOfItsOwn>{children}</EventActionCacheOfItsOwn>;
}
