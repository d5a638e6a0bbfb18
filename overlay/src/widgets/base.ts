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

// Browsers fire a timer set beyond this at once.
const LONGEST_TIMER_MS = 2 ** 31 - 1;

// Waits `ms` (Infinity: until stopped), or less when stopped. A duration longer than a timer can hold is
// waited in turns.
export function wait(ms: number, stop: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (stop.aborted) return resolve();
    const end = Date.now() + Math.max(0, ms);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      const left = end - Date.now();
      if (left <= 0) return done();
      if (left !== Infinity) timer = setTimeout(arm, Math.min(left, LONGEST_TIMER_MS));
    };
    stop.addEventListener('abort', done, { once: true });
    arm();
    function done() {
      clearTimeout(timer);
      stop.removeEventListener('abort', done);
      resolve();
    }
  });
}

// Shows the picture at `url` once it has loaded: one that is missing or fails to load is not drawn, so the
// audience never sees the browser's broken-image frame. The same address again keeps what its load gave.
export function showPicture(img: HTMLImageElement, url: unknown) {
  img.onload = () => {
    img.hidden = false;
  };
  img.onerror = () => {
    img.hidden = true;
  };
  if (typeof url !== 'string' || !url) {
    img.hidden = true;
    img.removeAttribute('src');
  } else if (img.getAttribute('src') !== url) {
    img.hidden = true;
    img.src = url;
  }
}

export const cssColor = (value: unknown, fallback: string): string =>
  typeof value === 'string' && value.length > 0 && value.length < 100 ? value : fallback;

// The Widgets page's editors write fontColor, backgroundColor and textBorder {color, size}; the older
// color/textColor and background keys are still read.
export function applyTextStyle(node: HTMLElement, settings: Record<string, unknown>) {
  node.style.color = cssColor(settings.fontColor ?? settings.color ?? settings.textColor, '#ffffff');
  const size = settings.fontSize;
  node.style.fontSize = typeof size === 'number' && size > 0 ? `${size}px` : '';
  node.style.fontFamily = typeof settings.fontFamily === 'string' ? settings.fontFamily : '';
  node.style.fontWeight = typeof settings.fontWeight === 'string' || typeof settings.fontWeight === 'number'
    ? String(settings.fontWeight) : '';
  node.style.textAlign = typeof settings.align === 'string' ? settings.align : '';
  node.style.background = cssColor(settings.backgroundColor ?? settings.background, 'transparent');
  const border = settings.textBorder;
  const width = isRecord(border) && typeof border.size === 'number' && border.size > 0 ? border.size : 0;
  node.style.setProperty('-webkit-text-stroke', width > 0 && isRecord(border)
    ? `${width}px ${cssColor(border.color, '#000000')}` : '');
  node.style.setProperty('paint-order', width > 0 ? 'stroke fill' : '');
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// Whether a text, image or video widget shows when no action is showing it: the editors' defaultState
// ("show" / "hide"), or the older boolean "visible".
export function restsVisible(settings: Record<string, unknown>): boolean {
  if (settings.defaultState === 'show') return true;
  if (settings.defaultState === 'hide') return false;
  return settings.visible === true;
}
