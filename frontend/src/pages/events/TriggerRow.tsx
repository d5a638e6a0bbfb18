// One trigger of the list: simulate, menu, what it fires on, its actions, its active switch and the drag
// handle; a goal trigger adds its progress. Every change goes out as the whole trigger, built from the one
// the back end published last, so a change it has already applied is never overwritten. A row is drawn only
// while it is in view: the page keeps the last trigger each row received, so a row scrolled back into view
// shows it at once while it asks again.
import { createContext, memo, useContext, useEffect, useRef, useState } from 'react';
import { Box, IconButton, ListItem, Paper, Switch, Tooltip, Typography } from '@mui/material';
import PlayArrowIcon from '@mui/icons-material/PlayArrow';
import MoreVertIcon from '@mui/icons-material/MoreVert';
import DragIndicatorIcon from '@mui/icons-material/DragIndicator';
import { emit } from '../../ipc/channel';
import { useSyncedValue } from '../../ipc/bindings';
import { ActionSelector } from '../../components/ActionSelector';
import { EventDisplayer } from '../../components/EventDisplayer';
import { OneLine } from '../../components/OneLine';
import { useEventMenu } from '../../shell/eventMenu';
import type { SortableRowProps } from '../../components/SortableVirtualList';
import { TriggerEditorDialog } from './TriggerEditorDialog';
import { GoalProgressBar } from './GoalProgressBar';
import { amountText, type Filter, type Trigger } from './triggerFilter';

// The last trigger of each id that a row received, kept by the page.
export const ReceivedTriggers = createContext(new Map<string, Trigger>());

export const TriggerRow = memo(function TriggerRow({ id, handle }: SortableRowProps) {
  const received = useContext(ReceivedTriggers);
  const [trigger] = useSyncedValue<Trigger | null>(`triggers::trigger(${id})`, received.get(id) ?? null);
  const latest = useRef(trigger);
  latest.current = trigger;
  useEffect(() => {
    if (trigger) received.set(id, trigger);
  }, [received, id, trigger]);
  const [editing, setEditing] = useState<Filter | null>(null);
  const openEventMenu = useEventMenu();

  const send = (change: (current: Trigger) => Trigger) => {
    if (latest.current) emit('triggers::trigger::post', change(latest.current));
  };

  if (!trigger) return null;
  const filter: Filter = trigger.filter ?? {};
  const targets = Array.isArray(trigger.target) ? trigger.target : [];
  const amount = amountText(filter);

  return (
    <ListItem component="div" data-trigger={id}>
      <Paper sx={{ width: '100%' }}>
        <Box sx={{ display: 'flex', flexWrap: 'nowrap', alignItems: 'center', p: 1 }}>
          {/* At least 220px, and the free width of the row too: a comment is cut only where the row is full. */}
          <Box sx={{ flex: '1 0 220px', minWidth: 220, display: 'flex', alignItems: 'center', gap: 0.5 }}>
            <IconButton aria-label="simulate" onClick={() => targets.forEach((target) => emit('actions::simulate', target))}>
              <PlayArrowIcon />
            </IconButton>
            <IconButton
              aria-label="menu"
              onClick={(e) =>
                openEventMenu(e.currentTarget).then(
                  (choice) => (choice === 'edit' ? setEditing(latest.current?.filter ?? {}) : emit('triggers::trigger::delete', id)),
                  () => undefined,
                )
              }
            >
              <MoreVertIcon />
            </IconButton>
            <EventDisplayer type={String(filter.type ?? '')} data={filter} />
            {typeof filter.comment === 'string' && <OneLine text={filter.comment} />}
            {amount !== null && <Typography noWrap>{amount}</Typography>}
          </Box>
          <ActionSelector value={targets} onChange={(target) => send((t) => ({ ...t, target }))} sx={{ width: 220 }} />
          <Tooltip title="Event Active Status" enterDelay={1500}>
            <Switch checked={trigger.active === true} onChange={(e) => send((t) => ({ ...t, active: e.target.checked }))} />
          </Tooltip>
          <IconButton aria-label="move" {...handle.attributes} {...handle.listeners} sx={{ cursor: 'grab', touchAction: 'none' }}>
            <DragIndicatorIcon />
          </IconButton>
        </Box>
        {filter.goal === true && (
          <Box sx={{ p: 1 }}>
            <GoalProgressBar id={id} filter={filter} />
          </Box>
        )}
      </Paper>
      {editing && (
        <TriggerEditorDialog filter={editing} onClose={() => setEditing(null)} onSave={(saved) => send((t) => ({ ...t, filter: saved }))} />
      )}
    </ListItem>
  );
});
