// The widgets of the screen this page shows, in the program's order, each in a frame placed by its
// bounds. Records come from "widgets::widget::put", runtime data from "setup".
import { isObject, readWidget, type WidgetRecord } from './records';
import { buildTransform, parseTransform } from './transform';
import type { Renderer } from './widgets/base';
import { ImageWidget, TextWidget, VideoWidget } from './widgets/display';
import {
  BestGiftWidget, GameOverlayWidget, GoalWidget, TableWidget, TimerWidget, TriggerTableWidget, X1Widget,
} from './widgets/state';
import { isWidgetTag, type WidgetTag } from './widgetTypes';

// Per type: what draws it, and whether an effect's payload is the state a later drawing starts from (a
// display widget's payload is one showing, not its state).
const kinds: Record<WidgetTag, { renderer: new (record: WidgetRecord) => Renderer; payloadIsState: boolean }> = {
  best_gift: { renderer: BestGiftWidget, payloadIsState: true },
  game_overlay: { renderer: GameOverlayWidget, payloadIsState: true },
  goal: { renderer: GoalWidget, payloadIsState: true },
  image: { renderer: ImageWidget, payloadIsState: false },
  table: { renderer: TableWidget, payloadIsState: true },
  table2: { renderer: TriggerTableWidget, payloadIsState: true },
  text: { renderer: TextWidget, payloadIsState: false },
  timer: { renderer: TimerWidget, payloadIsState: true },
  video: { renderer: VideoWidget, payloadIsState: false },
  x1: { renderer: X1Widget, payloadIsState: true },
};

interface Shown {
  frame: HTMLElement;
  raw: Record<string, unknown> | null;  // the record as last received, sent back whole after a drag
  record: WidgetRecord | null;
  renderer: Renderer | null;
  drawnType: string | null;  // the type its renderer was made for
  data: unknown;
  hasData: boolean;
  setupPending: boolean;  // runtime data that came while its drawing waited
}

export class Stage {
  private readonly shown = new Map<string, Shown>();
  private order: string[] = [];
  private selected: string | null = null;
  // Widgets whose records came but whose drawing waits for a later frame, in arrival order.
  private readonly waiting = new Set<string>();
  private drawFrame: number | null = null;

  // `screen`: the screen of an overlay page; null for the editor, which shows whatever list it is sent.
  // `perFrame`: how many widgets' drawings a frame takes; a page that shares its thread with the editor's
  // own draws its widgets a few a frame, so its frames keep coming while they arrive. Unbounded, each
  // record is drawn as it comes.
  constructor(
    readonly root: HTMLElement,
    readonly screen: number | null,
    private readonly perFrame = Infinity,
  ) {}

  ids(): string[] {
    return [...this.order];
  }
  get(id: string): Shown | undefined {
    return this.shown.get(id);
  }

  // Returns the ids that are new to the page: their records and data are to be asked for.
  setList(ids: string[]): string[] {
    const fresh: string[] = [];
    const keep = new Set(ids);
    for (const id of [...this.shown.keys()]) if (!keep.has(id)) this.remove(id);
    for (const id of ids) {
      if (!this.shown.has(id)) {
        fresh.push(id);
        this.shown.set(id, this.emptyFrame(id));
      }
    }
    this.order = ids.filter((id, i) => ids.indexOf(id) === i);
    this.restack();
    return fresh;
  }

  // Returns true when the widget is new to the page.
  put(value: unknown): boolean {
    const record = readWidget(value);
    if (!record) return false;
    let entry = this.shown.get(record.id);
    let added = false;
    if (this.screen !== null) {
      if (record.screen !== this.screen) {
        if (entry) this.remove(record.id);
        return false;
      }
      if (!entry) {
        entry = this.emptyFrame(record.id);
        this.shown.set(record.id, entry);
        this.order.push(record.id);
        this.restack();
        added = true;
      }
    } else if (!entry) {
      return false;  // the editor draws the widgets of its list only
    }
    entry.raw = value as Record<string, unknown>;
    entry.record = record;
    entry.frame.dataset.type = record.type;
    this.place(entry.frame, record);
    if (this.perFrame === Infinity) this.draw(entry);
    else this.drawLater(record.id);
    return added;
  }

  setup(id: string, data: unknown) {
    const entry = this.shown.get(id);
    if (!entry) return;
    entry.data = data;
    entry.hasData = true;
    if (this.waiting.has(id)) entry.setupPending = true;
    else entry.renderer?.setup(data);
  }

  // Resolves when the widget's effect has ended; at once for a widget this page does not show.
  async execute(id: string, payload: unknown, stop: AbortSignal) {
    this.drawNow(id);
    const renderer = this.shown.get(id)?.renderer;
    if (!renderer) return;
    await renderer.execute(payload, stop);
    // What the action changed is what a later drawing of the widget starts from.
    const entry = this.shown.get(id);
    const type = entry?.record?.type;
    if (entry && type !== undefined && (!isWidgetTag(type) || kinds[type].payloadIsState)) {
      entry.data = payload;
      entry.hasData = true;
    }
  }

  select(id: string | null) {
    this.selected = id;
    for (const [key, entry] of this.shown) entry.frame.classList.toggle('selected', key === id);
  }
  selection(): string | null {
    return this.selected;
  }

  tick(now: number) {
    for (const entry of this.shown.values()) entry.renderer?.tick?.(now);
  }

  // Draws the widget's latest record: a renderer of its type, made anew when the type changed.
  private draw(entry: Shown) {
    const record = entry.record;
    if (!record) return;
    if (!entry.renderer || entry.drawnType !== record.type) {
      entry.renderer?.dispose();
      entry.frame.replaceChildren();
      entry.renderer = isWidgetTag(record.type) ? new kinds[record.type].renderer(record) : null;
      entry.drawnType = record.type;
      if (entry.renderer) {
        entry.frame.appendChild(entry.renderer.element);
        if (entry.hasData) entry.renderer.setup(entry.data);
      }
    } else {
      entry.renderer.update(record);
      if (entry.setupPending) entry.renderer.setup(entry.data);
    }
    entry.setupPending = false;
  }

  private drawLater(id: string) {
    this.waiting.add(id);
    this.drawFrame ??= requestAnimationFrame(() => this.drawSome());
  }

  private drawNow(id: string) {
    const entry = this.shown.get(id);
    if (!entry || !this.waiting.delete(id)) return;
    this.draw(entry);
  }

  private drawSome() {
    this.drawFrame = null;
    let drawn = 0;
    for (const id of this.waiting) {
      if (drawn === this.perFrame) break;
      this.drawNow(id);
      drawn += 1;
    }
    if (this.waiting.size > 0) this.drawFrame = requestAnimationFrame(() => this.drawSome());
  }

  private emptyFrame(id: string): Shown {
    const frame = document.createElement('div');
    frame.className = 'frame';
    frame.dataset.id = id;
    frame.classList.toggle('selected', id === this.selected);
    this.root.appendChild(frame);
    return { frame, raw: null, record: null, renderer: null, drawnType: null, data: null, hasData: false, setupPending: false };
  }

  private remove(id: string) {
    const entry = this.shown.get(id);
    if (!entry) return;
    entry.renderer?.dispose();
    entry.frame.remove();
    this.waiting.delete(id);
    this.shown.delete(id);
    this.order = this.order.filter((other) => other !== id);
  }

  // Later widgets of the list are drawn above earlier ones.
  private restack() {
    this.order.forEach((id, index) => {
      const frame = this.shown.get(id)?.frame;
      if (frame) frame.style.zIndex = String(index + 1);
    });
  }

  place(frame: HTMLElement, record: WidgetRecord) {
    const b = record.bounds;
    frame.style.left = `${b.x}px`;
    frame.style.top = `${b.y}px`;
    frame.style.width = `${Math.max(0, b.width)}px`;
    frame.style.height = `${Math.max(0, b.height)}px`;
    // The transform is read and rebuilt as the editor's canvas draws it: the horizontal mirror follows
    // "fliped" alone, so a transform that already carries it is not mirrored a second time.
    const placement = parseTransform(b.transform);
    const parts = [buildTransform(placement, b.fliped), b.scale !== 1 ? `scale(${b.scale})` : ''];
    frame.style.transform = parts.filter(Boolean).join(' ');
    frame.classList.toggle('invisible', !b.isVisible);
    frame.classList.toggle('locked', b.isLocked);
  }
}

export const isSize = (value: unknown): value is { width: number; height: number } =>
  isObject(value) && typeof value.width === 'number' && typeof value.height === 'number';
