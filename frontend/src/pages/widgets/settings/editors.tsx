// One settings editor per widget type, shown by the edit dialog below the size fields.
import type { ComponentType } from 'react';
import { Box, Checkbox, FormControlLabel, MenuItem, Stack, Switch, TextField, Typography } from '@mui/material';
import { ActionSelector } from '../../../components/ActionSelector';
import { AssetPicker } from '../../../components/AssetPicker';
import type { AssetRef } from '../../../lib/records';
import type { WidgetTag } from '../../../lib/widgetTypes';
import { ColorField, NumberField, VolumeRow, asObject, finiteNumber, unsignedNumber, wholeNumber } from './controls';
import { mergeSettings, setSetupPath, settingsOf, type SettingsEditorProps } from './setupEdits';
import { TextStyleEditor } from './TextStyleEditor';

const asNumber = (value: unknown) => (typeof value === 'number' ? value : undefined);
const asIds = (value: unknown) => (Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : []);
const assetOf = (props: SettingsEditorProps): AssetRef | undefined => {
  const src = asObject(props.setup?.assets).src;
  return src && typeof src === 'object' ? (src as AssetRef) : undefined;
};

function StateSelect({ value, onChange }: { value: unknown; onChange(state: string): void }) {
  return (
    <TextField select fullWidth size="small" label="Default State" value={value === 'show' ? 'show' : 'hide'} onChange={(e) => onChange(e.target.value)}>
      <MenuItem value="hide">Hide</MenuItem>
      <MenuItem value="show">Show</MenuItem>
    </TextField>
  );
}

export function TimerSettingsEditor(props: SettingsEditorProps) {
  const settings = settingsOf(props.setup);
  const merge = (partial: Record<string, unknown>) => props.onChange((setup) => mergeSettings(setup, partial));
  const setKey = (key: string, value: unknown) => props.onChange((setup) => setSetupPath(setup, ['settings', key], value));
  return (
    <Stack spacing="10px">
      <TextStyleEditor settings={settings} onMerge={merge} background />
      <Typography variant="h6">Audio</Typography>
      <FormControlLabel
        label="Audio Active"
        control={<Switch checked={settings.audioActive === true} onChange={(e) => setKey('audioActive', e.target.checked)} />}
      />
      <TextField
        type="number"
        size="small"
        label="Counting Starts"
        value={settings.countingStarts === undefined || settings.countingStarts === null ? '' : String(settings.countingStarts)}
        // Stored as typed: the overlay reads the text.
        onChange={(e) => setKey('countingStarts', e.target.value)}
      />
      <VolumeRow value={asNumber(settings.audioVolume)} onChange={(volume) => setKey('audioVolume', volume)} />
    </Stack>
  );
}

export function TextSettingsEditor(props: SettingsEditorProps) {
  const settings = settingsOf(props.setup);
  const setKey = (key: string, value: unknown) => props.onChange((setup) => setSetupPath(setup, ['settings', key], value));
  return (
    <Stack spacing="10px">
      <Typography variant="h6">General</Typography>
      <TextField
        fullWidth
        size="small"
        label="Default Text"
        value={typeof settings.defaultText === 'string' ? settings.defaultText : ''}
        onChange={(e) => setKey('defaultText', e.target.value)}
      />
      <StateSelect value={settings.defaultState} onChange={(state) => setKey('defaultState', state)} />
      <TextStyleEditor
        heading="Text Style"
        fullWidth
        settings={settings}
        onMerge={(partial) => props.onChange((setup) => mergeSettings(setup, partial))}
      />
    </Stack>
  );
}

export function ImageSettingsEditor(props: SettingsEditorProps) {
  const settings = settingsOf(props.setup);
  return (
    <Stack spacing="10px">
      <Typography variant="h6">General</Typography>
      <StateSelect
        value={settings.defaultState}
        onChange={(state) => props.onChange((setup) => setSetupPath(setup, ['settings', 'defaultState'], state))}
      />
      <AssetPicker
        label="Image"
        fullWidth
        slotProps={{ inputLabel: { shrink: true } }}
        asset={assetOf(props)}
        title="Select Image"
        filters={[
          ['Image', ['png', 'webp', 'jpg', 'jpeg', 'svg', 'gif']],
          ['All files', ['*']],
        ]}
        onSelect={(asset: AssetRef | null) => props.onChange((setup) => setSetupPath(setup, ['assets', 'src'], asset))}
      />
    </Stack>
  );
}

export function VideoSettingsEditor(props: SettingsEditorProps) {
  const settings = settingsOf(props.setup);
  return (
    <Stack spacing="10px">
      <AssetPicker
        label="Video"
        fullWidth
        slotProps={{ inputLabel: { shrink: true } }}
        asset={assetOf(props)}
        title="Select Video"
        filters={[
          ['Video', ['mp4', 'mov', 'mkv']],
          ['All files', ['*']],
        ]}
        onSelect={(asset: AssetRef | null) => props.onChange((setup) => setSetupPath(setup, ['assets', 'src'], asset))}
      />
      <VolumeRow
        value={asNumber(settings.volume) ?? 100}
        onChange={(volume) => props.onChange((setup) => setSetupPath(setup, ['settings', 'volume'], volume))}
      />
    </Stack>
  );
}

// The back end reads these settings as a typed record: a field must hold a number of its kind, so a text that
// is none (an emptied field) is not stored and the field shows the error instead.
export function Table2SettingsEditor(props: SettingsEditorProps) {
  const settings = settingsOf(props.setup);
  const border = asObject(settings.border);
  const font = asObject(settings.font);
  const setPath = (path: string[], value: unknown) => props.onChange((setup) => setSetupPath(setup, ['settings', ...path], value));
  const number = (label: string, path: string[], value: unknown, read: typeof unsignedNumber, disabled = false) => (
    <NumberField
      label={label}
      size="small"
      disabled={disabled}
      slotProps={{ inputLabel: { shrink: true } }}
      value={asNumber(value)}
      read={read}
      onChange={(n) => setPath(path, n)}
    />
  );
  const borderActive = settings.border_active === true;
  return (
    <Stack spacing="10px">
      <Typography variant="h6">General</Typography>
      {number('Columns', ['columns'], settings.columns, unsignedNumber)}
      {number('Item Size', ['item_size'], settings.item_size, unsignedNumber)}
      {number('Spacing', ['spacing'], settings.spacing, unsignedNumber)}
      {number('Scrolling', ['scroll_x'], settings.scroll_x, finiteNumber)}
      <Typography variant="h6">Font</Typography>
      <ColorField label="Font Color" size="small" value={font.color} onChange={(color) => setPath(['font', 'color'], color)} />
      <Stack direction="row" sx={{ alignItems: 'center' }}>
        <Typography variant="h6">Border</Typography>
        <Switch
          checked={borderActive}
          slotProps={{ input: { 'aria-label': 'Border' } }}
          onChange={(e) => setPath(['border_active'], e.target.checked)}
        />
      </Stack>
      <ColorField
        label="Font Border Color"
        size="small"
        disabled={!borderActive}
        value={border.color}
        onChange={(color) => setPath(['border', 'color'], color)}
      />
      {number('Border Size', ['border', 'size'], border.size, finiteNumber, !borderActive)}
    </Stack>
  );
}

export function GoalSettingsEditor(props: SettingsEditorProps) {
  const settings = settingsOf(props.setup);
  const items = Array.isArray(settings.items) ? settings.items : [];
  // The item being edited is the first; without one, Points shows 0 and changes are ignored.
  const item = items.length > 0 ? asObject(items[0]) : null;
  const setKey = (key: string, value: unknown) => props.onChange((setup) => setSetupPath(setup, ['settings', key], value));
  return (
    <Stack spacing="10px">
      <NumberField
        label="Points"
        size="small"
        value={item ? (asNumber(item.amount) ?? 0) : 0}
        read={wholeNumber}
        onChange={(amount) => {
          if (item) props.onChange((setup) => setSetupPath(setup, ['settings', 'items', 0, 'amount'], amount));
        }}
      />
      <ActionSelector fullWidth value={asIds(settings.target)} onChange={(ids: string[]) => setKey('target', ids)} />
      <Typography variant="h6">Bar</Typography>
      <ColorField label="Bar Color" size="small" value={settings.barColor} onChange={(color) => setKey('barColor', color)} />
      <ColorField
        label="Bar Background Color"
        size="small"
        value={settings.barBackgroundColor}
        onChange={(color) => setKey('barBackgroundColor', color)}
      />
      <Typography variant="h6">Text</Typography>
      <ColorField label="Text Color" size="small" value={settings.textColor} onChange={(color) => setKey('textColor', color)} />
    </Stack>
  );
}

export function BestGiftSettingsEditor(props: SettingsEditorProps) {
  const settings = settingsOf(props.setup);
  const setKey = (key: string, value: unknown) => props.onChange((setup) => setSetupPath(setup, ['settings', key], value));
  return (
    <Stack spacing="10px">
      <ActionSelector fullWidth value={asIds(settings.target)} onChange={(ids: string[]) => setKey('target', ids)} />
      <FormControlLabel
        label="Demonstration"
        control={<Checkbox checked={settings.demonstration === true} onChange={(e) => setKey('demonstration', e.target.checked)} />}
      />
    </Stack>
  );
}

// The game overlay has no settings in the editor.
export function GameOverlaySettingsEditor() {
  return <Box data-testid="game-overlay-settings" />;
}

// Null for a type whose settings the dialog does not edit.
export const SETTINGS_EDITORS: Readonly<Record<WidgetTag, ComponentType<SettingsEditorProps> | null>> = {
  video: VideoSettingsEditor,
  timer: TimerSettingsEditor,
  image: ImageSettingsEditor,
  text: TextSettingsEditor,
  table2: Table2SettingsEditor,
  goal: GoalSettingsEditor,
  game_overlay: GameOverlaySettingsEditor,
  best_gift: BestGiftSettingsEditor,
  table: null,
  x1: null,
};
