// The stage's drawing of many widgets: a broadcast's page draws each record as it comes; the editor's page,
// which shares its thread with the front end, draws them a few a frame and ends with all of them drawn,
// each with the runtime data that came meanwhile.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Stage } from './stage';

const goal = (id: string, title = 'Meta') => ({
  id,
  type: 'goal',
  name: id,
  screen: 0,
  bounds: { x: 0, y: 0, width: 100, height: 50, scale: 1, transform: '', isVisible: true, isLocked: false },
  setup: { settings: { items: [{ amount: 200 }], title }, assets: {} },
});

const ids = Array.from({ length: 30 }, (_, i) => `w${i}`);
const drawn = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('.frame')].filter((f) => f.childElementCount > 0).length;
const label = (root: HTMLElement, id: string) => root.querySelector(`.frame[data-id="${id}"] .goal-label`)?.textContent;

// A stage as main.ts makes it, with its screen's list and every record and runtime data sent.
function filled(screen: number | null, perFrame?: number) {
  const root = document.createElement('div');
  const stage = new Stage(root, screen, perFrame);
  if (screen === null) stage.setList(ids);
  for (const id of ids) {
    stage.put(goal(id));
    stage.setup(id, { amount: 50, selected: '0' });
  }
  return { root, stage };
}

let frames: FrameRequestCallback[] = [];
const nextFrame = () => {
  const due = frames;
  frames = [];
  due.forEach((callback) => callback(performance.now()));
};

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
});
afterEach(() => vi.unstubAllGlobals());

describe('drawing many widgets', () => {
  it("a broadcast's page draws every widget as its record comes", () => {
    const { root } = filled(0);
    expect(drawn(root)).toBe(ids.length);
    expect(label(root, 'w29')).toBe('50 / 200');
    expect(frames).toHaveLength(0);
  });

  it("the editor's page draws them a few a frame, all in the end, with the data that came meanwhile", () => {
    const { root, stage } = filled(null, 10);
    expect(root.querySelectorAll('.frame')).toHaveLength(ids.length);
    const counts = [drawn(root)];
    while (frames.length > 0) {
      nextFrame();
      counts.push(drawn(root));
    }
    expect(counts).toEqual([0, 10, 20, 30]);
    expect(label(root, 'w29')).toBe('50 / 200');

    // A record and data that come to a drawn widget are drawn in a later frame, both.
    stage.put(goal('w0', 'Outra'));
    stage.setup('w0', { amount: 100, selected: '0' });
    expect(label(root, 'w0')).toBe('50 / 200');
    nextFrame();
    expect(label(root, 'w0')).toBe('100 / 200');
  });

  it("an effect on a widget whose drawing waits draws it first; a widget removed meanwhile is never drawn", async () => {
    const { root, stage } = filled(null, 10);
    await stage.execute('w25', { amount: 150, selected: '0' }, new AbortController().signal);
    expect(label(root, 'w25')).toBe('150 / 200');
    stage.setList(ids.filter((id) => id !== 'w29'));
    while (frames.length > 0) nextFrame();
    expect(drawn(root)).toBe(ids.length - 1);
    expect(root.querySelector('.frame[data-id="w29"]')).toBeNull();
  });
});
