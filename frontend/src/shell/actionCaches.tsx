// Two caches of the current profile's actions, as long as the main window lives: the order of their ids
// and each action by id. The Live page reads the first; the Events page and the action selector read the
// second, which also offers the Edit/Delete menu. Nested, they share one set of listeners and requests.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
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

// What the listeners of one cache need, kept apart from any render: a listener lives as long as its action
// stays listed, and a closure made in a render or in one of its effects would keep that render's scope (its
// id list, its copy of the index) alive with it: one copy of the whole index for every action added.
class ActionFollower {
  readonly records = new Map<string, Action>();
  readonly watchers = new RecordWatchers<Action>();
  private readonly subscriptions = new Map<string, Unlisten>();
  // Requests sent and not yet answered, by id: true when the profile changed after the request went out.
  private readonly unanswered = new Map<string, boolean>();
  private readonly texts = new Map<string, string>();
  // Ids whose listener is registered; until then the registration itself asks, once it has finished.
  private readonly listening = new Set<string>();

  constructor(private readonly redraw: () => void) {}

  // Follows every id of `listed` and lets go of the others; `profileChanged`: the records held may be another
  // profile's, so each one listened to is asked for again.
  follow(listed: ReadonlySet<string>, profileChanged: boolean): void {
    let dropped = false;
    for (const [id, stop] of this.subscriptions) {
      if (listed.has(id)) continue;
      stop();
      this.subscriptions.delete(id);
      this.unanswered.delete(id);
      this.texts.delete(id);
      this.listening.delete(id);
      this.records.delete(id);
      dropped = true;
    }
    if (dropped) this.redraw();
    for (const id of listed) {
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
    return subscribe([[`actions::${id}::action`, (e) => this.received(id, e.payload)]], () => {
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
    emit('actions::action::req', id);
  }

  private received(id: string, payload: Action): void {
    const again = this.unanswered.get(id);
    this.unanswered.delete(id);
    if (again) this.ask(id);
    const text = JSON.stringify(payload);
    if (this.texts.get(id) === text) return;
    this.texts.set(id, text);
    this.records.set(id, payload);
    this.redraw();
    this.watchers.tell(id, payload);
  }
}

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
  const [version, setVersion] = useState(0);
  const [follower] = useState(() => new ActionFollower(() => setVersion((v) => v + 1)));
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const index = useMemo<ReadonlyMap<string, Action>>(() => new Map(follower.records), [follower, version]);

  useEffect(() => {
    // The first current profile to arrive is the one the first answers came from, not a change.
    const last = seenProfile.current;
    const changed = last !== null && last.profile !== null && last.profile !== profile;
    seenProfile.current = { profile };
    follower.follow(new Set(order), changed);
  }, [order, profile, follower]);

  useEffect(() => () => follower.stop(), [follower]);

  const cache = useMemo(() => ({ actionsOrder: order, actionsIndex: index }), [order, index]);
  const held = useMemo<HeldActions>(
    () => ({
      order: () => heldOrder.current,
      record: (id) => follower.records.get(id),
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
