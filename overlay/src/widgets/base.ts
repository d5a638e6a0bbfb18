// What every widget type draws into its frame, and how it reacts to the program's messages.
import type { WidgetRecord } from '../records';

export interface Renderer {
  readonly element: HTMLElement;
  // The stored record changed (settings, assets, name).
  update(record: WidgetRecord): void;
  // The widget's current runtime data ("setup").
  setup(data: unknown): void;
  // A widget action ("execute"): resolves when the effect has ended, at once for a change of state, or
  // as soon as `stop` is aborted.
  execute(payload: unknown, stop: AbortSignal): Promise<void>;
  // Called every second or so while shown (clocks).
  tick?(now: number): void;
  dispose(): void;
}

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, parent?: HTMLElement) {
  const node = document.createElement(tag);
  node.className = className;
  if (parent) parent.appendChild(node);
  return node;
}

// Waits `ms`, or less when stopped.
export function wait(ms: number, stop: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (stop.aborted) return resolve();
    const timer = setTimeout(done, Math.max(0, ms));
    stop.addEventListener('abort', done, { once: true });
    function done() {
      clearTimeout(timer);
      stop.removeEventListener('abort', done);
      resolve();
    }
  });
}

export const cssColor = (value: unknown, fallback: string): string =>
  typeof value === 'string' && value.length > 0 && value.length < 100 ? value : fallback;

export function applyTextStyle(node: HTMLElement, settings: Record<string, unknown>) {
  node.style.color = cssColor(settings.color ?? settings.textColor, '#ffffff');
  const size = settings.fontSize;
  node.style.fontSize = typeof size === 'number' && size > 0 ? `${size}px` : '';
  node.style.fontFamily = typeof settings.fontFamily === 'string' ? settings.fontFamily : '';
  node.style.fontWeight = typeof settings.fontWeight === 'string' || typeof settings.fontWeight === 'number'
    ? String(settings.fontWeight) : '';
  node.style.textAlign = typeof settings.align === 'string' ? settings.align : '';
  node.style.background = cssColor(settings.background ?? settings.backgroundColor, 'transparent');
}
