// A record a list row shows and follows: `follow` starts listening (and asking) and returns how to stop. A row
// usually shows a record already (the one it last had, or a cache's), and the answer to its ask is most
// often that same record: such an answer draws nothing again, so a row scrolled into view draws once.
import { useEffect, useRef, useState, type DependencyList } from 'react';

export function useFollowedRecord<T>(initial: T | null, follow: (received: (payload: unknown) => void) => () => void, deps: DependencyList): T | null {
  const [record, setRecord] = useState(initial);
  const shown = useRef<{ record: T | null; text?: string }>({ record: initial });
  useEffect(() => {
    const received = (payload: unknown) => {
      const text = JSON.stringify(payload);
      const last = shown.current;
      if (last.record !== null && (last.text ??= JSON.stringify(last.record)) === text) return;
      shown.current = { record: payload as T, text };
      setRecord(payload as T);
    };
    return follow(received);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return record;
}
