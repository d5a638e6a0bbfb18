// The Widgets page: the current screen's widgets as a list on the left and on the editor canvas on the
// right. Every change is an event to the back end; the page shows the result when the back end publishes it.
import { useCallback, useMemo, useRef } from 'react';
import { emit } from '../../ipc/channel';
import { useSyncedValue } from '../../ipc/bindings';
import { PagePanel } from '../../components/PagePanel';
import type { Widget } from '../../lib/records';
import { useCreateWidgetDialog, type CreatedWidget } from './CreateWidgetDialog';
import { EditorCanvas } from './EditorCanvas';
import { useGrowingCount } from './growingCount';
import { useEditWidgetDialog } from './EditWidgetDialog';
import { editedFields } from './widgetChanges';
import { useWidgetMenu } from './WidgetContextMenu';
import { WidgetListPanel } from './WidgetListPanel';
import { asIdList, asNumberList, useWidgetRecords, useWidgetSender, WidgetsPageProvider, type WidgetsPageApi } from './widgetRecords';

const asScreen = (payload: unknown): number => {
  if (payload === null || payload === undefined) return 0;
  if (typeof payload !== 'number' || !Number.isInteger(payload) || payload < 0) throw new Error('not a screen number');
  return payload;
};

const asSelection = (payload: unknown): string | null => (typeof payload === 'string' ? payload : null);

// A long list's rows and boxes drawn in steps: most of a screenful at once, then this many a frame (a window
// that draws in software takes some 30-50 ms for ten).
const ROWS_AT_ONCE = 10;
const ROWS_PER_FRAME = 10;

export default function WidgetsPage() {
  const [ids] = useSyncedValue<string[]>('widgets::widget-list', [], asIdList);
  const [selected] = useSyncedValue<string | null>('screen::selected-widget', null, asSelection);
  const [screen, setScreen] = useSyncedValue<number>('widgets::screen', 0, asScreen);
  const [online] = useSyncedValue<number[]>('screen::online-list', [], asNumberList);
  const sender = useWidgetSender();
  const records = useWidgetRecords(ids, sender.changes);
  // Counted over the widgets whose records came: a row or box without one draws nothing yet.
  const drawn = useGrowingCount(records.size, ROWS_AT_ONCE, ROWS_PER_FRAME);
  const [menu, openMenu] = useWidgetMenu();
  const [editDialog, openEditDialog] = useEditWidgetDialog();

  const create = useCallback(({ type, data }: CreatedWidget) => emit('widgets::widget::post', [type, data ?? null]), []);
  const [createDialog, openCreate] = useCreateWidgetDialog(create);

  // Save and Apply send only what the dialog changed since it last sent, on the latest record: a drag made
  // on the canvas meanwhile stays.
  const recordsRef = useRef(records);
  recordsRef.current = records;
  const openEdit = useCallback(
    (record: Widget) => {
      let lastSent = record;
      openEditDialog(record, (edited) => {
        sender.change(recordsRef.current.get(record.id) ?? record, editedFields(lastSent, edited));
        lastSent = edited;
      });
    },
    [openEditDialog, sender],
  );

  const api: WidgetsPageApi = useMemo(
    () => ({ records, selected, change: sender.change, moveTo: sender.moveTo, openMenu, openEdit }),
    [records, selected, sender, openMenu, openEdit],
  );

  return (
    <WidgetsPageProvider value={api}>
      <PagePanel data-page="widgets" sx={{ flexDirection: 'row', userSelect: 'none' }}>
        <WidgetListPanel ids={ids} drawn={drawn} screen={screen} onScreen={setScreen} online={online} onAdd={openCreate}>
          {createDialog}
          {editDialog}
        </WidgetListPanel>
        <EditorCanvas ids={ids} drawn={drawn} screen={screen} />
        {menu}
      </PagePanel>
    </WidgetsPageProvider>
  );
}
