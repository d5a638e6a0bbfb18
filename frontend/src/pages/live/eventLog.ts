// The newest events that started actions, kept for the whole life of the main window's page (not per
// view): events that arrive while another tab is shown appear when the Live tab comes back.
import { useCallback, useSyncExternalStore } from 'react';
import { listen } from '../../ipc/channel';
import { uuidV4 } from '../../lib/uuid';
import { oncePerFrame } from './frameBatch';

// [count, action ids, ...]: the back end sends the ids as a list; a single id is read too.
export type TriggeredAction = [count: number, ids: string[] | string, ...rest: unknown[]];

export interface TriggeredEvent {
  id: string;
  type: string;
  payload: unknown;
  actions: TriggeredAction[];
}

export const eventLogLimit = 40;

export interface TriggeredEventLog {
  entries(): readonly TriggeredEvent[];
  add(event: unknown): void;
  onChange(listener: () => void): () => void;
}

export function createTriggeredEventLog(limit = eventLogLimit): TriggeredEventLog {
  // Oldest first, trimmed now and then; the list handed out (newest first) is made only when it is read:
  // a busy room adds many events between two draws of the log.
  let kept: TriggeredEvent[] = [];
  let shown: readonly TriggeredEvent[] | null = [];
  const listeners = new Set<() => void>();
  return {
    entries() {
      if (shown === null) shown = kept.slice(-limit).reverse();
      return shown;
    },
    add(event) {
      const fields = event !== null && typeof event === 'object' ? (event as Record<string, unknown>) : {};
      const entry: TriggeredEvent = {
        ...fields,
        id: uuidV4(),
        type: typeof fields.type === 'string' ? fields.type : '',
        payload: fields.payload ?? null,
        actions: Array.isArray(fields.actions) ? (fields.actions.filter(Array.isArray) as TriggeredAction[]) : [],
      };
      kept.push(entry);
      if (kept.length >= 2 * limit) kept = kept.slice(-limit);
      shown = null;
      listeners.forEach((listener) => listener());
    },
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// Registers the log's listener on "event_triggered" for good.
export function feedFromBackEnd(log: TriggeredEventLog): void {
  listen('event_triggered', (e) => log.add(e.payload)).catch((error) =>
    console.warn('the event log cannot listen to "event_triggered":', error),
  );
}

// The log as drawn: at most once per animation frame, however many events arrive meanwhile.
function onFrameChange(log: TriggeredEventLog, listener: () => void): () => void {
  const batch = oncePerFrame(listener);
  const stop = log.onChange(batch.notify);
  return () => {
    stop();
    batch.cancel();
  };
}

export function useTriggeredEvents(log: TriggeredEventLog): readonly TriggeredEvent[] {
  const subscribe = useCallback((listener: () => void) => onFrameChange(log, listener), [log]);
  return useSyncExternalStore(subscribe, log.entries);
}
