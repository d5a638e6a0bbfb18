// Image, text and video widgets: shown and hidden by widget actions ("executionMode" for "duration" ms).
// At rest they keep their default state (shown or hidden); the editor shows hidden ones faintly.
import { bool, findAsset, isObject, num, str, type WidgetRecord } from '../records';
import { applyTextStyle, el, restsVisible, showPicture, wait, type Renderer } from './base';

// Whether a widget is shown, given its resting state and the effects running on it. "show", "hide" and
// "toggle" change the resting state; a timed effect leaves the widget in its default state when it ends,
// as a page opened meanwhile draws it.
class Visibility {
  private rest: boolean;
  private showing = 0;
  private defaultRest: boolean;
  private hiding = 0;

  constructor(private readonly node: HTMLElement, rest: boolean) {
    this.rest = rest;
    this.defaultRest = rest;
    this.apply();
  }

  setRest(rest: boolean) {
    this.rest = rest;
    this.apply();
  }

  // A changed default state applies at once; an unchanged one leaves what actions did since.
  setDefault(rest: boolean) {
    if (rest === this.defaultRest) return;
    this.defaultRest = rest;
    this.setRest(rest);
  }

  // Runs one effect; resolves when it has ended or was stopped.
  async run(mode: unknown, duration: number, stop: AbortSignal, during?: () => void, after?: () => void) {
    const name = typeof mode === 'string' ? mode : 'show_and_hide';
    switch (name) {
      case 'show':
        this.setRest(true);
        during?.();
        return;
      case 'hide':
        this.setRest(false);
        return;
      case 'toggle':
        this.setRest(!this.rest);
        if (this.rest) during?.();
        return;
      case 'hide_and_show':
        this.hiding++;
        this.apply();
        await wait(duration, stop);
        this.hiding--;
        this.rest = this.defaultRest;
        this.apply();
        return;
      default: {
        // "show_and_hide", "fade" and anything unknown: shown for the duration, hidden afterwards.
        this.node.classList.toggle('fade', name === 'fade');
        this.showing++;
        this.apply();
        during?.();
        await wait(duration, stop);
        this.showing--;
        this.rest = this.defaultRest;
        this.apply();
        if (this.showing === 0) after?.();
      }
    }
  }

  private apply() {
    const shown = this.hiding === 0 && (this.showing > 0 || this.rest);
    this.node.classList.toggle('hidden', !shown);
  }
}

// The editors' volume slider goes from 0 to 100; absent means full.
function percentVolume(value: unknown): number {
  return Math.min(1, Math.max(0, num(value, 100) / 100));
}

function durationOf(payload: unknown): number {
  return isObject(payload) ? num(payload.duration, 1000) : 1000;
}

function playSound(record: WidgetRecord, stop: AbortSignal) {
  const url = findAsset(record, 'audio');
  if (!url) return;
  const audio = new Audio(url);
  audio.volume = Math.min(1, Math.max(0, num(record.settings.volume, 1)));
  stop.addEventListener('abort', () => audio.pause(), { once: true });
  void audio.play().catch(() => undefined);  // a page without autoplay rights stays silent
}

export class ImageWidget implements Renderer {
  readonly element = el('div', 'image');
  private readonly img = el('img', 'media', this.element);
  private readonly visibility: Visibility;
  private record: WidgetRecord;

  constructor(record: WidgetRecord) {
    this.record = record;
    this.img.alt = '';
    this.img.draggable = false;
    this.visibility = new Visibility(this.element, restsVisible(record.settings));
    this.update(record);
  }

  update(record: WidgetRecord) {
    this.record = record;
    showPicture(this.img, findAsset(record, 'image'));
    this.img.style.objectFit = str(record.settings.fit, 'contain');
    this.visibility?.setDefault(restsVisible(record.settings));
  }

  setup() {}

  async execute(payload: unknown, stop: AbortSignal) {
    const mode = isObject(payload) ? payload.executionMode : undefined;
    await this.visibility.run(mode, durationOf(payload), stop, () => playSound(this.record, stop));
  }

  dispose() {}
}

export class TextWidget implements Renderer {
  readonly element = el('div', 'text');
  private readonly span = el('span', 'text-body', this.element);
  private readonly visibility: Visibility;
  private record: WidgetRecord;
  private shownText: string | null = null;

  constructor(record: WidgetRecord) {
    this.record = record;
    this.visibility = new Visibility(this.element, restsVisible(record.settings));
    this.update(record);
  }

  update(record: WidgetRecord) {
    this.record = record;
    applyTextStyle(this.element, record.settings);
    this.visibility?.setDefault(restsVisible(record.settings));
    this.render();
  }

  setup() {}

  async execute(payload: unknown, stop: AbortSignal) {
    if (!isObject(payload)) return;
    const text = str(payload.text, '');
    await this.visibility.run(
      payload.executionMode,
      durationOf(payload),
      stop,
      () => {
        this.shownText = text;
        this.render();
        playSound(this.record, stop);
      },
      () => {
        this.shownText = null;
        this.render();
      },
    );
  }

  private render() {
    this.span.textContent = this.shownText ?? str(this.record.settings.defaultText, str(this.record.settings.text, ''));
  }

  dispose() {}
}

export class VideoWidget implements Renderer {
  readonly element = el('div', 'video');
  private readonly video = el('video', 'media', this.element);
  private readonly visibility: Visibility;

  constructor(record: WidgetRecord) {
    this.video.preload = 'auto';
    this.video.playsInline = true;
    this.visibility = new Visibility(this.element, restsVisible(record.settings));
    this.update(record);
  }

  update(record: WidgetRecord) {
    this.visibility?.setDefault(restsVisible(record.settings));
    const url = findAsset(record, 'video');
    if (url && this.video.getAttribute('src') !== url) this.video.src = url;
    if (!url) this.video.removeAttribute('src');
    this.video.loop = bool(record.settings.loop, false);
    this.video.muted = bool(record.settings.muted, false);
    this.video.volume = percentVolume(record.settings.volume);
    this.video.style.objectFit = str(record.settings.fit, 'contain');
  }

  setup() {}

  // The payload is the action's own event: {"volume": 0..1} and {"operation": "stop"} are understood.
  async execute(payload: unknown, stop: AbortSignal) {
    const event = isObject(payload) ? payload : {};
    if (event.operation === 'stop' || !this.video.getAttribute('src')) {
      this.video.pause();
      return;
    }
    if (typeof event.volume === 'number') this.video.volume = Math.min(1, Math.max(0, event.volume));
    const controller = new AbortController();
    const ended = new Promise<void>((resolve) => {
      const done = () => resolve();
      this.video.addEventListener('ended', done, { once: true });
      this.video.addEventListener('error', done, { once: true });
      stop.addEventListener('abort', done, { once: true });
      controller.signal.addEventListener('abort', done, { once: true });
    });
    this.video.currentTime = 0;
    // Shown while it plays: until it ends, fails or is stopped.
    const showing = this.visibility.run('show_and_hide', Infinity, controller.signal);
    try {
      await this.video.play();
    } catch {
      controller.abort();  // cannot play here: nothing to wait for
    }
    await ended;
    this.video.pause();
    controller.abort();
    await showing;
  }

  dispose() {
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
  }
}
