// One action of the list: run, edit, menu, icon, name and drag handle. It shows nothing until its action
// arrives; every change goes out as the whole action built from the latest one received. A row is drawn only
// while it is in view: the page keeps the last action each row received, so a row scrolled back into view
// shows it at once while it asks again.
import { createContext, memo, useContext, useEffect, useRef, useState } from 'react';
import { Box, IconButton, Paper } from '@mui/material';
import PlayArrowIcon from '@mui/icons-material/PlayArrow';
import EditIcon from '@mui/icons-material/Edit';
import MoreVertIcon from '@mui/icons-material/MoreVert';
import DragIndicatorIcon from '@mui/icons-material/DragIndicator';
import { emit } from '../../ipc/channel';
import { useEventValue } from '../../ipc/bindings';
import { AssetPicker } from '../../components/AssetPicker';
import { DiscreetTextField } from '../../components/DiscreetTextField';
import type { SortableRowProps } from '../../components/SortableVirtualList';
import type { Action, AssetRef } from '../../lib/records';

export interface RowHandlers {
  // `latest` gives the row's latest action when the editor saves, so a rename made meanwhile stays.
  edit: (action: Action, latest: () => Action | null) => void;
  menu: (action: Action, anchor: Element) => void;
}

export const putAction = (action: Action) => emit('actions::action::put', action);

// What the page gives its rows: the handlers (stable for the page's life), the last action of each id
// and, before a row's first answer, the action the main window's cache holds.
export interface RowContext {
  handlers: RowHandlers;
  received: Map<string, Action>;
  held: (id: string) => Action | undefined;
}
export const ActionRowContext = createContext<RowContext>({
  handlers: { edit: () => undefined, menu: () => undefined },
  received: new Map(),
  held: () => undefined,
});

export const ActionRow = memo(function ActionRow({ id, handle }: SortableRowProps) {
  const { handlers, received, held } = useContext(ActionRowContext);
  const action = useEventValue<Action>(`actions::${id}::action`, received.get(id) ?? held(id) ?? null, () =>
    emit('actions::action::req', id),
  );
  const [hovered, setHovered] = useState(false);
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => {
    if (action) received.set(id, action);
  }, [received, id, action]);

  if (!action) return <Box data-action={id} />;

  const change = (fields: Partial<Action>) => latest.current && putAction({ ...latest.current, ...fields });
  return (
    <Box data-action={id}>
      <Paper
        elevation={3}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1, py: 0.5, minHeight: 52 }}
      >
        <IconButton aria-label="run" onClick={() => emit('actions::simulate', id)}>
          <PlayArrowIcon />
        </IconButton>
        <IconButton aria-label="edit" onClick={() => handlers.edit(action, () => latest.current)}>
          <EditIcon />
        </IconButton>
        <IconButton aria-label="menu" onClick={(e) => handlers.menu(action, e.currentTarget)}>
          <MoreVertIcon />
        </IconButton>
        {(hovered || (action.icon !== null && action.icon !== undefined)) && (
          <AssetPicker
            variant="image"
            title="Selecione uma imagem"
            sx={{ width: 40, height: 40 }}
            asset={(action.icon ?? null) as AssetRef | null}
            onSelect={(icon) => change({ icon })}
          />
        )}
        <Box sx={{ flex: '1 1 auto', minWidth: 0 }}>
          <DiscreetTextField value={action.name} onChange={(name) => change({ name })} />
        </Box>
        <Box {...handle.attributes} {...handle.listeners} aria-label="drag" sx={{ display: 'flex', cursor: 'grab', touchAction: 'none' }}>
          <DragIndicatorIcon />
        </Box>
      </Paper>
    </Box>
  );
});
