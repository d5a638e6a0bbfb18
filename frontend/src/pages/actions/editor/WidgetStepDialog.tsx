// The widget step's dialog: which widget the step targets and, for the types that take one, the event it
// applies. It works on a copy of the step's content; only "Save" hands it back, and only while every field
// holds what it shows, so the stored step does what the dialog showed.
import { useEffect, useState } from 'react';
import {
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControl,
  InputLabel,
  MenuItem,
  Select,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { useSyncedValue } from '../../../ipc/bindings';
import { useRecordsOf, type RecordSource } from '../../../ipc/recordStore';
import { OneLine } from '../../../components/OneLine';
import { useFieldValidity } from '../../../components/fieldValidity';
import { NumberField } from './NumberField';
import { isWidgetTag, type WidgetTag } from '../../../lib/widgetTypes';

export interface WidgetRecord {
  id: string;
  type: string;
  name: string;
  [key: string]: unknown;
}

export type WidgetEvent = Record<string, unknown>;

export interface WidgetStepContent {
  target: string | null;
  event: WidgetEvent;
}

export const asWidgetIdList = (payload: unknown): string[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of widget ids');
  return payload.filter((id): id is string => typeof id === 'string');
};

// Every widget of the profile, on every screen, as the records of an id list follow it.
const allWidgets: RecordSource<`c::widgets::widget::${string}::post`, WidgetRecord> = {
  event: (id) => `c::widgets::widget::${id}::post`,
  ask: 's::widgets::widget::get',
  read: (widget) => widget,
};

function useAllWidgets() {
  const [ids] = useSyncedValue<string[]>('widgets::widget-list-all', [], asWidgetIdList);
  return { ids, records: useRecordsOf(allWidgets, ids) };
}

// The keys each type's editor fills when first shown, added only where the event lacks them. They are
// what the fields show, so a step saved at once does what it showed; the widget's own fallbacks differ
// (an image without a duration shows for 1 s).
export const eventDefaults: Record<WidgetTag, WidgetEvent> = {
  timer: { duration: 5, operation: 'add' },
  image: { duration: 2, executionMode: 'show_and_hide' },
  // The Text field shows "Hello" for a step without text: it is also what the step stores.
  text: { duration: 5, executionMode: 'show_and_hide', text: 'Hello' },
  goal: { points: 1, operation: 'add' },
  best_gift: { operation: 'set' },
  game_overlay: {},
  table: {},
  table2: {},
  video: {},
  x1: {},
};

export function withDefaults(type: string | undefined, event: WidgetEvent): WidgetEvent {
  const defaults = isWidgetTag(type) ? eventDefaults[type] : {};
  return { ...defaults, ...event };
}

interface EventEditorProps {
  event: WidgetEvent;
  change: (key: string, value: unknown) => void;
}

function OperationSelect({ value, options, change, fullWidth }: { value: unknown; options: [string, string][]; change: (v: string) => void; fullWidth?: boolean }) {
  return (
    <FormControl sx={{ minWidth: 100 }} fullWidth={fullWidth}>
      <InputLabel id="widget-operation-label">Operation</InputLabel>
      <Select labelId="widget-operation-label" label="Operation" value={typeof value === 'string' ? value : ''} onChange={(e) => change(e.target.value)}>
        {options.map(([label, option]) => (
          <MenuItem key={option} value={option}>
            {label}
          </MenuItem>
        ))}
      </Select>
    </FormControl>
  );
}

const addOrSet: [string, string][] = [
  ['Add', 'add'],
  ['Set', 'set'],
];

function ModeAndDuration({ event, change }: EventEditorProps) {
  const mode = typeof event.executionMode === 'string' ? event.executionMode : 'show_and_hide';
  return (
    <>
      <FormControl size="small" sx={{ minWidth: 150 }}>
        <InputLabel id="widget-mode-label">Execution Mode</InputLabel>
        <Select labelId="widget-mode-label" label="Execution Mode" value={mode} onChange={(e) => change('executionMode', e.target.value)}>
          <MenuItem value="show_and_hide">Show And Hide</MenuItem>
          <MenuItem value="hide_and_show">Hide And Show</MenuItem>
          <MenuItem value="show">Show</MenuItem>
          <MenuItem value="hide">Hide</MenuItem>
        </Select>
      </FormControl>
      {(mode === 'show_and_hide' || mode === 'hide_and_show') && (
        <NumberField label="Duration" min={0} value={event.duration} onChange={(n) => change('duration', n)} />
      )}
    </>
  );
}

// Null for a type whose step has no fields.
const editors: Record<WidgetTag, ((props: EventEditorProps) => React.ReactNode) | null> = {
  timer: ({ event, change }) => (
    <>
      <NumberField label="seconds" min={0} slotProps={{ inputLabel: { shrink: true } }} value={event.duration} onChange={(n) => change('duration', n)} />
      <OperationSelect value={event.operation} options={addOrSet} change={(v) => change('operation', v)} />
    </>
  ),
  image: ModeAndDuration,
  text: ({ event, change }) => (
    <>
      <ModeAndDuration event={event} change={change} />
      <TextField
        label="Text"
        value={typeof event.text === 'string' ? event.text : 'Hello'}
        onChange={(e) => change('text', e.target.value)}
      />
    </>
  ),
  goal: ({ event, change }) => (
    <>
      <NumberField label="points" slotProps={{ inputLabel: { shrink: true } }} value={event.points} onChange={(n) => change('points', n)} />
      <OperationSelect value={event.operation} options={addOrSet} change={(v) => change('operation', v)} />
    </>
  ),
  best_gift: ({ event, change }) => (
    <>
      <Typography variant="h6">General</Typography>
      <OperationSelect
        fullWidth
        value={event.operation}
        options={[
          ['Set', 'set'],
          ['Clear', 'clear'],
        ]}
        change={(v) => change('operation', v)}
      />
    </>
  ),
  game_overlay: null,
  table: null,
  table2: null,
  video: null,
  x1: null,
};

export interface WidgetStepDialogProps {
  content: WidgetStepContent;
  onSave: (content: WidgetStepContent) => void;
  onCancel: () => void;
}

export function WidgetStepDialog({ content, onSave, onCancel }: WidgetStepDialogProps) {
  const { ids, records } = useAllWidgets();
  const { anyInvalid, Scope } = useFieldValidity();
  const [working, setWorking] = useState<WidgetStepContent>(content);
  const type = working.target ? records.get(working.target)?.type : undefined;
  // The type whose editor last showed the event; "None" in between does not change it.
  const [eventType, setEventType] = useState<string | undefined>(undefined);

  // The step's own widget was deleted: its event was made for a type no one can tell any more.
  const storedTargetGone = content.target !== null && !ids.includes(content.target);

  // An editor fills its defaults when first shown, so a target whose type is known gets them at once. An
  // event made for another type, or for a deleted widget, would show fields that mean nothing to this one
  // (a goal's "add" is no best-gift operation): it starts again from this type's defaults.
  useEffect(() => {
    if (!type) return;
    const retyped = eventType !== undefined ? eventType !== type : storedTargetGone && working.target !== content.target;
    setEventType(type);
    setWorking((w) => {
      if (retyped) return { ...w, event: withDefaults(type, {}) };
      const filled = withDefaults(type, w.event);
      return Object.keys(filled).length === Object.keys(w.event).length ? w : { ...w, event: filled };
    });
  }, [type, eventType, working.target, storedTargetGone, content.target]);

  const Editor = isWidgetTag(type) ? editors[type] : null;
  const position = working.target ? ids.indexOf(working.target) : -1;

  return (
    <Dialog open onClose={onCancel} fullWidth onClick={(e) => e.stopPropagation()}>
      <DialogTitle>{`Edit Widget ${type ?? ''}`}</DialogTitle>
      <Scope>
        <DialogContent>
          <Stack spacing={2} sx={{ p: '10px' }}>
            <FormControl fullWidth>
              <InputLabel id="widget-target-label">Widget</InputLabel>
              <Select
                labelId="widget-target-label"
                label="Widget"
                value={position < 0 ? 'none' : String(position)}
                onChange={(e) => {
                  const chosen = e.target.value;
                  setWorking((w) => ({ ...w, target: chosen === 'none' ? null : ids[Number(chosen)] }));
                }}
              >
                <MenuItem value="none">
                  <em>None</em>
                </MenuItem>
                {ids.map((id, index) => (
                  <MenuItem key={id} value={String(index)}>
                    <OneLine text={records.get(id)?.name ?? ''} />
                  </MenuItem>
                ))}
              </Select>
            </FormControl>
            {Editor && (
              <Stack direction="row" spacing={2} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
                <Editor event={working.event} change={(key, value) => setWorking((w) => ({ ...w, event: { ...w.event, [key]: value } }))} />
              </Stack>
            )}
          </Stack>
        </DialogContent>
      </Scope>
      <DialogActions>
        <Button onClick={onCancel}>Cancel</Button>
        <Button onClick={() => onSave(working)} disabled={anyInvalid}>
          Save
        </Button>
      </DialogActions>
    </Dialog>
  );
}
