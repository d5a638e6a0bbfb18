// A text-like value typed into a field whose owner echoes every change back. Each change is sent at
// once, whole; an echo of an older change that comes back while newer ones are still on their way is
// passed over, so fast typing is never undone by a late echo (the next keystroke would build on the
// older text and lose what was typed in between). Any other publication is the truth at once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { sendDerived, subscribeDerived } from './channel';
import { syncedEventNames } from './bindings';

export interface EchoedValueEvents {
  published: string;
  ask: () => void;
  post: (value: unknown) => void;
}

export function useEchoedValue<T>(events: EchoedValueEvents, read: (payload: unknown) => T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => read(null));
  // What was sent and not yet echoed, oldest first, as JSON text.
  const unconfirmed = useRef<string[]>([]);
  const latest = useRef({ events, read });
  latest.current = { events, read };

  useEffect(
    () =>
      subscribeDerived(
        [
          [
            events.published,
            (e) => {
              const echoed = JSON.stringify(e.payload ?? null);
              const sent = unconfirmed.current.indexOf(echoed);
              unconfirmed.current = sent < 0 ? [] : unconfirmed.current.slice(sent + 1);
              if (unconfirmed.current.length === 0) setValue(latest.current.read(e.payload));
            },
          ],
        ],
        () => latest.current.events.ask(),
      ),
    [events.published],
  );

  const set = useCallback((next: T) => {
    unconfirmed.current.push(JSON.stringify(next ?? null));
    setValue(next);
    latest.current.events.post(next);
  }, []);
  return [value, set];
}

// A configuration value through the synchronised-value events ("s::config::value::get" / "::post").
export function useEchoedSyncedConfigValue<T>(key: string, read: (payload: unknown) => T): [T, (value: T) => void] {
  const names = syncedEventNames({ key: 'config::value', arg: key });
  return useEchoedValue(
    { published: names.published, ask: () => sendDerived(names.get, key), post: (value) => sendDerived(names.post, [key, value]) },
    read,
  );
}
