// Each widget type's renderer, drawn into jsdom from the runtime data the program sends ("setup", or an
// "execute" payload): what the audience sees, and when it is hidden.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readWidget, type WidgetRecord } from '../records';
import type { Renderer } from './base';
import { ImageWidget, TextWidget, VideoWidget } from './display';
import {
  BestGiftWidget, GameOverlayWidget, GoalWidget, TableWidget, TimerWidget, TriggerTableWidget, X1Widget,
} from './state';

const record = (type: string, settings: Record<string, unknown> = {}, assets: Record<string, unknown> = {}) =>
  readWidget({ id: 'w1', type, name: 'Meta', setup: { settings, assets }, screen: 0 }) as WidgetRecord;

const running = () => new AbortController().signal;
const texts = (root: HTMLElement, selector: string) =>
  [...root.querySelectorAll<HTMLElement>(selector)].map((node) => node.textContent);
// Pictures a page would draw: those neither hidden nor without an address.
const drawnPictures = (root: HTMLElement) =>
  [...root.querySelectorAll('img')].filter((img) => !img.hidden).map((img) => img.getAttribute('src'));
// What a browser does once the pictures with an address have come.
const loaded = (root: HTMLElement) =>
  root.querySelectorAll('img[src]').forEach((img) => img.dispatchEvent(new Event('load')));
const isHidden = (renderer: Renderer) => renderer.element.classList.contains('hidden');
const later = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe('goal', () => {
  it.each([
    { what: 'on its way to the first step', data: { amount: 150, selected: '0' }, label: '150 / 200', fill: '75%' },
    { what: 'past two steps', data: { amount: 450, selected: '0' }, label: '450 / 600', fill: '25%' },
    { what: 'before any setup', data: null, label: '0 / 200', fill: '0%' },
    { what: 'a fraction', data: { amount: 10.5, selected: '0' }, label: '10.5 / 200', fill: '5.25%' },
  ])('$what', ({ data, label, fill }) => {
    const goal = new GoalWidget(record('goal', { items: [{ amount: 200 }], title: 'Meta' }));
    goal.setup(data);
    expect(texts(goal.element, '.goal-label')).toEqual([label]);
    expect(goal.element.querySelector<HTMLElement>('.goal-fill')!.style.width).toBe(fill);
  });

  it('without a step shows the points alone', () => {
    const goal = new GoalWidget(record('goal', { items: [] }));
    goal.setup({ amount: 7 });
    expect(texts(goal.element, '.goal-label')).toEqual(['7']);
  });
});

describe('timer', () => {
  const now = 1_000_000;
  it.each([
    { deadline: now + 65_000, face: '01:05', ended: false },
    { deadline: now + 3_605_000, face: '1:00:05', ended: false },
    { deadline: now + 1, face: '00:01', ended: false },
    { deadline: 0, face: '00:00', ended: true },
  ])('deadline $deadline shows $face', ({ deadline, face, ended }) => {
    const timer = new TimerWidget(record('timer'));
    timer.setup({ deadline });
    timer.tick(now);
    expect(timer.element.textContent).toBe(face);
    expect(timer.element.classList.contains('ended')).toBe(ended);
  });
});

describe('best gift', () => {
  const held = {
    avatar_url: 'http://pic/ana.png', gift_url: 'http://pic/rose.png', unique_id: 'ana', nickname: 'Ana',
    time_stamp: 1, diamond_count: 50, amount: 5,
  };
  it.each([
    { what: 'nothing held', data: { ...held, avatar_url: null, gift_url: null, unique_id: null, nickname: null,
      diamond_count: 0, amount: 0 }, text: '', pictures: [] },
    { what: 'a held gift', data: held, text: 'Ana5x · 50', pictures: ['http://pic/ana.png', 'http://pic/rose.png'] },
    { what: 'a giver without a nickname', data: { ...held, nickname: null }, text: 'ana5x · 50',
      pictures: ['http://pic/ana.png', 'http://pic/rose.png'] },
    { what: 'a giver without a picture', data: { ...held, avatar_url: null }, text: 'Ana5x · 50',
      pictures: ['http://pic/rose.png'] },
  ])('$what', ({ data, text, pictures }) => {
    const best = new BestGiftWidget(record('best_gift'));
    best.setup(data);
    loaded(best.element);
    expect(best.element.textContent).toBe(text);
    expect(drawnPictures(best.element)).toEqual(pictures);
  });

  it('leaves out a picture that fails to load and keeps the rest', () => {
    const best = new BestGiftWidget(record('best_gift'));
    best.setup(held);
    const [avatar, gift] = best.element.querySelectorAll('img');
    avatar.dispatchEvent(new Event('error'));
    gift.dispatchEvent(new Event('load'));
    expect(drawnPictures(best.element)).toEqual(['http://pic/rose.png']);
    expect(best.element.textContent).toBe('Ana5x · 50');
  });
});

describe('x1', () => {
  const player = (id: string, points: number) =>
    ({ user_id: id, points, unique_id: `@${id}`, avatar_url: `http://pic/${id}.png` });
  it.each([
    { what: 'the first setup', data: { players: [], giftUrl: null }, sides: [], pictures: [] },
    { what: 'a clear', data: {}, sides: [], pictures: [] },
    { what: 'one giver', data: { players: [player('a', 3)], giftUrl: 'http://pic/rose.png' },
      sides: ['@a3', ''], pictures: ['http://pic/a.png', 'http://pic/rose.png'] },
    { what: 'two givers', data: { players: [player('b', 5), player('a', 3)], giftUrl: null },
      sides: ['@b5', '@a3'], pictures: ['http://pic/b.png', 'http://pic/a.png'] },
  ])('$what', ({ data, sides, pictures }) => {
    const x1 = new X1Widget(record('x1'));
    x1.setup(data);
    loaded(x1.element);
    expect(texts(x1.element, '.player')).toEqual(sides);
    expect(drawnPictures(x1.element)).toEqual(pictures);
    if (sides.length === 0) expect(x1.element.textContent).toBe('');
  });
});

describe('game overlay', () => {
  it.each([
    { what: 'no items', data: { items: [] }, labels: [] },
    { what: 'items with texts and icons', data: { items: [{ text: 'Pular', image: 'http://pic/j.png' }, 'Correr', 5] },
      labels: ['Pular', 'Correr', '5'] },
    { what: 'items named otherwise', data: { items: [{ name: 'Nadar' }, { label: 'Voar' }] }, labels: ['Nadar', 'Voar'] },
    { what: 'no data', data: null, labels: [] },
  ])('$what', ({ data, labels }) => {
    const overlay = new GameOverlayWidget(record('game_overlay'));
    overlay.setup(data);
    expect(texts(overlay.element, '.label')).toEqual(labels);
  });
});

describe('trigger table', () => {
  const rows = [
    [{ sub_type: 'gift', amount: 5, url: 'http://pic/rose.png' }, { description: 'Pular', asset: '/assets/abc' }],
    [{ sub_type: 'like', amount: 100 }, { description: 'Correr', asset: '/assets/def' }],
  ];
  it.each([
    { what: 'two rows', data: { items: rows }, cells: ['Pularx5', 'CorrerCurtidax100'] },
    { what: 'no rows', data: { items: [] }, cells: [] },
    { what: 'a row that is not a row', data: { items: [7, rows[1]] }, cells: ['CorrerCurtidax100'] },
  ])('$what', ({ data, cells }) => {
    const table = new TriggerTableWidget(record('table2', { columns: 3 }));
    table.setup(data);
    expect(texts(table.element, '.cell')).toEqual(cells);
    expect(table.element.style.gridTemplateColumns).toBe('repeat(3, minmax(0, 1fr))');
  });
});

describe('table', () => {
  it.each([
    { rows: [['a', 1], ['b', 2]], cells: ['a', '1', 'b', '2'] },
    { rows: [], cells: [] },
    { rows: ['lone', [{ no: 'object' }]], cells: ['lone', ''] },
  ])('rows $rows', ({ rows, cells }) => {
    const table = new TableWidget(record('table', { rows }));
    table.setup({});
    expect(texts(table.element, 'td')).toEqual(cells);
  });
});

describe('text and image: shown and hidden by actions', () => {
  // One step of an effect: what its payload is and how the widget looks during it and after it.
  it.each([
    { what: 'show and hide, shown by default', rest: 'show', mode: 'show_and_hide', during: true, after: true },
    { what: 'show and hide, hidden by default', rest: 'hide', mode: 'show_and_hide', during: true, after: false },
    { what: 'hide and show, shown by default', rest: 'show', mode: 'hide_and_show', during: false, after: true },
    { what: 'hide and show, hidden by default', rest: 'hide', mode: 'hide_and_show', during: false, after: false },
    { what: 'fade, shown by default', rest: 'show', mode: 'fade', during: true, after: true },
    { what: 'hide', rest: 'show', mode: 'hide', during: false, after: false },
    { what: 'show', rest: 'hide', mode: 'show', during: true, after: true },
  ])('$what', async ({ rest, mode, during, after }) => {
    for (const widget of [new TextWidget(record('text', { defaultState: rest, defaultText: 'Olá' })),
      new ImageWidget(record('image', { defaultState: rest }))]) {
      expect(isHidden(widget)).toBe(rest === 'hide');
      const effect = widget.execute({ executionMode: mode, duration: 30, text: 'Obrigado!' }, running());
      expect(isHidden(widget)).toBe(!during);
      await effect;
      expect(isHidden(widget)).toBe(!after);
    }
  });

  it('a text shows the action\'s text for its duration, then its own', async () => {
    const text = new TextWidget(record('text', { defaultState: 'show', defaultText: 'Olá' }));
    const effect = text.execute({ executionMode: 'show_and_hide', duration: 30, text: 'Obrigado, Ana!' }, running());
    expect(text.element.textContent).toBe('Obrigado, Ana!');
    await effect;
    expect(text.element.textContent).toBe('Olá');
  });

  it('an effect longer than a browser timer holds stays until it is stopped', async () => {
    const text = new TextWidget(record('text', { defaultState: 'hide' }));
    const stop = new AbortController();
    const effect = text.execute({ executionMode: 'show_and_hide', duration: 2 ** 31, text: 'Um mês' }, stop.signal);
    await later(30);
    expect(isHidden(text)).toBe(false);
    stop.abort();
    await effect;
    expect(isHidden(text)).toBe(true);
  });

  it('an image whose file does not load is not drawn', () => {
    const image = new ImageWidget(record('image', { defaultState: 'show' }, { src: { name: 'a.png', asset: 'abc' } }));
    const img = image.element.querySelector('img')!;
    img.dispatchEvent(new Event('load'));
    expect(drawnPictures(image.element)).toEqual(['/assets/abc']);
    img.dispatchEvent(new Event('error'));
    expect(drawnPictures(image.element)).toEqual([]);
  });
});

describe('video', () => {
  beforeEach(() => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined);
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  const clip = (settings: Record<string, unknown> = {}) =>
    new VideoWidget(record('video', settings, { src: { name: 'clip.webm', asset: 'abc' } }));

  it.each([
    { what: 'hidden by default', rest: 'hide' },
    { what: 'shown by default', rest: 'show' },
  ])('is shown while it plays and rests in its default state after it ends: $what', async ({ rest }) => {
    const video = clip({ defaultState: rest });
    let ended = false;
    const effect = video.execute({}, running()).then(() => (ended = true));
    await later(30);
    expect(isHidden(video)).toBe(false);
    expect(ended).toBe(false);
    video.element.querySelector('video')!.dispatchEvent(new Event('ended'));
    await effect;
    expect(isHidden(video)).toBe(rest === 'hide');
  });

  it.each([
    { what: 'a stop', end: (_: HTMLVideoElement, stop: AbortController) => stop.abort() },
    { what: 'a file that fails', end: (node: HTMLVideoElement) => node.dispatchEvent(new Event('error')) },
  ])('ends with $what', async ({ end }) => {
    const video = clip();
    const stop = new AbortController();
    const effect = video.execute({}, stop.signal);
    await later(10);
    end(video.element.querySelector('video')!, stop);
    await effect;
    expect(isHidden(video)).toBe(true);
  });
});
