// The dialog in which the instruction tree of one action is built: the tree on the left, the selected
// node's execution configuration on the right. "Save" folds the store back into the nested instruction.
import { useEffect, useRef, useState } from 'react';
import { Alert, Box, Button, Dialog, DialogActions, DialogContent, DialogTitle } from '@mui/material';
import { invoke } from '../../../ipc/channel';
import { useEditorDialogProps } from '../../../components/editorDialog';
import { useFieldValidity } from '../../../components/fieldValidity';
import type { Action } from '../../../lib/records';
import { ExecutionPanel } from './ExecutionPanel';
import { asInstruction, isContainer, newInstruction, type Instruction } from './instructions';
import { rootId, useNodeStore, type NodeStore } from './nodeStore';
import { NodeView } from './TreeNodeView';

export interface EditedAction {
  name: string;
  instruction: unknown;
  id?: string;
  [key: string]: unknown;
}

export interface ActionEditorProps {
  action: EditedAction;
  onSave: (action: Action | EditedAction) => void;
  onClose: () => void;
}

export const unreadableText = 'Esta ação não pode ser salva: os elementos marcados não puderam ser lidos.';

const readable = (instruction: Instruction) =>
  invoke('try_parse_instruction', { object: instruction }).then(
    () => true,
    () => false,
  );

// The steps (and empty containers) the back end cannot read, each checked on its own.
async function unreadableNodes(store: NodeStore, id: string): Promise<string[]> {
  const node = store.getNode(id);
  if (!node) return [];
  if (isContainer(node) && node.i.c.instructions.length > 0) {
    const below = await Promise.all((node.i.c.instructions as string[]).map((child) => unreadableNodes(store, child)));
    const flat = below.flat();
    if (flat.length > 0) return flat;
  }
  return (await readable(store.compileTree(id))) ? [] : [id];
}

export function ActionEditor({ action, onSave, onClose }: ActionEditorProps) {
  const store = useNodeStore();
  const [ready, setReady] = useState(false);
  const [unreadable, setUnreadable] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const { anyInvalid, Scope } = useFieldValidity();
  // Cleared by Cancel, the backdrop, Escape or the editor going away: a check still under way then saves nothing.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  const close = () => {
    open.current = false;
    onClose();
  };

  useEffect(() => {
    store.populateTree(asInstruction(action.instruction) ?? newInstruction('Container'));
    setReady(true);
  }, [store, action]);

  // The back end drops an action it cannot read; check first, and point at what it could not read.
  const save = async () => {
    setSaving(true);
    try {
      const instruction = store.compileTree(rootId);
      const ok = await readable(instruction);
      if (!open.current) return;
      if (!ok) {
        const marked = await unreadableNodes(store, rootId);
        if (open.current) setUnreadable(marked);
        return;
      }
      onSave({ ...action, instruction });
      close();
    } finally {
      if (open.current) setSaving(false);
    }
  };

  const dialogProps = useEditorDialogProps({ height: '100%' });
  return (
    <Dialog {...dialogProps} fullWidth maxWidth="xl" onClose={close}>
      <DialogTitle noWrap title={action.name} sx={{ flexShrink: 0 }}>{`Edit Action (${action.name})`}</DialogTitle>
      <Scope>
        <DialogContent sx={{ display: 'flex', flexDirection: 'row', gap: 1, userSelect: 'none', p: 1 }}>
          <Box
            data-testid="instruction-tree"
            sx={{ flex: '1 1 50%', overflowY: 'auto', minWidth: 0 }}
            onContextMenu={(e) => e.preventDefault()}
          >
            {ready && <NodeView id={rootId} depth={0} />}
          </Box>
          <Box sx={{ flex: '1 1 50%', overflowY: 'auto', minWidth: 0 }}>{ready && <ExecutionPanel />}</Box>
        </DialogContent>
      </Scope>
      {unreadable.length > 0 && (
        <Alert severity="error" sx={{ mx: 2 }} onClose={() => setUnreadable([])}>
          {unreadableText}
          <style>{unreadable.map((id) => `[data-node="${CSS.escape(id)}"]{outline:2px solid #f44336 !important}`).join('')}</style>
        </Alert>
      )}
      <DialogActions>
        <Button onClick={close}>Cancel</Button>
        <Button onClick={save} disabled={saving || anyInvalid}>
          Save
        </Button>
      </DialogActions>
    </Dialog>
  );
}
