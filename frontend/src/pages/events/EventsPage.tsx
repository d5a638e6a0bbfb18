// The Events page: the current profile's triggers in order, each editable in place, with drag sorting, a
// reset of every trigger's state and a button that creates a trigger from a new filter.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Box, Button, IconButton, Paper, Tooltip } from '@mui/material';
import AddIcon from '@mui/icons-material/Add';
import RestartAltIcon from '@mui/icons-material/RestartAlt';
import { arrayMove } from '@dnd-kit/sortable';
import { PagePanel } from '../../components/PagePanel';
import { flatBar } from '../../components/plainStyles';
import { SortableVirtualList } from '../../components/SortableVirtualList';
import { emit, subscribe } from '../../ipc/channel';
import { ReceivedTriggers, TriggerRow } from './TriggerRow';
import type { Trigger } from './triggerFilter';
import { TriggerEditorDialog } from './TriggerEditorDialog';
import { useHeldTriggers } from './triggerCache';

const asIds = (payload: unknown): string[] =>
  Array.isArray(payload) ? payload.filter((id): id is string => typeof id === 'string') : [];

export { reorderMove } from '../../components/SortableVirtualList';

// A row's height with one line, before it is measured (px).
const ROW_HEIGHT = 72;

const emptyList: string[] = [];

export default function EventsPage() {
  const held = useHeldTriggers();
  // What the window's cache holds is shown at once; the page's own answers follow.
  const [ids, setIds] = useState<string[] | null>(() => (held.order() as string[] | null) ?? null);
  const [creating, setCreating] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const rememberedLength = useRef<number | null>(null);
  const [received] = useState(() => new Map<string, Trigger>());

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

  const idsRef = useRef(ids);
  idsRef.current = ids;
  const onMove = useCallback((from: number, to: number) => {
    if (!idsRef.current) return;
    setIds(arrayMove(idsRef.current, from, to));
    emit('triggers::reorder::post', [from, to]);
  }, []);

  const shown = ids ?? emptyList;
  return (
    <PagePanel data-page="events" sx={{ flexDirection: 'column', userSelect: 'none' }}>
      <Box ref={listRef} data-testid="trigger-list" sx={{ flex: 1, overflowY: 'auto', overflowX: 'hidden', py: 1 }}>
        <ReceivedTriggers.Provider value={received}>
          <SortableVirtualList ids={shown} scrollElement={listRef} estimateSize={ROW_HEIGHT} Row={TriggerRow} onMove={onMove} />
        </ReceivedTriggers.Provider>
      </Box>
      <Paper elevation={3} sx={{ ...flatBar('Top'), position: 'sticky', bottom: 0, p: 2, display: 'grid', gridTemplateColumns: '1fr 1fr 1fr', alignItems: 'center' }}>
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
