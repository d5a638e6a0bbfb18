// The right side of the Widgets page: the editor's overlay page of the current screen, scaled to fit, with
// one transparent box over each widget. The frame is only looked at, never read: all pointer input falls
// to the boxes and the canvas.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Box } from '@mui/material';
import { emit } from '../../ipc/channel';
import { useSyncedValue, useUpdateEffect } from '../../ipc/bindings';
import { installMouseTracking } from './mouseTracking';
import type { BoxSize } from './snapping';
import { WidgetFrame } from './WidgetFrame';
import { OVERLAY_PAGE_URL, useWidgetsPage } from './widgetRecords';
import './canvas.css';

const DEFAULT_SIZE: BoxSize = { width: 1080, height: 1920 };

const asScreenSize = (payload: unknown): BoxSize => {
  if (payload === null || payload === undefined) return DEFAULT_SIZE;
  const size = payload as Partial<BoxSize>;
  if (typeof size.width !== 'number' || typeof size.height !== 'number' || size.width <= 0 || size.height <= 0) {
    throw new Error('not a screen size');
  }
  return { width: size.width, height: size.height };
};

const asScale = (payload: unknown): number => {
  if (payload === null || payload === undefined) return 1;
  if (typeof payload !== 'number' || !Number.isFinite(payload) || payload <= 0) throw new Error('not a scale');
  return payload;
};

// The scale that fits a screen into an area, and whether the box fills the area's height (else its width).
export function fitScreen(area: BoxSize, box: BoxSize, screen: BoxSize): { scale: number; fillHeight: boolean } {
  return {
    fillHeight: area.width - box.width - (area.height - box.height) >= 0,
    scale: Math.min(area.width / screen.width, area.height / screen.height),
  };
}

// The size of the chosen screen. The back end publishes it after a change of screen only when a page of
// that screen has reported one; until a publication follows the change, the canvas asks for it and works
// with the default size, never with the previous screen's.
function useScreenSize(screen: number): BoxSize {
  const [reported] = useSyncedValue<BoxSize>('screen::screen-size', DEFAULT_SIZE, asScreenSize);
  const [change, setChange] = useState<{ screen: number; staleSize: BoxSize | null }>({ screen, staleSize: null });
  if (change.screen !== screen) setChange({ screen, staleSize: reported });
  useUpdateEffect(() => emit('s::screen::screen-size::get'), [screen]);
  const stale = change.screen !== screen || reported === change.staleSize;
  return stale ? DEFAULT_SIZE : reported;
}

// A screen without widgets gets its picture after this long, in ms.
const PICTURE_DELAY_WITHOUT_ROWS = 1000;

// Whether the overlay page may load: from the frame after the boxes of the widgets come so far are drawn
// (or after a while on a screen that has none). Its loading and first drawing run on this page's thread
// and would otherwise hold the list's first rows and the frames meanwhile. Boxes that are slow to come
// (a loaded machine) are waited for all the same.
function usePictureAllowed(widgets: number, boxesDrawn: number): boolean {
  const [allowed, setAllowed] = useState(false);
  useEffect(() => {
    if (allowed) return;
    if (widgets === 0) {
      const timer = window.setTimeout(() => setAllowed(true), PICTURE_DELAY_WITHOUT_ROWS);
      return () => window.clearTimeout(timer);
    }
    if (boxesDrawn < widgets) return;
    const frame = requestAnimationFrame(() => setAllowed(true));
    return () => cancelAnimationFrame(frame);
  }, [allowed, widgets, boxesDrawn]);
  return allowed;
}

// `drawn`: how many of the widgets' boxes are drawn so far, as many as the list's rows.
export function EditorCanvas({ ids, drawn, screen }: { ids: readonly string[]; drawn: number; screen: number }) {
  const page = useWidgetsPage();
  const pictured = usePictureAllowed(page.records.size, drawn);
  const screenSize = useScreenSize(screen);
  const [scale, setScale] = useSyncedValue<number>('screen::screen-scale', 1, asScale);
  const [fillHeight, setFillHeight] = useState(true);
  const [boxSize, setBoxSize] = useState<BoxSize | undefined>(undefined);
  const area = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<HTMLDivElement | null>(null);

  useEffect(installMouseTracking, []);

  const fitCanvas = useCallback(() => {
    const a = area.current;
    if (!a || !box || a.clientWidth === 0 || a.clientHeight === 0) return;
    const fit = fitScreen(
      { width: a.clientWidth, height: a.clientHeight },
      { width: box.clientWidth, height: box.clientHeight },
      screenSize,
    );
    setFillHeight(fit.fillHeight);
    setScale(fit.scale);
  }, [box, screenSize, setScale]);

  useEffect(() => {
    fitCanvas();
    const a = area.current;
    if (!a || typeof ResizeObserver === 'undefined') return;
    const watcher = new ResizeObserver(() => fitCanvas());
    watcher.observe(a);
    return () => watcher.disconnect();
  }, [fitCanvas]);

  useLayoutEffect(() => {
    if (box) setBoxSize({ width: box.clientWidth, height: box.clientHeight });
  }, [box, scale, screenSize, fillHeight]);

  return (
    <Box
      ref={area}
      data-testid="editor-canvas"
      onClick={() => emit('s::screen::selected-widget::post', null)}
      sx={{
        position: 'relative',
        flexGrow: 1,
        minWidth: 0,
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        overflow: 'hidden',
      }}
    >
      <Box
        ref={setBox}
        data-testid="screen-box"
        data-fill-height={fillHeight}
        sx={{
          position: 'relative',
          border: 'none',
          // A faint fill shows where the screen ends; the overlay page itself is transparent.
          bgcolor: 'action.hover',
          aspectRatio: `${screenSize.width} / ${screenSize.height}`,
          // Not clamped to the other side: the fit reads the overflow to choose the side to fill.
          ...(fillHeight ? { height: '100%' } : { width: '100%' }),
          flexShrink: 0,
        }}
      >
        <Box sx={{ position: 'absolute', top: 0, left: 0 }}>
          {pictured && (
            <iframe
              title="overlay"
              src={`${OVERLAY_PAGE_URL}?handler=true`}
              width={screenSize.width}
              height={screenSize.height}
              style={{
                position: 'absolute',
                top: 0,
                left: 0,
                border: 'none',
                pointerEvents: 'none',
                transform: `scale(${scale})`,
                transformOrigin: '0 0',
              }}
            />
          )}
          {ids.slice(0, drawn).map((id) => (
            <WidgetFrame
              key={id}
              id={id}
              record={page.records.get(id)}
              selected={page.selected === id}
              scale={scale}
              boxSize={boxSize}
              container={box}
              onMove={page.moveTo}
            />
          ))}
        </Box>
        <Box
          data-testid="screen-size-label"
          sx={{
            position: 'absolute',
            whiteSpace: 'nowrap',
            fontSize: 12,
            ...(fillHeight
              ? { top: 0, right: 0, transform: 'translateX(100%)', pl: 0.5 }
              : { top: 0, left: 0, transform: 'translateY(-100%)' }),
          }}
        >
          {`${screenSize.width}x${screenSize.height}`}
        </Box>
      </Box>
    </Box>
  );
}
