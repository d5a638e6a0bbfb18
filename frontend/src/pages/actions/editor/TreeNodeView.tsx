// One node of the tree in its frame: toolbar (selected node only), execution badges, the weight field
// under a Random container, the step's row or a container's children, and the drag handle.
import { memo, useState, type ReactNode } from 'react';
import { Box, IconButton, ListItemIcon, ListItemText, Menu, MenuItem, Stack, Tooltip, Typography } from '@mui/material';
import PlayArrowIcon from '@mui/icons-material/PlayArrow';
import AddBoxIcon from '@mui/icons-material/AddBox';
import FindReplaceIcon from '@mui/icons-material/FindReplace';
import ArrowRightIcon from '@mui/icons-material/ArrowRight';
import EditIcon from '@mui/icons-material/Edit';
import ContentCopyIcon from '@mui/icons-material/ContentCopy';
import ContentPasteIcon from '@mui/icons-material/ContentPaste';
import DeleteIcon from '@mui/icons-material/Delete';
import DragIndicatorIcon from '@mui/icons-material/DragIndicator';
import LoopIcon from '@mui/icons-material/Loop';
import StopIcon from '@mui/icons-material/Stop';
import CallSplitIcon from '@mui/icons-material/CallSplit';
import ShieldIcon from '@mui/icons-material/Shield';
import TrafficIcon from '@mui/icons-material/Traffic';
import KeyboardIcon from '@mui/icons-material/Keyboard';
import HttpIcon from '@mui/icons-material/Http';
import TerminalIcon from '@mui/icons-material/Terminal';
import WidgetsIcon from '@mui/icons-material/Widgets';
import VolumeUpIcon from '@mui/icons-material/VolumeUp';
import TimerIcon from '@mui/icons-material/Timer';
import CropSquareIcon from '@mui/icons-material/CropSquare';
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { restrictToParentElement, restrictToVerticalAxis } from '@dnd-kit/modifiers';
import { CSS } from '@dnd-kit/utilities';
import { emit, invoke } from '../../../ipc/channel';
import { readClipboardText, writeClipboardText } from '../../../lib/clipboard';
import { comboShown, depthColour, isContainer, newInstruction, stepTypes, type Instruction, type StepType } from './instructions';
import { NumberField } from './NumberField';
import { useNode, useNodeStore, type NodeStore, type TreeNode } from './nodeStore';
import { StepRow } from './stepRows';

const typeIcons: Record<StepType, ReactNode> = {
  Keyboard: <KeyboardIcon fontSize="small" />,
  Webhook: <HttpIcon fontSize="small" />,
  Command: <TerminalIcon fontSize="small" />,
  Widget: <WidgetsIcon fontSize="small" />,
  Sound: <VolumeUpIcon fontSize="small" />,
  Delay: <TimerIcon fontSize="small" />,
  Container: <CropSquareIcon fontSize="small" />,
};

// The clipboard's text as JSON when it is JSON, else the text itself, read by the back end as an instruction.
export async function pastedInstruction(): Promise<Instruction> {
  const text = await readClipboardText();
  let object: unknown;
  try {
    object = JSON.parse(text);
  } catch {
    object = text;
  }
  return invoke('try_parse_instruction', { object });
}

export const copyText = (store: NodeStore, id: string) => JSON.stringify(store.compileTree(id), null, 4);

function TypeMenuButton({ icon, tooltip, label, onChoose }: { icon: ReactNode; tooltip: string; label: string; onChoose: (type: StepType) => void }) {
  const [anchor, setAnchor] = useState<Element | null>(null);
  const [hint, setHint] = useState(false);
  // The hint goes when the menu opens, so none lingers over the tree once it is gone. No focus listener:
  // the closing menu gives the focus back to the button as focus-visible (Escape is a key), and a hint
  // opened by that focus would stay until the button lost it, taking the clicks meant for the tree.
  return (
    <>
      <Tooltip
        title={tooltip}
        disableFocusListener
        open={hint && anchor === null}
        onOpen={() => setHint(true)}
        onClose={() => setHint(false)}
      >
        <IconButton
          size="small"
          aria-label={label}
          onClick={(e) => {
            setHint(false);
            setAnchor(e.currentTarget);
          }}
        >
          {icon}
          <ArrowRightIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      <Menu
        anchorEl={anchor}
        open={anchor !== null}
        onClose={() => setAnchor(null)}
        anchorOrigin={{ vertical: 'top', horizontal: 'right' }}
        transformOrigin={{ vertical: 'top', horizontal: 'left' }}
        onClick={(e) => e.stopPropagation()}
      >
        {stepTypes.map((type) => (
          <MenuItem
            key={type}
            onClick={() => {
              setAnchor(null);
              onChoose(type);
            }}
          >
            <ListItemIcon>{typeIcons[type]}</ListItemIcon>
            <ListItemText>{type}</ListItemText>
          </MenuItem>
        ))}
      </Menu>
    </>
  );
}

function Toolbar({ node, onEdit }: { node: TreeNode; onEdit: () => void }) {
  const store = useNodeStore();
  const container = isContainer(node);
  return (
    <Stack direction="row" sx={{ alignItems: 'center' }} data-testid="node-toolbar">
      <Tooltip title="executa o elemento separadamente">
        <IconButton size="small" aria-label="execute" onClick={() => emit('executor::execute', store.compileTree(node.id))}>
          <PlayArrowIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      {container && (
        <TypeMenuButton
          icon={<AddBoxIcon fontSize="small" />}
          label="add"
          tooltip="adiciona um novo elemento filho ao elemento atual"
          onChoose={(type) => store.addChild(node.id, newInstruction(type))}
        />
      )}
      <TypeMenuButton
        icon={<FindReplaceIcon fontSize="small" />}
        label="replace"
        tooltip="subestituir o elemento por outro"
        onChoose={(type) => store.replaceNode(node.id, newInstruction(type))}
      />
      {(node.i.t === 'Command' || node.i.t === 'Widget') && (
        <Tooltip title="editar configurações adicionais do elemento">
          <IconButton size="small" aria-label="edit" onClick={onEdit}>
            <EditIcon fontSize="small" />
          </IconButton>
        </Tooltip>
      )}
      <Tooltip title="copia o elemento para a area de transferencia">
        <IconButton size="small" aria-label="copy" onClick={() => writeClipboardText(copyText(store, node.id)).catch(() => undefined)}>
          <ContentCopyIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      <Tooltip title="subestitui o elemento atual por aquele que esta na area de transferencia">
        <IconButton
          size="small"
          aria-label="paste"
          onClick={() =>
            pastedInstruction()
              .then((instruction) => store.replaceNode(node.id, instruction))
              .catch(() => undefined)
          }
        >
          <ContentPasteIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      {node.parent !== null && (
        <Tooltip title="remove o elemento">
          <IconButton size="small" aria-label="remove" color="error" onClick={() => store.replaceNode(node.id, null)}>
            <DeleteIcon fontSize="small" />
          </IconButton>
        </Tooltip>
      )}
    </Stack>
  );
}

function Badge({ children, title }: { children: ReactNode; title?: ReactNode }) {
  const badge = (
    <Box
      component="span"
      sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.25, border: 1, borderColor: 'divider', borderRadius: 1, px: 0.5, fontSize: 12 }}
    >
      {children}
    </Box>
  );
  return title ? <Tooltip title={title}>{badge}</Tooltip> : badge;
}

export function Badges({ node }: { node: TreeNode }) {
  const e = node.e ?? {};
  const { rule, max } = comboShown(e);
  const repeat = typeof e.repeat_count === 'number' ? e.repeat_count : 0;
  const semaphore = e.semaphore;
  return (
    <Stack direction="row" spacing={0.5} sx={{ alignItems: 'center' }} data-testid="badges">
      {rule === 'RepeatCombo' && (
        <Badge>
          <LoopIcon fontSize="inherit" color="success" data-badge="repeat-combo" />
        </Badge>
      )}
      {rule === 'MaxCombo' && max !== null && max !== 0 && (
        <Badge>
          <StopIcon fontSize="inherit" data-badge="max-combo" />
          {`${max}x`}
        </Badge>
      )}
      {e.detach === true && (
        <Badge>
          <CallSplitIcon fontSize="inherit" data-badge="detach" />
        </Badge>
      )}
      {e.uncancel === true && (
        <Badge>
          <ShieldIcon fontSize="inherit" data-badge="uncancel" />
        </Badge>
      )}
      {semaphore && (
        <Badge
          title={
            <span style={{ whiteSpace: 'pre-line' }}>
              {`channel: ${semaphore.channel}\npriority: ${semaphore.priority}\nparallel limit: ${semaphore.parallel_limit}\nreturn: ${semaphore.return}`}
            </span>
          }
        >
          <TrafficIcon fontSize="inherit" data-badge="semaphore" />
          {String(semaphore.channel)}
        </Badge>
      )}
      {repeat > 1 && (
        <Badge>
          <LoopIcon fontSize="inherit" data-badge="repeat" />
          {`${repeat}x`}
        </Badge>
      )}
    </Stack>
  );
}

type HandleProps = Record<string, unknown>;

function DragHandle({ handle }: { handle?: HandleProps }) {
  return (
    <Box component="span" {...handle} aria-label="drag" sx={{ display: 'flex', cursor: handle ? 'grab' : 'default', touchAction: 'none', px: 0.5 }}>
      <DragIndicatorIcon fontSize="small" />
    </Box>
  );
}

export interface WeightProps {
  weight: unknown;
  onWeight: (weight: number) => void;
}

interface NodeViewProps {
  id: string;
  depth: number;
  weight?: WeightProps;
  handle?: HandleProps;
}

export const NodeView = memo(function NodeView({ id, depth, weight, handle }: NodeViewProps) {
  const store = useNodeStore();
  const node = useNode(id);
  const [editing, setEditing] = useState(false);
  if (!node) return null;
  const selected = store.current === id;
  const container = isContainer(node);
  const weightField = weight && (
    <NumberField
      size="small"
      slotProps={{ htmlInput: { 'aria-label': 'weight' } }}
      integer
      truncate
      min={0}
      max={99999}
      value={weight.weight}
      onChange={weight.onWeight}
      sx={{ width: 90, ml: 1 }}
    />
  );
  const end = (
    <>
      {(container || node.i.t === 'Delay') && <Badges node={node} />}
      <DragHandle handle={handle} />
    </>
  );
  return (
    <Box
      className="bordered"
      data-node={id}
      data-type={node.i.t}
      aria-selected={selected}
      onClick={(event) => {
        event.stopPropagation();
        store.setCurrent(id);
      }}
      sx={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'stretch',
        outline: '1px solid white',
        outlineOffset: '-1px',
        borderRadius: '5px',
        pl: '6px',
        pr: 0,
        overflow: 'hidden',
        bgcolor: depthColour(depth),
      }}
    >
      <Stack direction="row" sx={{ alignItems: 'center', minHeight: 8 }}>
        {selected && <Toolbar node={node} onEdit={() => setEditing(true)} />}
        <Box sx={{ flex: 1 }} />
        {!container && node.i.t !== 'Delay' && <Badges node={node} />}
        {weightField}
      </Stack>
      {container ? (
        <>
          <Stack direction="row" spacing={1} sx={{ alignItems: 'center', py: 0.5 }}>
            <CropSquareIcon />
            <Typography>Container</Typography>
            <Box sx={{ flex: 1 }} />
            {end}
          </Stack>
          <Children node={node} depth={depth} />
        </>
      ) : (
        <StepRow node={node} end={end} editing={editing} closeEditor={() => setEditing(false)} />
      )}
    </Box>
  );
});

function SortableChild({ id, depth, weight }: { id: string; depth: number; weight?: WeightProps }) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id });
  return (
    <Box
      ref={setNodeRef}
      style={{ transform: CSS.Translate.toString(transform), transition, position: 'relative', zIndex: isDragging ? 1 : undefined }}
    >
      <NodeView id={id} depth={depth} weight={weight} handle={{ ...attributes, ...listeners }} />
    </Box>
  );
}

function Children({ node, depth }: { node: TreeNode & { i: { c: { instructions: unknown[] } } }; depth: number }) {
  const store = useNodeStore();
  const sensors = useSensors(useSensor(PointerSensor), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));
  const children = node.i.c.instructions as string[];
  const method = isContainer(node) ? node.i.c.execution_method : undefined;
  const weights = method?.t === 'Random' ? (method.c ?? []) : null;

  const dropped = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    store.moveChild(node.id, children.indexOf(String(active.id)), children.indexOf(String(over.id)));
  };

  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} modifiers={[restrictToVerticalAxis, restrictToParentElement]} onDragEnd={dropped}>
      <SortableContext items={children} strategy={verticalListSortingStrategy}>
        <Stack spacing="5px" sx={{ pr: 0, pb: children.length ? '6px' : 0 }}>
          {children.map((child, index) => (
            <SortableChild
              key={child}
              id={child}
              depth={depth + 1}
              weight={
                weights
                  ? {
                      weight: weights[index],
                      onWeight: (value) => {
                        const list = method?.c ?? [];
                        list[index] = value;
                        if (method) method.c = list;
                        store.updateComp(node.id);
                      },
                    }
                  : undefined
              }
            />
          ))}
        </Stack>
      </SortableContext>
    </DndContext>
  );
}
