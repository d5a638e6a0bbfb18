// Edits one widget's size, mirroring and settings on a private copy; Save and Apply hand the copy back, and
// only while no field shows a text the copy could not take, so what is sent is what the dialog shows.
import { useCallback, useState, type ReactElement } from 'react';
import cloneDeep from 'lodash/cloneDeep';
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, Stack, Switch, Typography } from '@mui/material';
import { useEditorDialogProps } from '../../components/editorDialog';
import { useFieldValidity } from '../../components/fieldValidity';
import type { Widget, WidgetSetup } from '../../lib/records';
import { isWidgetTag } from '../../lib/widgetTypes';
import { SETTINGS_EDITORS } from './settings/editors';
import type { SetupChange } from './settings/setupEdits';
import { NumberField, type NumberReading } from './settings/controls';

// A size that is not a number (an empty field) removes the field; the record's default then applies.
const sizeReading = (text: string): NumberReading => {
  const value = text.trim() === '' ? Number.NaN : Number(text);
  return { value: Number.isFinite(value) ? value : null };
};

export type SaveWidget = (edited: Widget) => void;

export function EditWidgetDialog({ record, onSave, onClose }: { record: Widget; onSave: SaveWidget; onClose(): void }) {
  // Taken once: later publications of the widget do not change what is being edited.
  const [copy, setCopy] = useState<Widget>(() => cloneDeep(record));
  const { anyInvalid, Scope } = useFieldValidity();
  const Editor = isWidgetTag(copy.type) ? SETTINGS_EDITORS[copy.type] : null;

  const setBound = (key: 'width' | 'height' | 'fliped', value: number | boolean | undefined) =>
    setCopy((current) => {
      const bounds: Record<string, unknown> = { ...(current.bounds ?? {}) };
      if (value === undefined) delete bounds[key];
      else bounds[key] = value;
      return { ...current, bounds };
    });
  const sizeField = (label: string, key: 'width' | 'height') => (
    <NumberField
      label={label}
      size="small"
      fullWidth
      value={typeof copy.bounds?.[key] === 'number' ? copy.bounds[key] : undefined}
      read={sizeReading}
      onChange={(value) => setBound(key, value ?? undefined)}
    />
  );
  const changeSetup = (change: SetupChange) =>
    setCopy((current) => {
      const setup: WidgetSetup = current.setup ?? {};
      return { ...current, setup: typeof change === 'function' ? change(setup) : change };
    });

  const dialogProps = useEditorDialogProps();
  return (
    <Dialog {...dialogProps} onClose={onClose} maxWidth="lg">
      <DialogTitle>Edit Widget</DialogTitle>
      <Scope>
        <DialogContent>
          <Stack spacing="10px" sx={{ py: '10px' }}>
            <Typography variant="h6">Size</Typography>
            <Stack direction="row" spacing="10px">
              {sizeField('Width', 'width')}
              {sizeField('Height', 'height')}
            </Stack>
            <FormControlLabel
              label="Inverted"
              control={<Switch checked={copy.bounds?.fliped === true} onChange={(e) => setBound('fliped', e.target.checked)} />}
            />
            {Editor ? <Editor setup={copy.setup} onChange={changeSetup} /> : <Typography>Type is not selected</Typography>}
          </Stack>
        </DialogContent>
      </Scope>
      <DialogActions>
        <Button
          disabled={anyInvalid}
          onClick={() => {
            onSave(copy);
            onClose();
          }}
        >
          Save
        </Button>
        <Button onClick={onClose}>Cancel</Button>
        <Button disabled={anyInvalid} onClick={() => onSave(cloneDeep(copy))}>
          Apply
        </Button>
      </DialogActions>
    </Dialog>
  );
}

// The page's handle on the dialog: the element while it is open, and open(record, save).
export function useEditWidgetDialog(): [ReactElement | null, (record: Widget, save: SaveWidget) => void] {
  const [state, setState] = useState<{ record: Widget; save: SaveWidget } | null>(null);
  const open = useCallback((record: Widget, save: SaveWidget) => setState({ record, save }), []);
  const element = state ? (
    <EditWidgetDialog key={state.record.id} record={state.record} onSave={state.save} onClose={() => setState(null)} />
  ) : null;
  return [element, open];
}
