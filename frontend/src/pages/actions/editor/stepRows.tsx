// The second line of a step's frame: its icon and fields. Each row edits the node's content in place and
// signals the node; nothing goes to the back end before the action is saved.
import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { Box, Slider, Stack, TextField, Typography } from '@mui/material';
import { Icon } from '../../../components/icons';
import { KeyInput } from '../../../components/KeyInput';
import { AssetPicker, type FileFilter } from '../../../components/AssetPicker';
import { WidgetTypeIcon } from '../../../components/WidgetTypeIcon';
import { OneLine } from '../../../components/OneLine';
import { useWarmingUp } from '../../../components/warmUp';
import { emit, subscribe } from '../../../ipc/channel';
import { useSyncedValue } from '../../../ipc/bindings';
import type { AssetRef } from '../../../lib/records';
import { NumberField } from './NumberField';
import type { LeafStepType } from './instructions';
import { useNodeStore, type TreeNode } from './nodeStore';
import { asWidgetIdList, WidgetStepDialog, type WidgetStepContent, type WidgetRecord } from './WidgetStepDialog';

// The code editor is large; it loads when a command is first edited.
const CommandEditor = lazy(() => import('./CommandEditor'));

export const soundFilters: FileFilter[] = [
  ['Sound', ['mp3', 'ogg', 'wav', 'm4a']],
  ['All files', ['*']],
];

export interface StepRowProps {
  node: TreeNode;
  // Drawn at the row's right end: the badges (delay only) and the drag handle.
  end: ReactNode;
  // The toolbar's Edit asked for the row's own editor (command and widget rows).
  editing: boolean;
  closeEditor: () => void;
}

type Content = Record<string, unknown>;

function useContent(node: TreeNode) {
  const store = useNodeStore();
  const content = (node.i.c ?? {}) as Content;
  const change = (edit: (content: Content) => void) => {
    if (typeof node.i.c !== 'object' || node.i.c === null) node.i.c = {};
    edit(node.i.c as Content);
    store.updateComp(node.id);
  };
  return { content, change, signal: () => store.updateComp(node.id) };
}

function Row({ icon, children, end }: { icon: ReactNode; children?: ReactNode; end: ReactNode }) {
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center', width: '100%', minWidth: 0, py: 0.5 }}>
      {icon}
      <Box sx={{ flex: '1 1 auto', minWidth: 0, display: 'flex', alignItems: 'center', gap: 1 }}>{children}</Box>
      {end}
    </Stack>
  );
}

function CommandRow({ node, end, editing, closeEditor }: StepRowProps) {
  const { content, change } = useContent(node);
  const command = typeof content.command === 'string' ? content.command : '';
  return (
    <Row icon={<Icon shape="Terminal" />} end={end}>
      <Typography noWrap sx={{ fontFamily: 'monospace', fontSize: 13 }} title={command}>
        {command}
      </Typography>
      {editing && (
        <Suspense fallback={null}>
          <CommandEditor
            text={command}
            onSave={(text) => {
              change((c) => (c.command = text));
              closeEditor();
            }}
            onCancel={closeEditor}
          />
        </Suspense>
      )}
    </Row>
  );
}

function DelayRow({ node, end }: StepRowProps) {
  const store = useNodeStore();
  return (
    <Row icon={<Icon shape="Timer" />} end={end}>
      <NumberField
        size="small"
        variant="outlined"
        label="Delay (secs)"
        min={0}
        emptyAs={0}
        value={node.i.c}
        onChange={(seconds) => {
          node.i.c = seconds;
          store.updateComp(node.id);
        }}
        sx={{ width: 140 }}
      />
    </Row>
  );
}

function KeyboardRow({ node, end }: StepRowProps) {
  const { content, change } = useContent(node);
  return (
    <Row icon={<Icon shape="Keyboard" />} end={end}>
      <KeyInput size="small" fullWidth label="Keys" value={content.keys} onChange={(keys) => change((c) => (c.keys = keys))} />
      <NumberField
        size="small"
        label="Duration"
        min={0}
        emptyAs={0}
        value={content.duration}
        onChange={(seconds) => change((c) => (c.duration = seconds))}
        sx={{ width: 120, flexShrink: 0 }}
      />
    </Row>
  );
}

function SoundRow({ node, end }: StepRowProps) {
  const { content, change } = useContent(node);
  const volume = typeof content.volume === 'number' ? content.volume : 100;
  return (
    <Row icon={<Icon shape="VolumeUp" />} end={end}>
      <AssetPicker
        size="small"
        label="Sound"
        title="Select Sound"
        filters={soundFilters}
        asset={content.audio as AssetRef | undefined}
        onSelect={(audio) => audio && change((c) => (c.audio = audio))}
      />
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexShrink: 0 }}>
        <Icon shape="VolumeMute" fontSize="small" />
        <Slider
          aria-label="Volume"
          min={0}
          max={100}
          step={1}
          value={volume}
          onChange={(_, value) => change((c) => (c.volume = value as number))}
          sx={{ minWidth: 100 }}
        />
        <Icon shape="VolumeUp" fontSize="small" />
      </Stack>
    </Row>
  );
}

function WebhookRow({ node, end }: StepRowProps) {
  const { content, change } = useContent(node);
  return (
    <Row icon={<Icon shape="Http" />} end={end}>
      <TextField
        size="small"
        fullWidth
        label="Url"
        value={typeof content.url === 'string' ? content.url : ''}
        onChange={(event) => change((c) => (c.url = event.target.value))}
      />
    </Row>
  );
}

// The target's record, following the target as it changes.
function useWidgetRecord(target: unknown): WidgetRecord | null {
  const [record, setRecord] = useState<WidgetRecord | null>(null);
  useEffect(() => {
    setRecord(null);
    if (typeof target !== 'string') return;
    return subscribe([[`c::widgets::widget::${target}::post`, (e) => setRecord(e.payload)]], () =>
      emit('s::widgets::widget::get', target),
    );
  }, [target]);
  return record;
}

export const missingWidgetText = 'O widget deste elemento não existe mais';

// What a widget step shows of its target: its type and name, or that it is gone.
export function WidgetTarget({ record, missing }: { record: WidgetRecord | null; missing: boolean }) {
  if (missing)
    return (
      <Typography noWrap color="warning.main">
        {missingWidgetText}
      </Typography>
    );
  if (!record) return null;
  return (
    <>
      <WidgetTypeIcon value={record.type} fontSize="small" />
      <OneLine text={record.name} />
    </>
  );
}

// The back end does not answer for a deleted widget: the profile's list of widgets tells it is gone.
function ListedWidgetRow(props: StepRowProps) {
  const [widgets, , listed] = useSyncedValue<string[]>('widgets::widget-list-all', [], asWidgetIdList);
  const { target } = (props.node.i.c ?? {}) as Content;
  return <WidgetRowShown {...props} missing={typeof target === 'string' && listed && !widgets.includes(target)} />;
}

// A warm-up asks for no list.
function WidgetRow(props: StepRowProps) {
  return useWarmingUp() ? <WidgetRowShown {...props} missing={false} /> : <ListedWidgetRow {...props} />;
}

function WidgetRowShown({ node, end, editing, closeEditor, missing }: StepRowProps & { missing: boolean }) {
  const { content, change } = useContent(node);
  const record = useWidgetRecord(content.target);
  return (
    <Row icon={<Icon shape="Widgets" />} end={end}>
      <WidgetTarget record={record} missing={missing} />
      {editing && (
        <WidgetStepDialog
          content={structuredClone({ target: content.target ?? null, event: content.event ?? {} }) as WidgetStepContent}
          onSave={(result) => {
            change((c) => {
              c.target = result.target;
              c.event = result.event;
            });
            closeEditor();
          }}
          onCancel={closeEditor}
        />
      )}
    </Row>
  );
}

// A step this editor cannot show: it says so instead of hiding it, and saving will point at it.
function UnknownRow({ node, end }: StepRowProps) {
  return (
    <Row icon={<Icon shape="ReportProblem" color="warning" />} end={end}>
      <Typography noWrap color="warning.main">
        {`Elemento desconhecido: ${String(node.i.t)}`}
      </Typography>
    </Row>
  );
}

const rows: Record<LeafStepType, (props: StepRowProps) => ReactNode> = {
  Command: CommandRow,
  Delay: DelayRow,
  Keyboard: KeyboardRow,
  Sound: SoundRow,
  Webhook: WebhookRow,
  Widget: WidgetRow,
};

const hasRow = (type: string): type is LeafStepType => Object.hasOwn(rows, type);

export function StepRow(props: StepRowProps) {
  const type = props.node.i.t;
  const Component = hasRow(type) ? rows[type] : UnknownRow;
  return <Component {...props} />;
}
