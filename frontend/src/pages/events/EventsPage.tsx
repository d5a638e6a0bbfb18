// The Events page: the current profile's triggers in order, each editable in place, with drag sorting, a
// reset of every trigger's state and a button that creates a trigger from a new filter.
import { useEffect, useRef, useState } from 'react';
import { Box, Button, IconButton, List, Paper, Tooltip } from '@mui/material';
import AddIcon from '@mui/icons-material/Add';
import RestartAltIcon from '@mui/icons-material/RestartAlt';
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, arrayMove, sortableKeyboardCoordinates, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { restrictToParentElement, restrictToVerticalAxis } from '@dnd-kit/modifiers';
import { PagePanel } from '../../components/PagePanel';
import { emit, subscribe } from '../../ipc/channel';
import { TriggerRow } from './TriggerRow';
import { TriggerEditorDialog } from './TriggerEditorDialog';

const asIds = (payload: unknown): string[] =>
  Array.isArray(payload) ? payload.filter((id): id is string => typeof id === 'string') : [];

// [from, to] for a drag of `active` that ended over `over`; null when it changes nothing.
export function reorderMove(ids: readonly string[], active: string, over: string | null | undefined): [number, number] | null {
  if (over === null || over === undefined || over === active) return null;
  const from = ids.indexOf(active);
  const to = ids.indexOf(over);
  return from < 0 || to < 0 ? null : [from, to];
}

export default function EventsPage() {
  const [ids, setIds] = useState<string[] | null>(null);
  const [creating, setCreating] = useState(false);
  const listRef = useRef<HTMLUListElement>(null);
  const rememberedLength = useRef<number | null>(null);
  const sensors = useSensors(useSensor(PointerSensor), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));

  useEffect(
    () => subscribe([['triggers::trigger-list::post', (e) => setIds(asIds(e.payload))]], () => emit('triggers::trigger-list::req')),
    [],
  );

  // A trigger the back end appended comes into view; the first list shown is never scrolled.
  useEffect(() => {
    if (ids === null) return;
    const length = ids.length;
    const timer = setTimeout(() => {
      const remembered = rememberedLength.current;
      if (remembered !== null && remembered > 0 && remembered < length && listRef.current) {
        listRef.current.scrollTop = listRef.current.scrollHeight;
      }
      rememberedLength.current = length;
    }, 100);
    return () => clearTimeout(timer);
  }, [ids]);

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!ids) return;
    const move = reorderMove(ids, String(active.id), over ? String(over.id) : null);
    if (!move) return;
    setIds(arrayMove(ids, move[0], move[1]));
    emit('triggers::reorder::post', move);
  };

  const shown = ids ?? [];
  return (
    <PagePanel data-page="events" sx={{ flexDirection: 'column', userSelect: 'none' }}>
      <List ref={listRef} sx={{ flex: 1, overflowY: 'auto', overflowX: 'hidden' }}>
        <DndContext sensors={sensors} collisionDetection={closestCenter} modifiers={[restrictToVerticalAxis, restrictToParentElement]} onDragEnd={onDragEnd}>
          <SortableContext items={shown} strategy={verticalListSortingStrategy}>
            {shown.map((id) => (
              <TriggerRow key={id} id={id} />
            ))}
          </SortableContext>
        </DndContext>
      </List>
      <Paper elevation={3} sx={{ position: 'sticky', bottom: 0, p: 2, display: 'grid', gridTemplateColumns: '1fr 1fr 1fr', alignItems: 'center' }}>
        <Box sx={{ display: 'flex', justifyContent: 'flex-end' }}>
          <Tooltip title="resetar as metas e os eventos e tudo que ja foi ativado">
            <IconButton color="error" aria-label="reset" onClick={() => emit('triggers::clear-triggers::post')}>
              <RestartAltIcon />
            </IconButton>
          </Tooltip>
        </Box>
        <Box sx={{ display: 'flex', justifyContent: 'center' }}>
          <Button variant="contained" aria-label="new trigger" onClick={() => setCreating(true)}>
            <AddIcon />
          </Button>
        </Box>
        <Box />
      </Paper>
      {creating && (
        <TriggerEditorDialog filter={{}} onClose={() => setCreating(false)} onSave={(filter) => emit('triggers::create::post', filter)} />
      )}
    </PagePanel>
  );
}
