import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import type { Widget } from '../../lib/records';
import { WidgetFrame } from './WidgetFrame';

// The transform frame stands in as its props: a test plays a gesture through the handlers the frame calls.
interface FrameProps {
  onDrag(e: { target: HTMLElement; cssText: string }): void;
  onDragEnd(): void;
}
const frames: FrameProps[] = [];
vi.mock('react-moveable', async () => {
  const { forwardRef, useImperativeHandle } = await import('react');
  return {
    default: forwardRef<unknown, FrameProps>(function FrameStandIn(props, ref) {
      useImperativeHandle(ref, () => ({ updateRect() {} }));
      frames.push(props);
      return null;
    }),
  };
});

const SCALE = 0.5;
const widget = (x: number): Widget => ({
  id: 'w',
  type: 'goal',
  name: 'Goal',
  screen: 1,
  bounds: { transform: `translate(${x}px, 0px) scale(1, 1) rotate(0deg)`, width: 200, height: 100, x: 0, y: 0, scale: 1 },
  setup: { settings: {}, assets: {} },
});
const canvasStep = (x: number) => `transform: translate(${x}px, 0px) scale(1, 1) rotate(0deg);`;

function mountFrame() {
  const moves: string[] = [];
  const container = document.createElement('div');
  document.body.append(container);
  const props = (record: Widget) => ({
    id: 'w',
    record,
    selected: true,
    scale: SCALE,
    boxSize: { width: 540, height: 960 },
    container,
    onMove: (_id: string, transform: string) => moves.push(transform),
  });
  const view = render(<WidgetFrame {...props(widget(0))} />, { container });
  const box = () => container.querySelector('[data-widget-box="w"]') as HTMLElement;
  return {
    moves,
    box,
    // The back end's publication of a record (of a step sent earlier).
    publish: (x: number) => view.rerender(<WidgetFrame {...props(widget(x))} />),
    step: (x: number) => act(() => frames.at(-1)!.onDrag({ target: box(), cssText: canvasStep(x) })),
    end: () => act(() => frames.at(-1)!.onDragEnd()),
  };
}

describe('the transform frame of a widget on the canvas', () => {
  beforeEach(() => {
    frames.length = 0;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  // Screen pixels are canvas pixels / SCALE: the canvas steps 10, 20, 30 are 20, 40, 60 on the screen.
  it.each([
    ['every echo arrives before the drop', [[10, 20], [20, 40], [30, 60]], []],
    ['the echo of the second step arrives after the last step', [[10, 20], [20], [30, 40]], []],
    ['the echo of the second step arrives between the drop and its final send', [[10, 20], [20], [30]], [40]],
    ['no echo arrives until the gesture is over', [[10], [20], [30]], [20, 40]],
  ])('stores the drop where the hand left it: %s', (_what, stepsWithEchoes, afterDrop) => {
    const frame = mountFrame();
    for (const [canvasX, ...echoes] of stepsWithEchoes) {
      frame.step(canvasX);
      for (const screenX of echoes) frame.publish(screenX);
    }
    frame.end();
    for (const screenX of afterDrop) frame.publish(screenX);
    act(() => vi.advanceTimersByTime(10));
    expect(frame.moves.at(-1)).toBe('translate(60px, 0px) scale(1, 1) rotate(0deg)');
    expect(frame.box().style.transform).toBe('translate(30px, 0px) scale(1, 1) rotate(0deg)');
  });

  it('draws what the back end publishes once the gesture is over, and draws it at the canvas scale', () => {
    const frame = mountFrame();
    frame.step(10);
    frame.end();
    act(() => vi.advanceTimersByTime(10));
    frame.publish(20);
    frame.publish(300);
    expect(frame.box().style.transform).toBe('translate(150px, 0px) scale(1, 1) rotate(0deg)');
  });

  it('keeps a second gesture begun before the first one sent its drop in the hand', () => {
    const frame = mountFrame();
    frame.step(10);
    frame.end();
    frame.step(40);
    act(() => vi.advanceTimersByTime(10));
    frame.publish(20);
    expect(frame.box().style.transform).toBe('translate(40px, 0px) scale(1, 1) rotate(0deg)');
    frame.end();
    act(() => vi.advanceTimersByTime(10));
    expect(frame.moves.at(-1)).toBe('translate(80px, 0px) scale(1, 1) rotate(0deg)');
  });
});
