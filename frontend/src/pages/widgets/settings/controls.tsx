// The controls the widget settings editors share: font select, colour field, number field, volume row, and
// the text border being edited.
import { useEffect, useState } from 'react';
import { MenuItem, Slider, Stack, TextField, type TextFieldProps } from '@mui/material';
import { Icon } from '../../../components/icons';
import { MuiColorInput } from 'mui-color-input';
import { useReportValidity } from '../../../components/fieldValidity';

export const FONT_FAMILIES = [
  'Arial',
  'Verdana',
  'Tahoma',
  'Trebuchet MS',
  'Times New Roman',
  'Georgia',
  'Garamond',
  'Courier New',
  'Brush Script MT',
] as const;

const DEFAULT_FONT = '';

export interface FontSelectProps {
  value: unknown;
  // A family's name, or undefined for "Default".
  onChange(family: string | undefined): void;
  fullWidth?: boolean;
}

export function FontSelect({ value, onChange, fullWidth }: FontSelectProps) {
  const shown = typeof value === 'string' && (FONT_FAMILIES as readonly string[]).includes(value) ? value : DEFAULT_FONT;
  return (
    <TextField
      select
      label="Font"
      size="small"
      fullWidth={fullWidth}
      value={shown}
      onChange={(e) => onChange(e.target.value === DEFAULT_FONT ? undefined : e.target.value)}
      slotProps={{ select: { displayEmpty: true, renderValue: (v) => (v === DEFAULT_FONT ? <em>Default</em> : String(v)) }, inputLabel: { shrink: true } }}
    >
      <MenuItem value={DEFAULT_FONT}>
        <em>Default</em>
      </MenuItem>
      {FONT_FAMILIES.map((family) => (
        <MenuItem key={family} value={family}>
          {family}
        </MenuItem>
      ))}
    </TextField>
  );
}

export interface ColorFieldProps {
  label: string;
  value: unknown;
  // Shown when the stored colour is absent (or empty, where the editor says so).
  fallback?: string;
  onChange(color: string): void;
  size?: 'small' | 'medium';
  fullWidth?: boolean;
  disabled?: boolean;
}

// Opaque colours are reported as "rgb(r, g, b)", others as "rgba(r, g, b, a)"; typed text that names no
// colour is reported as typed, an emptied field as the empty text.
export function ColorField({ label, value, fallback = '', onChange, size, fullWidth, disabled }: ColorFieldProps) {
  const shown = typeof value === 'string' && value !== '' ? value : fallback;
  return (
    <MuiColorInput
      label={label}
      value={shown}
      format="rgb"
      size={size}
      fullWidth={fullWidth}
      disabled={disabled}
      onChange={(color) => onChange(color)}
    />
  );
}

// How an editor reads its number field's text: a value to store, or nothing when the text cannot be stored.
export type NumberReading = { value: number | null } | null;

export const wholeOrNull = (text: string): NumberReading => {
  const whole = Number.parseInt(text, 10);
  return { value: Number.isNaN(whole) ? null : whole };
};

// For records whose fields must hold a number: an empty or unreadable text is not stored.
export const wholeNumber = (text: string): NumberReading => {
  const whole = Number.parseInt(text, 10);
  return Number.isNaN(whole) ? null : { value: whole };
};

export const unsignedNumber = (text: string): NumberReading =>
  /^\s*\d+\s*$/.test(text) && Number.isSafeInteger(Number(text)) ? { value: Number(text) } : null;

export const finiteNumber = (text: string): NumberReading => {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? { value } : null;
};

export type NumberFieldProps = Omit<TextFieldProps, 'value' | 'onChange' | 'type'> & {
  value: number | null | undefined;
  // What the field shows for `value` (its default when absent).
  display?: (value: number | null | undefined) => string;
  read: (text: string) => NumberReading;
  onChange(value: number | null): void;
};

const plain = (value: number | null | undefined) => (value === null || value === undefined ? '' : String(value));

// Keeps the text as typed; stores what `read` makes of it. A text that cannot be stored marks the field,
// leaves the stored value as it was and holds the surrounding dialog's Save back.
export function NumberField({ value, display = plain, read, onChange, ...props }: NumberFieldProps) {
  const [text, setText] = useState(() => display(value));
  const [refused, setRefused] = useState(false);
  useEffect(() => {
    setText((current) => {
      const reading = read(current);
      return reading !== null && reading.value === (value ?? null) ? current : display(value);
    });
    setRefused(false);
    // Only a change from outside resets the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  // A disabled field is not what the user edits: it holds Save back only while it can be mended.
  useReportValidity(refused && !props.disabled);
  return (
    <TextField
      {...props}
      type="number"
      value={text}
      error={refused || props.error}
      onChange={(e) => {
        setText(e.target.value);
        const reading = read(e.target.value);
        setRefused(reading === null);
        if (reading !== null) onChange(reading.value);
      }}
    />
  );
}

export function VolumeRow({ value, onChange }: { value: number | undefined; onChange(volume: number): void }) {
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
      <Icon shape="VolumeDown" />
      <Slider
        aria-label="Volume"
        min={0}
        max={100}
        step={1}
        value={value ?? 0}
        onChange={(_, volume) => onChange(volume as number)}
        sx={{ minWidth: 100 }}
      />
      <Icon shape="VolumeUp" />
    </Stack>
  );
}

export interface TextBorder {
  color?: unknown;
  size?: unknown;
  [key: string]: unknown;
}

export const asObject = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

// The border being edited: taken from the stored one when the editor is first shown. Turning the border off
// stores null and keeps this one for the next time it is turned on.
export function useTextBorder(stored: unknown, write: (border: TextBorder | null) => void) {
  const [border, setBorder] = useState<TextBorder>(() => ({ ...asObject(stored) }));
  const on = stored !== null && stored !== undefined;
  return {
    border,
    on,
    change(part: TextBorder) {
      const next = { ...border, ...part };
      setBorder(next);
      write(next);
    },
    toggle(active: boolean) {
      write(active ? border : null);
    },
  };
}
