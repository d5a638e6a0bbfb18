// A list the user can make long (actions, triggers), drawing only the rows in and near the view, sortable by
// dragging a row's handle along the vertical axis inside the list. Rows are measured as they show; the row
// being dragged stays drawn while it is out of view, so the drag never loses its element.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type ComponentType, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import {
  defaultRangeExtractor,
  measureElement as measuredSize,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Virtualizer,
} from '@tanstack/react-virtual';
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DraggableAttributes,
  type DraggableSyntheticListeners,
  type DragEndEvent,
  type DragStartEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { restrictToParentElement, restrictToVerticalAxis } from '@dnd-kit/modifiers';
import { CSS } from '@dnd-kit/utilities';
import { addPlainStyles } from './plainStyles';

// What a row spreads on its drag handle: the only place a drag starts.
export interface DragHandle {
  attributes: Partial<DraggableAttributes>;
  listeners: DraggableSyntheticListeners;
}

export interface SortableRowProps {
  id: string;
  handle: DragHandle;
}

export interface SortableVirtualListProps {
  ids: readonly string[];
  // The element that scrolls; the list lays its rows out inside it.
  scrollElement: RefObject<HTMLElement | null>;
  // A row's height before it is measured (and of a row that draws nothing yet), in px.
  estimateSize: number;
  // Space between rows, in px.
  gap?: number;
  // Drawn once per row in view; keep it memoised so a row redraws only when its own data change.
  Row: ComponentType<SortableRowProps>;
  // A row dropped on another one: their indexes in `ids`.
  onMove: (from: number, to: number) => void;
}

// A view that reports no height (not laid out, as in a page test) is taken as this high, in px, so a
// bounded number of rows is drawn rather than none.
const UNMEASURED_VIEW_HEIGHT = 1000;
const OVERSCAN_ROWS = 3;

// [from, to] for a drag of `active` that ended over `over`; null when it changes nothing.
export function reorderMove(ids: readonly string[], active: string, over: string | null | undefined): [number, number] | null {
  if (over === null || over === undefined || over === active) return null;
  const from = ids.indexOf(active);
  const to = ids.indexOf(over);
  return from < 0 || to < 0 ? null : [from, to];
}

// What every row's box has in common, in a style sheet: set inline, each property is set on each row drawn.
const ITEM_CLASS = 'vq-sortable-item';
addPlainStyles('vq-sortable-list', `.${ITEM_CLASS} { position: absolute; left: 0; width: 100%; }`);

// What the sorting gives a row while it takes part in it: its handle, and how its box is moved.
interface Binding {
  handle: DragHandle;
  transform: string | undefined;
  transition: string | undefined;
  isDragging: boolean;
}

// A row takes part in the sorting only while a drag is on, while its handle is under the pointer, or while
// a handle of the list has the focus: the places a drag starts. Each sortable row registers with the drag
// context, which draws again at every registration: a scroll that brings rows in and out would pay for that
// at every frame. A drag by keyboard moves a row by the places of the rows around it, so they all take part
// from the moment a handle is focused, ready for the first key. Until then the handle only says what it is.
const idleAttributes: Partial<DraggableAttributes> = { role: 'button', tabIndex: 0, 'aria-roledescription': 'sortable' };

type Arming = {
  onPointerEnter: () => void;
  onPointerLeave: () => void;
  onFocus: () => void;
  onBlur: () => void;
};

// Whether the handle is hovered, and the listeners that say so and tell the list of its focus. The pointer's
// coming is drawn at once, not in the next task: a press can follow it before that, and must find the
// handle sortable.
function useArming(focusChanged: (focused: boolean) => void): [boolean, Arming] {
  const [hovered, setHovered] = useState(false);
  const arming = useMemo<Arming>(
    () => ({
      onPointerEnter: () => flushSync(() => setHovered(true)),
      onPointerLeave: () => setHovered(false),
      onFocus: () => focusChanged(true),
      onBlur: () => focusChanged(false),
    }),
    [focusChanged],
  );
  return [hovered, arming];
}

// The row's part in the sorting, drawn beside the row's box (after it, so the box is in the page when this
// takes it as its node) and handing what the sorting says to the row.
function SortableBinding({
  id,
  element,
  arming,
  bind,
}: {
  id: string;
  element: RefObject<HTMLDivElement | null>;
  arming: Arming;
  bind: (binding: Binding | null) => void;
}) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id });
  useLayoutEffect(() => {
    setNodeRef(element.current);
    return () => setNodeRef(null);
  }, [setNodeRef, element]);
  const handle = useMemo<DragHandle>(() => ({ attributes, listeners: { ...arming, ...listeners } }), [attributes, listeners, arming]);
  const moved = CSS.Translate.toString(transform) || undefined;
  useLayoutEffect(() => bind({ handle, transform: moved, transition: transition ?? undefined, isDragging }), [bind, handle, moved, transition, isDragging]);
  useLayoutEffect(() => () => bind(null), [bind]);
  return null;
}

const SortableItem = memo(function SortableItem({
  id,
  index,
  start,
  Row,
  measure,
  sorting,
  focusChanged,
}: {
  id: string;
  index: number;
  start: number;
  Row: ComponentType<SortableRowProps>;
  measure: (element: Element | null) => void;
  // A drag is on in the list, or a handle of it has the focus.
  sorting: boolean;
  focusChanged: (focused: boolean) => void;
}) {
  const element = useRef<HTMLDivElement | null>(null);
  const ref = useCallback(
    (node: HTMLDivElement | null) => {
      element.current = node;
      measure(node);
    },
    [measure],
  );
  const [armed, arming] = useArming(focusChanged);
  // A row that leaves the list (scrolled out of view, or deleted) takes its focus with it, and no blur
  // reaches the list: a focused handle would otherwise keep every row sortable until the next focus.
  useLayoutEffect(
    () => () => {
      if (element.current?.contains(document.activeElement)) focusChanged(false);
    },
    [focusChanged],
  );
  const [binding, bind] = useState<Binding | null>(null);
  const idleHandle = useMemo<DragHandle>(() => ({ attributes: idleAttributes, listeners: arming }), [arming]);
  return (
    <>
      <div
        ref={ref}
        data-index={index}
        className={ITEM_CLASS}
        // Placed by `top`, not by a transform: the sorting measures rows without their transforms.
        style={{ top: start, transform: binding?.transform, transition: binding?.transition, zIndex: binding?.isDragging ? 1 : undefined }}
      >
        <Row id={id} handle={binding?.handle ?? idleHandle} />
      </div>
      {(sorting || armed) && <SortableBinding id={id} element={element} arming={arming} bind={bind} />}
    </>
  );
});

// What the virtualizer is given that must not change between renders: a new key getter remeasures every
// row of the list (thousands, at every scroll frame), so it changes only with the ids.
function useStableOptions(ids: readonly string[], estimateSize: number) {
  const getItemKey = useCallback((index: number) => ids[index], [ids]);
  const estimate = useCallback(() => estimateSize, [estimateSize]);
  const observeRect = useCallback(
    (instance: Virtualizer<HTMLElement, Element>, report: (rect: { width: number; height: number }) => void) =>
      observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { ...rect, height: UNMEASURED_VIEW_HEIGHT })),
    [],
  );
  // A row just drawn is taken at its last size (or the estimate) until the resize observer reports it, in
  // the same frame: reading its size at once would lay the page out again for every row a scroll brings in.
  const measure = useCallback(
    (element: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) => {
      if (entry === undefined) return instance.itemSizeCache.get(instance.options.getItemKey(instance.indexFromElement(element))) ?? estimateSize;
      return measuredSize(element, entry, instance) || estimateSize;
    },
    [estimateSize],
  );
  return { getItemKey, estimate, observeRect, measure };
}

// Given the same each render: new options make new sensors, and every row listening to them redraws.
const keyboardOptions = { coordinateGetter: sortableKeyboardCoordinates };
const dragModifiers = [restrictToVerticalAxis, restrictToParentElement];

// Rows the sorting knows at once, counted in whole blocks of this many around the rows drawn.
const SORTED_BLOCK = 64;

// The ids the sorting knows: the blocks that hold the rows drawn, and the dragged row. Every sortable row
// looks itself up in this list and redraws when it changes, so it is kept short (over thousands of ids
// the look-ups cost more than drawing the rows) and the same from one scroll frame to the next (else
// every row drawn redraws at each frame). A drop is still read against the whole list.
function useSortedWindow(ids: readonly string[], items: readonly { index: number }[], dragged: number | null): string[] {
  const first = items.length > 0 ? Math.floor(items[0].index / SORTED_BLOCK) * SORTED_BLOCK : 0;
  const end = items.length > 0 ? (Math.floor(items[items.length - 1].index / SORTED_BLOCK) + 1) * SORTED_BLOCK : 0;
  const outside = dragged !== null && dragged < ids.length && (dragged < first || dragged >= end) ? dragged : null;
  return useMemo(() => {
    const inView = ids.slice(first, end);
    if (outside === null) return inView;
    return outside < first ? [ids[outside], ...inView] : [...inView, ids[outside]];
  }, [ids, first, end, outside]);
}

// The rows in and near the view: drawn again at every scroll frame, apart from the drag context around
// them, which would otherwise be drawn again with them.
const VirtualRows = memo(function VirtualRows({
  ids,
  scrollElement,
  estimateSize,
  gap,
  Row,
  dragged,
  handleFocused,
  focusChanged,
}: Omit<SortableVirtualListProps, 'onMove' | 'gap'> & {
  gap: number;
  dragged: number | null;
  handleFocused: boolean;
  focusChanged: (focused: boolean) => void;
}) {
  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = defaultRangeExtractor(range);
      if (dragged === null || dragged >= range.count || shown.includes(dragged)) return shown;
      return [...shown, dragged].sort((a, b) => a - b);
    },
    [dragged],
  );
  const { getItemKey, estimate, observeRect, measure } = useStableOptions(ids, estimateSize);
  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scrollElement.current,
    estimateSize: estimate,
    getItemKey,
    gap,
    overscan: OVERSCAN_ROWS,
    rangeExtractor,
    // Until the view is measured: a list that has its ids at once draws its first rows in the first pass.
    initialRect: { width: 0, height: UNMEASURED_VIEW_HEIGHT },
    observeElementRect: observeRect,
    measureElement: measure,
  });
  const items = virtualizer.getVirtualItems();
  const sortedIds = useSortedWindow(ids, items, dragged);
  return (
    <SortableContext items={sortedIds} strategy={verticalListSortingStrategy}>
      <div style={{ position: 'relative', width: '100%', height: virtualizer.getTotalSize() }}>
        {items.map((item) => (
          <SortableItem
            key={item.key}
            id={ids[item.index]}
            index={item.index}
            start={item.start}
            Row={Row}
            measure={virtualizer.measureElement}
            sorting={dragged !== null || handleFocused}
            focusChanged={focusChanged}
          />
        ))}
      </div>
    </SortableContext>
  );
});

// Drawn again only when its own props change: a page that opens a dialog over its list does not draw the
// list (and its drag context) again.
export const SortableVirtualList = memo(function SortableVirtualList({ ids, scrollElement, estimateSize, gap = 0, Row, onMove }: SortableVirtualListProps) {
  const [dragged, setDragged] = useState<number | null>(null);
  const [handleFocused, focusChanged] = useState(false);
  const sensors = useSensors(useSensor(PointerSensor), useSensor(KeyboardSensor, keyboardOptions));
  const started = useCallback(({ active }: DragStartEvent) => setDragged(ids.indexOf(String(active.id))), [ids]);
  const ended = useCallback(
    ({ active, over }: DragEndEvent) => {
      setDragged(null);
      const move = reorderMove(ids, String(active.id), over ? String(over.id) : null);
      if (move) onMove(move[0], move[1]);
    },
    [ids, onMove],
  );
  const cancelled = useCallback(() => setDragged(null), []);

  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCenter}
      modifiers={dragModifiers}
      onDragStart={started}
      onDragEnd={ended}
      onDragCancel={cancelled}
    >
      <VirtualRows
        ids={ids}
        scrollElement={scrollElement}
        estimateSize={estimateSize}
        gap={gap}
        Row={Row}
        dragged={dragged}
        handleFocused={handleFocused}
        focusChanged={focusChanged}
      />
    </DndContext>
  );
});
