// The Actions page: the current profile's actions, created, run, renamed, decorated, duplicated, deleted
// and reordered here, the action editor, the stop button, the integration log and the secondary window.
// It holds no action data of its own: the list and every action come from the back end's store.
import { memo, useCallback, useMemo, useRef, useState } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle, Divider, IconButton, Paper, Stack, Tooltip } from '@mui/material';
import AddIcon from '@mui/icons-material/Add';
import StopIcon from '@mui/icons-material/Stop';
import LayersIcon from '@mui/icons-material/Layers';
import TerminalIcon from '@mui/icons-material/Terminal';
import { PagePanel } from '../../components/PagePanel';
import { flatBar } from '../../components/plainStyles';
import { SortableVirtualList } from '../../components/SortableVirtualList';
import { emit } from '../../ipc/channel';
import { orDefault, useSyncedValue, useUpdateEffect } from '../../ipc/bindings';
import { writeClipboardText } from '../../lib/clipboard';
import type { Action } from '../../lib/records';
import { ACTION_ROW_HEIGHT, ActionRow, ActionRowContext, actionRowStyles, putAction, type RowContext, type RowHandlers } from './ActionRow';
import { useActionMenu } from './actionMenu';
import { ActionEditor, type EditedAction } from './editor/ActionEditor';
import { newInstruction } from './editor/instructions';
import { NodeStore, NodeStoreContext } from './editor/nodeStore';
import { LogView, useLogLines } from './LogView';
import { useHeldActions } from '../../shell/actionCaches';

const asIdList = (payload: unknown): string[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of action ids');
  return payload.filter((id): id is string => typeof id === 'string');
};

export const moved = <T,>(list: readonly T[], from: number, to: number): T[] => {
  const next = [...list];
  next.splice(to, 0, ...next.splice(from, 1));
  return next;
};

const pageStyles = { flexDirection: 'column', userSelect: 'none' } as const;
const listBoxStyles = [{ flex: '1 1 auto', overflowY: 'auto', p: 1 }, actionRowStyles] as const;

interface OpenEditor {
  action: EditedAction;
  save: (action: EditedAction) => void;
}

// After the first list, a list whose last id changed scrolls the box to its end (a new action comes into view).
function useFollowEnd(order: string[], box: React.RefObject<HTMLDivElement | null>) {
  const recorded = useRef<{ first: boolean; last?: string }>({ first: true });
  useUpdateEffect(() => {
    const last = order.at(-1);
    if (recorded.current.first) {
      recorded.current = { first: false, last };
      return;
    }
    const before = recorded.current.last;
    recorded.current.last = last;
    // The list's height already counts the new row (drawn after this commit), so the end is known now.
    if (last !== undefined && before !== undefined && last !== before) box.current?.scrollTo({ top: box.current.scrollHeight });
  }, [order, box]);
}

// The bar under the list: stop, add, the secondary window and the log. Drawn again only when what it
// shows changes, not with every list or log line the page receives.
const ActionsBar = memo(function ActionsBar({ executing, onAdd, onLog }: { executing: boolean; onAdd: () => void; onLog: () => void }) {
  return (
    <Paper elevation={4} square sx={flatBar()}>
      <Divider />
      <Stack direction="row" sx={{ px: 2, py: 1, alignItems: 'center' }}>
        <Box sx={{ flex: 1, display: 'flex', justifyContent: 'flex-end' }}>
          <Tooltip title="cancelar todas as acoes em execucao">
            <span>
              <IconButton aria-label="stop" color="error" disabled={!executing} onClick={() => emit('executor::cancel-all::post')}>
                <StopIcon />
              </IconButton>
            </span>
          </Tooltip>
        </Box>
        <Box sx={{ flex: 1, display: 'flex', justifyContent: 'center' }}>
          <Button variant="contained" aria-label="add" onClick={onAdd}>
            <AddIcon />
          </Button>
        </Box>
        <Box sx={{ flex: 1, display: 'flex', justifyContent: 'flex-start' }}>
          <Tooltip title="abrir a janela secundaria de actions">
            <IconButton aria-label="secondary window" onClick={() => emit('actions::window::post')}>
              <LayersIcon />
            </IconButton>
          </Tooltip>
          <Tooltip title="abrir terminal de log">
            <IconButton aria-label="log" onClick={onLog}>
              <TerminalIcon />
            </IconButton>
          </Tooltip>
        </Box>
      </Stack>
    </Paper>
  );
});

export default function ActionsPage() {
  const [store] = useState(() => new NodeStore());
  const { open: openActionMenu, menu } = useActionMenu();
  store.openActionMenu = openActionMenu;

  // In the main window the shell's cache has the list and the actions already: shown until the page's own
  // answers arrive, so the first rows need no round trip.
  const held = useHeldActions();
  const [order, setOrder] = useSyncedValue<string[]>('actions::action-list', held.order() as string[], asIdList);
  const [executing] = useSyncedValue<boolean>('executor::executing', false, orDefault(false));
  const lines = useLogLines();
  const [editor, setEditor] = useState<OpenEditor | null>(null);
  const [deleting, setDeleting] = useState<Action | null>(null);
  const [logOpen, setLogOpen] = useState(false);
  const listBox = useRef<HTMLDivElement>(null);
  useFollowEnd(order, listBox);

  const handlers = useMemo<RowHandlers>(
    () => ({
      edit: (action, latest) =>
        setEditor({ action, save: (edited) => putAction({ ...(latest() ?? action), instruction: edited.instruction }) }),
      menu: (action, anchor) =>
        store
          .openActionMenu(anchor)
          .then((choice) => {
            if (choice === 'copy') return writeClipboardText(JSON.stringify(action.instruction, null, 4));
            if (choice === 'duplicate') return emit('actions::action::duplicate::post', action.id);
            if (choice === 'delete') return setDeleting(action);
            return writeClipboardText(action.id);
          })
          .catch(() => undefined),
    }),
    [store],
  );

  const [received] = useState(() => new Map<string, Action>());
  const rows = useMemo<RowContext>(() => ({ handlers, received, held: held.record, watch: held.watch }), [handlers, received, held]);

  const orderRef = useRef(order);
  orderRef.current = order;
  const dropped = useCallback(
    (from: number, to: number) => {
      setOrder(moved(orderRef.current, from, to));
      emit('actions::reorder::post', [from, to]);
    },
    [setOrder],
  );

  const addAction = useCallback(
    () =>
      setEditor({
        action: { name: 'New Action', instruction: newInstruction('Container') },
        save: (edited) => emit('actions::create::post', edited.instruction),
      }),
    [],
  );
  const openLog = useCallback(() => setLogOpen(true), []);

  return (
    <NodeStoreContext.Provider value={store}>
      <PagePanel data-page="actions" id="actions" sx={pageStyles}>
        <Box ref={listBox} data-testid="action-list" sx={listBoxStyles}>
          <ActionRowContext.Provider value={rows}>
            <SortableVirtualList ids={order} scrollElement={listBox} estimateSize={ACTION_ROW_HEIGHT} gap={8} Row={ActionRow} onMove={dropped} />
          </ActionRowContext.Provider>
        </Box>
        <ActionsBar executing={executing === true} onAdd={addAction} onLog={openLog} />
        {menu}
        {editor && <ActionEditor action={editor.action} onSave={editor.save} onClose={() => setEditor(null)} />}
        <Dialog open={deleting !== null} fullWidth onClose={() => setDeleting(null)}>
          <DialogTitle>Delete Action</DialogTitle>
          <DialogContent>
            <DialogContentText sx={{ overflowWrap: 'anywhere' }}>{`Are you sure you want to delete ${deleting?.name ?? ''} action?`}</DialogContentText>
          </DialogContent>
          <DialogActions>
            <Button onClick={() => setDeleting(null)}>Cancel</Button>
            <Button
              onClick={() => {
                if (deleting) emit('actions::action::delete', deleting.id);
                setDeleting(null);
              }}
            >
              Ok
            </Button>
          </DialogActions>
        </Dialog>
        <LogView open={logOpen} lines={lines} onClose={() => setLogOpen(false)} />
      </PagePanel>
    </NodeStoreContext.Provider>
  );
}
