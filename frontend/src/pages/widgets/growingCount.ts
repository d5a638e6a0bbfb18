// How many of a list's rows to draw: `first` at once, then `step` more a frame until all `total` are. A long list
// drawn in one pass holds the page's first frame (and every frame meanwhile) for as long as all its rows
// take; in steps, the rows in view show at once and the rest follow a frame at a time.
import { useEffect, useState } from 'react';

export function useGrowingCount(total: number, first: number, step: number): number {
  const [count, setCount] = useState(first);
  useEffect(() => {
    if (count >= total) return;
    const frame = requestAnimationFrame(() => setCount((shown) => shown + step));
    return () => cancelAnimationFrame(frame);
  }, [count, total, step]);
  return Math.min(count, total);
}
