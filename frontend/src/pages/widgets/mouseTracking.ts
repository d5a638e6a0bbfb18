// Whether a mouse button is held anywhere in the window, seen before any element sees the press, and one
// operation run after every release. One value per window: every frame of the canvas reads the same.
import { useSyncExternalStore } from 'react';

let mouseIsDown = false;
let afterMouseUp: (() => void) | null = null;
const watchers = new Set<() => void>();
let installed = false;

function install() {
  if (installed) return;
  installed = true;
  window.addEventListener(
    'mousedown',
    () => {
      mouseIsDown = true;
      watchers.forEach((watch) => watch());
    },
    true,
  );
  window.addEventListener(
    'mouseup',
    () => {
      mouseIsDown = false;
      watchers.forEach((watch) => watch());
      afterMouseUp?.();
    },
    true,
  );
}

export function isMouseDown(): boolean {
  return mouseIsDown;
}

export function setAfterMouseUp(operation: (() => void) | null): void {
  afterMouseUp = operation;
}

export function useMouseIsDown(): boolean {
  return useSyncExternalStore(
    (watch) => {
      install();
      watchers.add(watch);
      return () => watchers.delete(watch);
    },
    () => mouseIsDown,
  );
}

export function installMouseTracking(): void {
  install();
}
