// A name shown as plain text that turns into an input on demand. Enter or leaving the field ends the
// edit; the owner hears of it only when the text changed. There is no cancel key. An empty value shows
// the placeholder, if any, in its place.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type CSSProperties } from 'react';
import { Box, IconButton, TextField, type TextFieldProps } from '@mui/material';
import { Icon } from './icons';
import { plain } from './plainStyles';
import { theme } from '../theme';

export interface DiscreetTextFieldHandle {
  openEdit(): void;
}

export type DiscreetTextFieldProps = Omit<TextFieldProps, 'value' | 'onChange' | 'variant'> & {
  value: string;
  onChange: (value: string) => void;
  fontSize?: number | string;
  // false hides the edit button while hovering (it still shows for an empty value).
  editBt?: boolean;
};

const boxStyle: CSSProperties = { display: 'flex', alignItems: 'center', minWidth: 0 };
const nameStyle: CSSProperties = { userSelect: 'none' };
const placeholderStyle: CSSProperties = { userSelect: 'none', fontStyle: 'italic', color: theme.palette.text.secondary };
const textStyle = (fontSize: number | string | undefined, placeholder: boolean): CSSProperties => {
  const base = placeholder ? placeholderStyle : nameStyle;
  return fontSize === undefined ? base : { ...base, fontSize };
};

export const DiscreetTextField = forwardRef<DiscreetTextFieldHandle, DiscreetTextFieldProps>(function DiscreetTextField(
  { value, onChange, fontSize, editBt = true, sx, ...field },
  ref,
) {
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState(value);
  const [hovered, setHovered] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => setEdited(value), [value]);
  // Each edit starts from the value shown, also when the owner kept the old one after the last edit.
  const startEditing = () => {
    setEdited(value);
    setEditing(true);
  };
  const startRef = useRef(startEditing);
  startRef.current = startEditing;
  useImperativeHandle(ref, () => ({ openEdit: () => startRef.current() }), []);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);

  const finish = () => {
    setEditing(false);
    if (edited !== value) onChange(edited);
  };

  if (editing) {
    return (
      <TextField
        {...field}
        sx={sx}
        variant="standard"
        inputRef={input}
        value={edited}
        onChange={(event) => setEdited(event.target.value)}
        onBlur={finish}
        onKeyDown={(event) => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          finish();
        }}
        slotProps={{ htmlInput: { spellCheck: false, style: { fontSize } } }}
      />
    );
  }
  const placeholder = value === '' && typeof field.placeholder === 'string';
  const text = placeholder ? (field.placeholder as string) : value;
  const content = (
    <>
      <p className={plain.oneLine} title={text} style={textStyle(fontSize, placeholder)}>
        {text}
      </p>
      {((hovered && editBt) || value === '') && (
        <IconButton size="small" aria-label="edit text" onClick={startEditing} sx={{ flexShrink: 0 }}>
          <Icon shape="Edit" fontSize="inherit" />
        </IconButton>
      )}
    </>
  );
  const hover = { onMouseEnter: () => setHovered(true), onMouseLeave: () => setHovered(false) };
  // Plain elements unless the owner styles the box: a list draws a screen of names at once.
  if (sx === undefined) {
    return (
      <div style={boxStyle} {...hover}>
        {content}
      </div>
    );
  }
  return (
    <Box sx={{ ...boxStyle, ...(sx as object) }} {...hover}>
      {content}
    </Box>
  );
});
