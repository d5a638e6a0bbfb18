// Records a key combination from the global input hook while the field has the focus. The field has no
// text editing of its own; while it is focused every key-down of the page is cancelled, so typing, Tab,
// Enter and Escape do nothing anywhere (a dialog around it stays open).
import { useEffect, useRef } from 'react';
import { TextField, type TextFieldProps } from '@mui/material';
import { subscribe, type Unlisten } from '../ipc/channel';

// In the fixed order every produced combination lists them.
export const modifierKeys = ['ControlLeft', 'ControlRight', 'Alt', 'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight'];

const isKeyList = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every((key) => typeof key === 'string');

// ControlLeft+F, Num1 for Kp1, 1 for Num1, Up for ArrowUp; anything but a list of names shows nothing.
export function displayKeyCombination(value: unknown): string {
  if (!isKeyList(value)) return '';
  return value
    .map((key) => key.replace('Key', '').replace('Arrow', '').replace('Num', '').replace('Kp', 'Num'))
    .join('+');
}

export interface KeyCaptureState {
  // The next press starts a new combination.
  fresh: boolean;
}

export type KeyCaptureEvent = { type: 'press'; key: string; value: unknown } | { type: 'release' };

export interface KeyCaptureStep {
  state: KeyCaptureState;
  // What to hand to onChange, or null when the combination does not change.
  combination: string[] | null;
}

// One press or release: modifiers first in their fixed order, then the other keys as pressed, no repeats.
export function captureKey(state: KeyCaptureState, event: KeyCaptureEvent): KeyCaptureStep {
  if (event.type === 'release') return { state: { fresh: true }, combination: null };
  const start = state.fresh || !isKeyList(event.value) ? [] : event.value;
  const next = { fresh: false };
  if (start.includes(event.key)) return { state: next, combination: null };
  const held = [...start, event.key];
  const modifiers = modifierKeys.filter((key) => held.includes(key));
  const others = held.filter((key) => !modifierKeys.includes(key));
  return { state: next, combination: [...modifiers, ...others] };
}

// One flag for the whole page: only the focused KeyInput sets it.
let capturing = false;
if (typeof document !== 'undefined') {
  document.addEventListener(
    'keydown',
    (event) => {
      if (!capturing) return;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
}

export type KeyInputProps = Omit<TextFieldProps, 'value' | 'onChange' | 'variant'> & {
  value: unknown;
  onChange: (keys: string[]) => void;
};

export function KeyInput({ value, onChange, onFocus, onBlur, slotProps, ...field }: KeyInputProps) {
  const capture = useRef<KeyCaptureState>({ fresh: true });
  const latest = useRef({ value, onChange });
  latest.current = { value, onChange };
  // The combination handed out last until the next release: a press builds on it, not on the value last
  // drawn, which lags behind when presses come in one batch or the owner shows only the back end's echo.
  const held = useRef<string[] | null>(null);
  const stop = useRef<Unlisten | null>(null);

  const stopListening = () => {
    stop.current?.();
    stop.current = null;
    capturing = false;
  };
  useEffect(() => stopListening, []);

  const handle = (event: KeyCaptureEvent) => {
    const step = captureKey(capture.current, event);
    capture.current = step.state;
    if (event.type === 'release') held.current = null;
    if (step.combination) {
      held.current = step.combination;
      latest.current.onChange(step.combination);
    }
  };

  return (
    <TextField
      {...field}
      variant="outlined"
      value={displayKeyCombination(value)}
      slotProps={{ ...slotProps, htmlInput: { readOnly: true, ...(slotProps?.htmlInput as object) } }}
      onFocus={(event) => {
        stopListening();
        capturing = true;
        stop.current = subscribe([
          ['input-key-press', (e) => typeof e.payload === 'string' && handle({ type: 'press', key: e.payload, value: held.current ?? latest.current.value })],
          ['input-key-release', () => handle({ type: 'release' })],
        ]);
        onFocus?.(event);
      }}
      onBlur={(event) => {
        stopListening();
        onBlur?.(event);
      }}
    />
  );
}
