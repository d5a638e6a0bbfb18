// The Profiles page: the profiles in their stored order (choose, rename, describe, duplicate, delete,
// merge, reorder by dragging, export), the integrations' offered profiles, and import from a file.
import { useRef, useState } from 'react';
import { Box, Button, IconButton, Paper, Stack, Tooltip } from '@mui/material';
import AddIcon from '@mui/icons-material/Add';
import FileOpenIcon from '@mui/icons-material/FileOpen';
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { restrictToParentElement, restrictToVerticalAxis } from '@dnd-kit/modifiers';
import { PagePanel } from '../../components/PagePanel';
import { emit } from '../../ipc/channel';
import { useEventValue, useSyncedValue, useUpdateEffect } from '../../ipc/bindings';
import { ImportPanel } from './ImportPanel';
import { ProfileRow } from './ProfileRow';
import { asCurrent, asIdList, dropMove, readOffer } from './profileList';

// After a change of the list, how long the new rows get to be drawn before the list scrolls to them.
const scrollDelayMs = 100;

function useScrollToNewProfiles(list: readonly string[]) {
  const area = useRef<HTMLDivElement>(null);
  const previousLength = useRef<number | null>(null);
  useUpdateEffect(() => {
    const timer = setTimeout(() => {
      const previous = previousLength.current;
      if (previous !== null && list.length > previous && area.current) area.current.scrollTop = area.current.scrollHeight;
      previousLength.current = list.length;
    }, scrollDelayMs);
    return () => clearTimeout(timer);
  }, [list]);
  return area;
}

export default function ProfilesPage() {
  const [list] = useSyncedValue<string[]>('profiles::profile-list', [], asIdList);
  const [current, setCurrent] = useSyncedValue<string | null>('profiles::current', null, asCurrent);
  const offer = readOffer(useEventValue('integrations::profile-list', []));
  const [expanded, setExpanded] = useState(false);
  // A drop shows its order at once; the back end's next list replaces it.
  const [dropped, setDropped] = useState<{ basis: string[]; order: string[] } | null>(null);
  const shown = dropped !== null && dropped.basis === list ? dropped.order : list;
  const area = useScrollToNewProfiles(list);
  const sensors = useSensors(useSensor(PointerSensor), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const move = dropMove(shown, String(active.id), over ? String(over.id) : null);
    if (!move) return;
    setDropped({ basis: list, order: move.list });
    emit('profiles::reorder::post', [move.from, move.to]);
  };

  return (
    <PagePanel data-page="profiles" sx={{ flexDirection: 'column', userSelect: 'none' }}>
      <Box ref={area} sx={{ flex: '1 1', minHeight: 0, overflowY: 'auto', p: 1 }} data-testid="profile-list">
        <DndContext sensors={sensors} collisionDetection={closestCenter} modifiers={[restrictToVerticalAxis, restrictToParentElement]} onDragEnd={onDragEnd}>
          <SortableContext items={shown} strategy={verticalListSortingStrategy}>
            <Stack spacing={1}>
              {shown.map((id) => (
                <ProfileRow key={id} id={id} current={id === current} profiles={shown} onChoose={setCurrent} />
              ))}
            </Stack>
          </SortableContext>
        </DndContext>
      </Box>
      <ImportPanel offer={offer} expanded={expanded} onToggle={() => setExpanded((open) => !open)} />
      <Paper square elevation={4} sx={{ flex: '0 0 auto', display: 'grid', gridTemplateColumns: '1fr 1fr 1fr', alignItems: 'center', p: 1 }}>
        <Box sx={{ display: 'flex', justifyContent: 'flex-end' }}>
          <Tooltip title="importar um perfil do arquivos locais">
            <IconButton aria-label="importar um perfil do arquivos locais" onClick={() => emit('profiles::import-gui::post')}>
              <FileOpenIcon />
            </IconButton>
          </Tooltip>
        </Box>
        <Box sx={{ display: 'flex', justifyContent: 'center' }}>
          <Button variant="contained" aria-label="new profile" onClick={() => emit('profiles::create::req')}>
            <AddIcon />
          </Button>
        </Box>
        <Box />
      </Paper>
    </PagePanel>
  );
}
