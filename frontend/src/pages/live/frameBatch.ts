// Changes that arrive faster than the screen is drawn are drawn together: the first change after a quiet
// frame is passed on at once (an event shows without delay), the ones that follow it before the next
// animation frame are passed on once, on that frame.
//
// A steady stream is passed on at a reading pace instead: a person reads a log at a few lines a second,
// and every draw costs the page style, layout, paint and compositing. Draws are spent from a small
// allowance that grows back by one each `pace` ms; with none left, the changes wait for the next one.
// Nothing is lost: the last change is always passed on, at most `pace` ms late. A stream that keeps the
// allowance spent replaces every row in view at each draw: a draw each two seconds leaves each screen of it
// long enough to be read. A window that draws in software spends about as much on one draw of a screen of
// rows as the program spends on a second of a busy room's events; at this pace the page spends less.
export interface DrawPace {
  pace: number; // ms for one draw of the allowance to grow back
  allowance: number; // draws in a row before the stream is paced
}

export const readingPace: DrawPace = { pace: 2000, allowance: 3 };

export function oncePerFrame(
  listener: () => void,
  { pace, allowance }: DrawPace = readingPace,
): { notify: () => void; cancel: () => void } {
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending = false;
  let left = allowance;
  let countedAt = performance.now();

  const grow = () => {
    const now = performance.now();
    left = Math.min(allowance, left + Math.max(0, now - countedAt) / pace);
    countedAt = now;
  };
  const draw = () => {
    pending = false;
    left -= 1;
    listener();
    // Still busy: keep the next changes for the frame after.
    frame = requestAnimationFrame(onFrame);
  };
  const onTimer = () => {
    timer = null;
    grow();
    draw();
  };
  function onFrame() {
    frame = null;
    if (!pending) return;
    grow();
    if (left >= 1) draw();
    else timer = setTimeout(onTimer, (1 - left) * pace);
  }
  return {
    notify() {
      if (frame !== null || timer !== null) {
        pending = true;
        return;
      }
      grow();
      if (left >= 1) {
        draw();
      } else {
        pending = true;
        timer = setTimeout(onTimer, (1 - left) * pace);
      }
    },
    cancel() {
      if (frame !== null) cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
      frame = null;
      timer = null;
      pending = false;
    },
  };
}
