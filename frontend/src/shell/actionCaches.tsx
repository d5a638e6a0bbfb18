// Two caches of the current profile's actions, as long as the main window lives: the order of their ids
// and each action by id. The Live page reads the first; the Events page and the action selector read the
// second, which also offers the Edit/Delete menu. Nested, they share one set of listeners and requests.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { Unlisten } from '../ipc/channel';
import { useSyncedValue } from '../ipc/bindings';
import { isProfileChange, RecordStore } from '../ipc/recordStore';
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

// The records follow the list and the current profile as every store of records does (../ipc/recordStore).
// The store publishes the new profile's list before the new current profile, so once the profile has changed
// every answer comes from the new store.
function useActionCacheState(): { cache: ActionCache; held: HeldActions } {
  const [order] = useSyncedValue<string[]>('actions::action-list', [], asIdList);
  const heldOrder = useRef(order);
  heldOrder.current = order;
  const [profile] = useSyncedValue<unknown>('profiles::current', null);
  const seenProfile = useRef<{ profile: unknown } | null>(null);
  const [follower] = useState(() => new RecordStore({ event: (id) => `actions::${id}::action` as const, ask: 'actions::action::req', read: (action) => action }));
  const index = useSyncExternalStore(follower.subscribe, follower.getSnapshot);

  useEffect(() => {
    follower.follow(order, isProfileChange(seenProfile, profile));
  }, [order, profile, follower]);

  useEffect(() => () => follower.stop(), [follower]);

  const cache = useMemo(() => ({ actionsOrder: order, actionsIndex: index }), [order, index]);
  const held = useMemo<HeldActions>(
    () => ({
      order: () => heldOrder.current,
      record: (id) => follower.record(id),
      watch: (id, changed) => follower.watchers.watch(id, changed),
    }),
    [follower],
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
