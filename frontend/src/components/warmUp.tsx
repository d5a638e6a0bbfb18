// Editors drawn once, hidden, while the window is idle, and dropped again. The styling library adds a
// component's style rules the first time it is drawn, and in WebKit each rule added restyles the whole page:
// an editor's first opening paid for hundreds. Drawn here first, its real opening adds none and runs code
// already warm; the rules stay for the window's life, and nothing else of the drawing stays in the page.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface WarmUpStep {
  // Named in the window's performance timeline, as "warm-up: <name>", from its drawing to the frame after.
  name: string;
  element: ReactNode;
}

const WarmUpHolder = createContext<HTMLElement | null>(null);

// While drawn as a warm-up, the hidden element its dialog draws into; null when shown for real. What a
// component does with the world (requests, subscriptions, shared state, focus) it leaves out while warming.
export const useWarmUpHolder = () => useContext(WarmUpHolder);
export const useWarmingUp = () => useWarmUpHolder() !== null;

const shownLayer = '.MuiModal-root:not(.MuiModal-hidden)';
const inputs = ['pointerdown', 'keydown', 'wheel'] as const;
const tickMs = 50;
// A tick later than this found the thread busy.
const lateMs = 25;

export interface Quiet {
  // The thread free this long: a timer each `tickMs` firing on time, nothing else drawing or working.
  calmMs: number;
  // And no press, key or wheel for this long: what the user does next may follow at once.
  untouchedMs: number;
}

// Calls `run` once the window is quiet, then in the engine's idle period where it has them. Returns what
// cancels it.
export function whenQuiet(run: () => void, { calmMs, untouchedMs }: Quiet): () => void {
  let last = performance.now();
  let calm = 0;
  let touched = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle: number | undefined;
  const stirred = () => (touched = performance.now());
  const unlisten = () => inputs.forEach((type) => removeEventListener(type, stirred, true));
  const tick = () => {
    const now = performance.now();
    calm = now - last > tickMs + lateMs ? 0 : calm + (now - last);
    last = now;
    if (calm < calmMs || now - touched < untouchedMs) {
      timer = setTimeout(tick, tickMs);
      return;
    }
    unlisten();
    if (typeof requestIdleCallback === 'function') idle = requestIdleCallback(run, { timeout: 500 });
    else run();
  };
  inputs.forEach((type) => addEventListener(type, stirred, { capture: true, passive: true }));
  timer = setTimeout(tick, tickMs);
  return () => {
    unlisten();
    clearTimeout(timer);
    if (idle !== undefined) cancelIdleCallback(idle);
  };
}

// The steps one after the other, each in a quiet moment of its own (`first` before the first, `between`
// before each next), so that none holds the window long and none is in the way of what the user does; each
// dropped once the frame after its drawing has come.
export function WarmUps({ steps, first, between }: { steps: readonly WarmUpStep[]; first: Quiet; between: Quiet }) {
  const [holder] = useState(() => {
    const element = document.createElement('div');
    element.hidden = true;
    return element;
  });
  const [next, setNext] = useState(0);
  const [shown, setShown] = useState<{ step: number; from: number } | null>(null);
  const done = next >= steps.length;

  useEffect(() => {
    if (done) return;
    document.body.append(holder);
    return () => holder.remove();
  }, [holder, done]);

  // Not while a dialog or menu of the page is open: the warm-up's dialog would be on top of it for a moment.
  const [tries, setTries] = useState(0);
  useEffect(() => {
    if (shown || done) return;
    return whenQuiet(() => {
      if (document.querySelector(shownLayer)) setTries((n) => n + 1);
      else setShown({ step: next, from: performance.now() });
    }, next === 0 ? first : between);
  }, [shown, done, next, first, between, tries]);

  useEffect(() => {
    if (!shown) return;
    // Two frames: what the step draws once it has mounted is drawn too, and its styles applied.
    let frame = requestAnimationFrame(
      () =>
        (frame = requestAnimationFrame(() => {
          performance.measure(`warm-up: ${steps[shown.step].name}`, { start: shown.from });
          setShown(null);
          setNext(shown.step + 1);
        })),
    );
    return () => cancelAnimationFrame(frame);
  }, [shown, steps]);

  if (!shown) return null;
  return <WarmUpHolder.Provider value={holder}>{createPortal(steps[shown.step].element, holder)}</WarmUpHolder.Provider>;
}
