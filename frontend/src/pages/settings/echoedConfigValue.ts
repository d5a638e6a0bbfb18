// A configuration value that the field shows as the back end echoes it. Each change goes out at once
// as the whole value; echoes of older changes that come back while newer ones are still on their way
// are passed over, so fast typing is never undone by a late echo.
import { useCallback, useEffect, useRef, useState } from 'react';
import { emit, subscribe } from '../../ipc/channel';

export function useEchoedConfigValue<T>(key: string, read: (payload: unknown) => T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => read(null));
  // What was sent and not yet echoed, oldest first, as JSON text.
  const unconfirmed = useRef<string[]>([]);
  const readRef = useRef(read);
  readRef.current = read;

  useEffect(
    () =>
      subscribe([[`config::value::${key}`, (e) => {
        const echoed = JSON.stringify(e.payload ?? null);
        const sent = unconfirmed.current.indexOf(echoed);
        // An echo of something else (another window, a value the back end changed) is the truth at once.
        unconfirmed.current = sent < 0 ? [] : unconfirmed.current.slice(sent + 1);
        if (unconfirmed.current.length === 0) setValue(readRef.current(e.payload));
      }]], () => emit('config::value::req', key)),
    [key],
  );

  const set = useCallback(
    (next: T) => {
      unconfirmed.current.push(JSON.stringify(next ?? null));
      setValue(next);
      emit('config::value::post', [key, next]);
    },
    [key],
  );
  return [value, set];
}
