// One widget's transparent box over the canvas's picture. The selected widget gets the transform frame; every
// step of a gesture goes to the back end at once, and once more 10 ms after the gesture ends, so the overlay
// pages (the canvas's own picture among them) follow the hand. The back end publishes each step back, a little
// later: while a gesture is under way those echoes are behind the hand and are not drawn, or the last one to
// arrive would put the box back a few steps and the drop would be stored there.
import { memo, useLayoutEffect, useRef, useState } from 'react';
import Moveable from 'react-moveable';
import { emit } from '../../ipc/channel';
import type { Widget } from '../../lib/records';
import { isMouseDown, setAfterMouseUp, useMouseIsDown } from './mouseTracking';
import { frameSnapping, type BoxSize } from './snapping';
import { canvasPlacement, screenTransformOfBox } from './transform';

export interface WidgetFrameProps {
  id: string;
  record: Widget | undefined;
  selected: boolean;
  scale: number;
  boxSize: BoxSize | undefined;
  container: HTMLElement | null;
  onMove(id: string, transform: string): void;
}

// Drawn again only when its own props change: a record's arrival redraws its frame, not all of them.
export const WidgetFrame = memo(function WidgetFrame({ id, record, selected, scale, boxSize, container, onMove }: WidgetFrameProps) {
  const target = useRef<HTMLDivElement>(null);
  const frame = useRef<Moveable>(null);
  const [hover, setHover] = useState(false);
  const mouseDown = useMouseIsDown();
  const bounds = record?.bounds;
  const visible = bounds?.isVisible !== false;
  const locked = bounds?.isLocked === true;
  const fliped = bounds?.fliped === true;
  // From a gesture's first step until its final send: the frame, not the published bounds, places the box.
  const gesturing = useRef(false);
  const steps = useRef(0);

  // Placed from the published bounds; while a button is held the frame drives the box and is left alone.
  useLayoutEffect(() => {
    const box = target.current;
    if (!box || !bounds || gesturing.current) return;
    const placed = canvasPlacement(bounds, scale);
    box.style.width = `${placed.width}px`;
    box.style.height = `${placed.height}px`;
    box.style.transform = placed.transform;
    if (!isMouseDown()) frame.current?.updateRect();
  }, [bounds, scale, selected, fliped]);

  const send = (box: HTMLElement | null) => {
    if (!box || !record) return;
    onMove(record.id, screenTransformOfBox(box.style.cssText, scale, fliped));
  };
  const step = (e: { target: HTMLElement | SVGElement; cssText: string }) => {
    gesturing.current = true;
    steps.current += 1;
    const box = e.target as HTMLElement;
    box.style.cssText += e.cssText;
    send(box);
  };
  const end = () => {
    const last = steps.current;
    window.setTimeout(() => {
      send(target.current);
      // This send is published after every step's: from here on the published bounds place the box, unless
      // the next gesture has begun meanwhile.
      if (steps.current === last) gesturing.current = false;
    }, 10);
  };

  const interactive = visible && !locked;
  const framed = selected && interactive;
  const hovered = !framed && hover && !mouseDown && interactive;

  return (
    <>
      <div
        id={id}
        ref={target}
        data-widget-box={id}
        style={{
          position: 'absolute',
          top: 0,
          left: 0,
          overflow: 'hidden',
          display: visible ? undefined : 'none',
          pointerEvents: interactive ? undefined : 'none',
        }}
        onMouseDown={(e) => {
          setAfterMouseUp(() => {
            if (frame.current && record?.bounds && !isMouseDown()) frame.current.updateRect();
          });
          if (!interactive) return;
          e.stopPropagation();
          emit('s::screen::selected-widget::post', id);
        }}
        onClick={(e) => e.stopPropagation()}
        onPointerOver={() => setHover(true)}
        onPointerOut={() => setHover(false)}
      />
      {framed && container && (
        <Moveable
          ref={frame}
          target={target}
          container={container}
          className="handler_default"
          draggable
          scalable
          rotatable
          keepRatio
          throttleDrag={1}
          origin={false}
          {...frameSnapping(boxSize)}
          onDrag={step}
          onScale={step}
          onRotate={step}
          onDragEnd={end}
          onScaleEnd={end}
          onRotateEnd={end}
        />
      )}
      {hovered && container && <Moveable target={target} container={container} className="handler_hover" origin={false} />}
    </>
  );
});
