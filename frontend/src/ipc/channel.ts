// The one way the front end reaches the back end. The program's page bridge (window.__VORTIQ__) carries
// events and commands over whichever transport the window has; tests put a fake in its place.
import type { Commands, CommandName, Heard, HeardName, Sent, SentName } from './protocol';

export interface FrameworkEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

// Why a page no longer hears the back end (a browser tab's channel; a desktop window's is never lost):
// another tab took its window over, the program closed the window, or the program stopped (or the
// connection to it broke).
export type ChannelLoss = 'replaced' | 'closed' | 'stopped';

export interface EventChannel {
  listen<T = unknown>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  convertFileSrc(path: string): string;
  // Calls `handler` once the channel is gone (at once when it is gone already); absent where it cannot go.
  onLost?(handler: (loss: ChannelLoss) => void): Unlisten;
}

interface PageBridge {
  listen(event: string, handler: (event: FrameworkEvent) => void): Promise<() => Promise<void>>;
  emit(event: string, payload?: unknown): Promise<void>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  convertFileSrc(path: string): string;
  onLost?(handler: (loss: unknown) => void): () => void;
}

declare global {
  interface Window {
    __VORTIQ__?: PageBridge;
  }
}

function reportFailure(what: string) {
  return (error: unknown) => console.warn(`${what}:`, error);
}

// A reason this front end does not know reads as the plainest one.
function readLoss(loss: unknown): ChannelLoss {
  return loss === 'replaced' || loss === 'closed' ? loss : 'stopped';
}

function bridgeChannel(bridge: PageBridge): EventChannel {
  const onLost = bridge.onLost?.bind(bridge);
  return {
    ...(onLost ? { onLost: (handler: (loss: ChannelLoss) => void) => onLost((loss) => handler(readLoss(loss))) } : {}),
    listen: async <T>(event: string, handler: (e: FrameworkEvent<T>) => void) => {
      const stop = await bridge.listen(event, handler as (e: FrameworkEvent) => void);
      return () => {
        stop().catch(reportFailure(`unlisten ${event}`));
      };
    },
    emit: (event, payload) => bridge.emit(event, payload),
    invoke: <T>(command: string, args?: Record<string, unknown>) => bridge.invoke(command, args) as Promise<T>,
    convertFileSrc: (path) => bridge.convertFileSrc(path),
  };
}

// Outside the program (a plain browser tab) nothing answers; calls fail instead of throwing at import.
const detached: EventChannel = {
  listen: () => Promise.reject(new Error('this page has no connection to the back end')),
  emit: () => Promise.reject(new Error('this page has no connection to the back end')),
  invoke: () => Promise.reject(new Error('this page has no connection to the back end')),
  convertFileSrc: (path) => path,
};

let installed: EventChannel | null = null;

export function channel(): EventChannel {
  if (installed) return installed;
  return window.__VORTIQ__ ? bridgeChannel(window.__VORTIQ__) : detached;
}

// For tests: route every call to `replacement` (null restores the page bridge).
export function installChannel(replacement: EventChannel | null): void {
  installed = replacement;
}

// The typed calls of the window protocol (./protocol): a name it does not list, or a payload of another
// type, does not compile.
export function listen<N extends HeardName>(event: N, handler: (event: FrameworkEvent<Heard[N]>) => void): Promise<Unlisten> {
  return channel().listen<Heard[N]>(event, handler);
}

type PayloadOf<N extends SentName> = Sent[N] extends void ? [] : [payload: Sent[N]];

// Fire and forget: a failed send is reported on the console, never thrown into a click handler.
export function emit<N extends SentName>(event: N, ...payload: PayloadOf<N>): void {
  sendDerived(event, ...payload);
}

// For the names the shared bindings derive from a synchronised key ("s::<key>::get", "<name>::req"), which
// the page names through its key.
export function sendDerived(event: string, ...payload: [] | [unknown]): void {
  channel().emit(event, payload[0]).catch(reportFailure(`emit ${event}`));
}

type ArgsOf<C extends CommandName> = Commands[C]['args'] extends void ? [] : [args: Commands[C]['args']];

export function invoke<C extends CommandName>(command: C, ...args: ArgsOf<C>): Promise<Commands[C]['result']> {
  return channel().invoke<Commands[C]['result']>(command, args[0] as Record<string, unknown> | undefined);
}

export function convertFileSrc(path: string): string {
  return channel().convertFileSrc(path);
}

export function onChannelLost(handler: (loss: ChannelLoss) => void): Unlisten {
  const current = channel();
  return current.onLost ? current.onLost(handler) : () => {};
}

// Registers every listener, then runs `ready`; the returned function removes them, also when it is called
// before the registrations have finished.
export function subscribe<const Names extends readonly HeardName[]>(
  listeners: { readonly [I in keyof Names]: Listener<Names[I]> },
  ready?: () => void,
): Unlisten {
  return subscribeDerived(listeners as ReadonlyArray<readonly [string, (event: FrameworkEvent<unknown>) => void]>, ready);
}

export type Listener<N extends HeardName> = readonly [N, (event: FrameworkEvent<Heard[N]>) => void];

// `subscribe` for the names the shared bindings derive from a synchronised key ("c::<key>::post").
export function subscribeDerived(
  listeners: ReadonlyArray<readonly [string, (event: FrameworkEvent<unknown>) => void]>,
  ready?: () => void,
): Unlisten {
  let active = true;
  const stops: Unlisten[] = [];
  Promise.allSettled(listeners.map(([name, handler]) => channel().listen(name, (e) => active && handler(e)))).then((results) => {
    for (const result of results) {
      if (result.status === 'fulfilled') stops.push(result.value);
      else reportFailure(`listen ${listeners.map(([name]) => name).join(', ')}`)(result.reason);
    }
    // A view that cannot hear the answer does not ask.
    if (!active || stops.length < listeners.length) stops.forEach((stop) => stop());
    else if (ready) ready();
  });
  return () => {
    if (!active) return;
    active = false;
    stops.forEach((stop) => stop());
  };
}
