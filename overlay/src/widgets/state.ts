// Widgets that draw the runtime state the program keeps for them: goal, timer, best gift, x1 ranking,
// game overlay, the trigger table and the plain table. A widget action only brings new state: the
// acknowledgement goes back at once.
import { bool, isObject, num, str, type WidgetRecord } from '../records';
import { applyTextStyle, cssColor, el, showPicture, type Renderer } from './base';

abstract class StateWidget implements Renderer {
  readonly element: HTMLElement;
  protected record: WidgetRecord;
  protected data: unknown = null;

  constructor(record: WidgetRecord, className: string) {
    this.element = el('div', className);
    this.record = record;
  }
  update(record: WidgetRecord) {
    this.record = record;
    this.render();
  }
  setup(data: unknown) {
    this.data = data;
    this.render();
  }
  async execute(payload: unknown) {
    this.setup(payload);
  }
  dispose() {}
  protected abstract render(): void;
}

const formatNumber = (n: number): string =>
  Number.isInteger(n) ? String(n) : n.toFixed(2).replace(/\.?0+$/, '');

export class GoalWidget extends StateWidget {
  private readonly title = el('div', 'goal-title', this.element);
  private readonly bar = el('div', 'goal-bar', this.element);
  private readonly fill = el('div', 'goal-fill', this.bar);
  private readonly label = el('div', 'goal-label', this.bar);

  constructor(record: WidgetRecord) {
    super(record, 'goal');
    this.render();
  }

  protected render() {
    const s = this.record.settings;
    const amount = isObject(this.data) ? num(this.data.amount, 0) : 0;
    const items = Array.isArray(s.items) ? s.items : [];
    const step = isObject(items[0]) ? num(items[0].amount, 0) : 0;
    // Each step reached starts the goal's actions; the bar shows the way to the next one.
    const reached = step >= 1 ? Math.max(0, Math.floor(amount / step)) : 0;
    const target = step >= 1 ? (reached + 1) * step : 0;
    const part = step >= 1 ? (amount - reached * step) / step : 0;
    this.fill.style.width = `${Math.min(100, Math.max(0, part * 100))}%`;
    this.fill.style.background = cssColor(s.barColor, 'blue');
    this.bar.style.background = cssColor(s.barBackgroundColor, 'cyan');
    this.label.style.color = cssColor(s.textColor, 'white');
    this.title.style.color = cssColor(s.textColor, 'white');
    this.title.textContent = str(s.title, this.record.name);
    this.title.hidden = !bool(s.showTitle, true);
    this.label.textContent = step >= 1 ? `${formatNumber(amount)} / ${formatNumber(target)}` : formatNumber(amount);
  }
}

export function formatCountdown(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}

export class TimerWidget extends StateWidget {
  private readonly face = el('span', 'timer-face', this.element);

  constructor(record: WidgetRecord) {
    super(record, 'timer');
    this.render();
  }
  tick(now: number) {
    const deadline = isObject(this.data) ? num(this.data.deadline, 0) : 0;
    this.face.textContent = formatCountdown(deadline - now);
    this.element.classList.toggle('ended', deadline <= now);
  }
  protected render() {
    applyTextStyle(this.element, this.record.settings);
    this.tick(Date.now());
  }
}

function picture(className: string, url: unknown, parent: HTMLElement) {
  const img = el('img', className, parent);
  img.alt = '';
  showPicture(img, url);
  return img;
}

export class BestGiftWidget extends StateWidget {
  constructor(record: WidgetRecord) {
    super(record, 'best-gift');
    this.render();
  }
  protected render() {
    this.element.replaceChildren();
    applyTextStyle(this.element, this.record.settings);
    const d = isObject(this.data) ? this.data : {};
    if (num(d.diamond_count, 0) === 0 && typeof d.unique_id !== 'string') return;  // nothing held yet
    picture('avatar', d.avatar_url, this.element);
    const who = el('div', 'who', this.element);
    who.textContent = str(d.nickname, str(d.unique_id, ''));
    picture('gift', d.gift_url, this.element);
    const value = el('div', 'value', this.element);
    value.textContent = `${num(d.amount, 0)}x · ${num(d.diamond_count, 0)}`;
  }
}

export class X1Widget extends StateWidget {
  constructor(record: WidgetRecord) {
    super(record, 'x1');
    this.render();
  }
  protected render() {
    this.element.replaceChildren();
    applyTextStyle(this.element, this.record.settings);
    const d = isObject(this.data) ? this.data : {};
    const players = Array.isArray(d.players) ? d.players.filter(isObject) : [];
    if (players.length === 0) return;  // no giver yet (or cleared): nothing to set against each other
    const side = (player: Record<string, unknown> | undefined, className: string) => {
      const box = el('div', `player ${className}`, this.element);
      if (!player) return;
      picture('avatar', player.avatar_url, box);
      el('div', 'who', box).textContent = str(player.unique_id, '');
      el('div', 'points', box).textContent = String(num(player.points, 0));
    };
    side(players[0], 'first');
    const middle = el('div', 'versus', this.element);
    middle.textContent = 'X';
    picture('gift', d.giftUrl, middle);
    side(players[1], 'second');
  }
}

export class GameOverlayWidget extends StateWidget {
  constructor(record: WidgetRecord) {
    super(record, 'game-overlay');
    this.render();
  }
  protected render() {
    this.element.replaceChildren();
    applyTextStyle(this.element, this.record.settings);
    const items = isObject(this.data) && Array.isArray(this.data.items) ? this.data.items : [];
    for (const item of items) {
      const row = el('div', 'item', this.element);
      if (isObject(item)) {
        const image = item.image ?? item.url ?? item.icon;
        if (typeof image === 'string') picture('icon', image, row);
        const text = item.text ?? item.name ?? item.label;
        el('span', 'label', row).textContent = typeof text === 'string' ? text : JSON.stringify(item);
      } else {
        el('span', 'label', row).textContent = typeof item === 'string' ? item : JSON.stringify(item);
      }
    }
  }
}

// The rows as the program sends them: one flat object each; the older two-object form is read too.
function readRow(row: unknown): Record<string, unknown> | null {
  if (isObject(row)) return row;
  if (Array.isArray(row) && row.every(isObject)) return Object.assign({}, ...row);
  return null;
}

const eventLabels: Record<string, string> = {
  gift: 'Presente', like: 'Curtida', comment: 'Comentário', follow: 'Seguir', share: 'Compartilhar',
  join: 'Entrada', subscribe: 'Inscrição',
};

export class TriggerTableWidget extends StateWidget {
  constructor(record: WidgetRecord) {
    super(record, 'table2');
    this.render();
  }
  protected render() {
    const s = this.record.settings;
    const rows = isObject(this.data) && Array.isArray(this.data.items) ? this.data.items : [];
    this.element.replaceChildren();
    const columns = Math.max(1, Math.floor(num(s.columns, 5)));
    const spacing = Math.max(0, num(s.spacing, 1));
    const size = Math.max(0.1, num(s.item_size, 1));
    const border = isObject(s.border) ? s.border : {};
    const font = isObject(s.font) ? s.font : {};
    this.element.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
    this.element.style.gap = `${spacing * 4}px`;
    this.element.style.fontSize = `${size}em`;
    this.element.style.color = cssColor(font.color, 'rgba(255, 255, 255, 1)');
    this.element.scrollLeft = num(s.scroll_x, 0);
    for (const raw of rows) {
      const row = readRow(raw);
      if (!row) continue;
      const cell = el('div', 'cell', this.element);
      if (bool(s.border_active, true)) {
        cell.style.border = `${Math.max(0, num(border.size, 1))}px solid ${cssColor(border.color, 'rgba(255, 255, 0, 1)')}`;
      }
      picture('action-icon', row.asset, cell);
      el('div', 'description', cell).textContent = str(row.description, '');
      const what = el('div', 'trigger', cell);
      if (typeof row.url === 'string') picture('gift', row.url, what);
      else el('span', 'kind', what).textContent = eventLabels[str(row.sub_type, '')] ?? str(row.sub_type, '');
      if (typeof row.amount === 'number') el('span', 'amount', what).textContent = `x${row.amount}`;
    }
  }
}

// The plain table keeps no state and draws its settings' rows, if any.
export class TableWidget extends StateWidget {
  constructor(record: WidgetRecord) {
    super(record, 'table');
    this.render();
  }
  protected render() {
    this.element.replaceChildren();
    applyTextStyle(this.element, this.record.settings);
    const rows = Array.isArray(this.record.settings.rows) ? this.record.settings.rows : [];
    const table = el('table', '', this.element);
    for (const row of rows) {
      const tr = el('tr', '', table);
      for (const cell of Array.isArray(row) ? row : [row]) {
        el('td', '', tr).textContent = typeof cell === 'string' || typeof cell === 'number' ? String(cell) : '';
      }
    }
  }
}
