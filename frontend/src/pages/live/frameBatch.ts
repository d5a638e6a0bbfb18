// Changes that arrive faster than the screen is drawn are drawn together: the first change after a quiet
// frame is passed on at once (an event shows without delay), the ones that follow it before the next
// animation frame are passed on once, on that frame.
export function oncePerFrame(listener: () => void): { notify: () => void; cancel: () => void } {
  let frame: number | null = null;
  let pending = false;
  const onFrame = () => {
    frame = null;
    if (!pending) return;
    pending = false;
    listener();
    // Still busy: keep the next changes for the frame after.
    frame = requestAnimationFrame(onFrame);
  };
  return {
    notify() {
      if (frame !== null) {
        pending = true;
        return;
      }
      listener();
      frame = requestAnimationFrame(onFrame);
    },
    cancel() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      pending = false;
    },
  };
}
