// What the Widgets page shares between its list and its canvas: the records of the current screen's widgets
// (one listener per id, asked again whenever the list changes), the way to send a change, and the openers of
// the context menu and the edit dialog.
import { createContext, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { emit, invoke, subscribe } from '../../ipc/channel';
import type { Widget } from '../../lib/records';
import { WidgetChanges, type FieldChange } from './widgetChanges';

export const OVERLAY_PAGE_URL = 'http://localhost:8102/widgets/index.html';
export const SCREEN_NUMBERS = [0, 1, 2, 3, 4, 5, 6, 7] as const;

export function isWidget(value: unknown, id?: string): value is Widget {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return typeof record.id === 'string' && (id === undefined || record.id === id) && typeof record.type === 'string';
}

export const asIdList = (payload: unknown): string[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of widget ids');
  return payload.filter((id): id is string => typeof id === 'string');
};

export const asNumberList = (payload: unknown): number[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of screen numbers');
  return payload.filter((n): n is number => typeof n === 'number');
};

export function useWidgetRecords(ids: readonly string[], changes: WidgetChanges): ReadonlyMap<string, Widget> {
  const [records, setRecords] = useState<ReadonlyMap<string, Widget>>(new Map());
  // The list is published again after every bounds update: only a different list subscribes anew.
  const key = ids.join('\n');
  useEffect(() => {
    const list = key === '' ? [] : key.split('\n');
    const kept = new Set(list);
    setRecords((current) => {
      for (const id of current.keys()) if (!kept.has(id)) changes.forget(id);
      return new Map([...current].filter(([id]) => kept.has(id)));
    });
    const stops = list.map((id) =>
      subscribe(
        [
          [
            `c::widgets::widget::${id}::post`,
            (e) => {
              if (!isWidget(e.payload, id)) return;
              const record = e.payload;
              changes.received(record);
              setRecords((current) => new Map(current).set(id, record));
            },
          ],
        ],
        () => emit('s::widgets::widget::get', id),
      ),
    );
    return () => stops.forEach((stop) => stop());
  }, [key, changes]);
  return records;
}

export interface MenuPosition {
  x: number;
  y: number;
}

export type MenuChoice =
  | { type: 'delete' }
  | { type: 'edit' }
  | { type: 'rename' }
  | { type: 'reset_pos' }
  | { type: 'duplicate' }
  | { type: 'move'; data: number };

export interface WidgetsPageApi {
  records: ReadonlyMap<string, Widget>;
  selected: string | null;
  // Sends the record with `fieldChanges` applied on the latest publication and every change not yet seen.
  change(record: Widget, fieldChanges: readonly FieldChange[]): void;
  // A step of a canvas gesture: the back end takes the transform alone.
  moveTo(id: string, transform: string): void;
  openMenu(position: MenuPosition): Promise<MenuChoice>;
  openEdit(record: Widget): void;
}

const WidgetsPageContext = createContext<WidgetsPageApi | null>(null);
export const WidgetsPageProvider = WidgetsPageContext.Provider;

export function useWidgetsPage(): WidgetsPageApi {
  const api = useContext(WidgetsPageContext);
  if (!api) throw new Error('useWidgetsPage outside the Widgets page');
  return api;
}

// The page's sending half; the records and openers are joined in by the page.
export function useWidgetSender() {
  const changesRef = useRef<WidgetChanges | null>(null);
  changesRef.current ??= new WidgetChanges();
  const changes = changesRef.current;
  return useMemo(
    () => ({
      changes,
      change(record: Widget, fieldChanges: readonly FieldChange[]) {
        emit('widgets::widget::put', changes.compose(record, fieldChanges));
      },
      moveTo(id: string, transform: string) {
        const step: FieldChange = { path: ['bounds', 'transform'], value: transform };
        changes.note(id, [step]);
        // Not awaited: a refused update leaves the widget where the back end last published it.
        invoke('widgets_widget_update_bounds', { id, updates: { transform } }).catch((error: unknown) => {
          changes.withdraw(id, step);
          console.warn('widgets_widget_update_bounds:', error);
        });
      },
    }),
    [changes],
  );
}
