// A number field that never hands out a number the back end cannot read: while its text is empty (unless
// `emptyAs` says what that means), not a number, fractional where a whole number is needed, or out of
// range, it shows the error, the last good value stays stored and the surrounding dialog's Save refuses.
import { useEffect, useState } from 'react';
import { TextField, type TextFieldProps } from '@mui/material';
import { useReportValidity } from '../../../components/fieldValidity';

export interface NumberRule {
  integer?: boolean;
  min?: number;
  max?: number;
  // What an empty text stores; without it an empty text is an error.
  emptyAs?: number;
  // Whole numbers are taken from the text's integer part instead of refusing a fraction.
  truncate?: boolean;
}

// The number `text` stands for under `rule`, or null when it stands for none the back end can read.
export function readNumber(text: string, rule: NumberRule): number | null {
  if (text.trim() === '') return rule.emptyAs ?? null;
  let value = Number(text);
  if (!Number.isFinite(value)) return null;
  if (rule.truncate) value = Math.trunc(value);
  if (rule.integer && !Number.isSafeInteger(value)) return null;
  if (rule.min !== undefined && value < rule.min) return null;
  if (rule.max !== undefined && value > rule.max) return null;
  return value;
}

const shown = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

export type NumberFieldProps = Omit<TextFieldProps, 'value' | 'onChange' | 'type'> &
  NumberRule & {
    value: unknown;
    onChange: (value: number) => void;
  };

export function NumberField({ value, onChange, integer, min, max, emptyAs, truncate, error, slotProps, ...field }: NumberFieldProps) {
  const rule: NumberRule = { integer, min, max, emptyAs, truncate };
  const [text, setText] = useState(shown(value));
  // A new value from outside (another node selected, a paste) replaces what is typed, unless the typed
  // text already stands for it.
  useEffect(() => {
    setText((typed) => (readNumber(typed, rule) === value ? typed : shown(value)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  const invalid = readNumber(text, rule) === null;
  // A disabled field is not what the user edits: it holds its Save back only while it can be mended.
  useReportValidity(invalid && !field.disabled);
  return (
    <TextField
      {...field}
      type="number"
      value={text}
      error={error || invalid}
      slotProps={{
        ...slotProps,
        htmlInput: { min, max, step: integer ? 1 : 'any', lang: 'en', 'aria-invalid': invalid, ...(slotProps?.htmlInput as object) },
      }}
      onChange={(event) => {
        setText(event.target.value);
        const number = readNumber(event.target.value, rule);
        if (number !== null && number !== value) onChange(number);
      }}
    />
  );
}
