// Font, colours, size and border of a text a widget draws (the timer and the text widget).
import { FormControlLabel, Switch, Typography } from '@mui/material';
import { ColorField, FontSelect, NumberField, useTextBorder, wholeOrNull, type TextBorder } from './controls';

export interface TextStyleEditorProps {
  settings: Record<string, unknown>;
  // A partial settings object, deep-merged into the stored settings; undefined removes a key.
  onMerge(partial: Record<string, unknown>): void;
  fullWidth?: boolean;
  // The timer draws a background too.
  background?: boolean;
  heading?: string;
}

const fontSizeShown = (value: number | null | undefined) => (value === null || value === undefined || value === 0 ? '16' : String(value));
const borderSizeShown = (value: number | null | undefined) => (value === null || value === undefined || value === 0 ? '2' : String(value));
const asNumber = (value: unknown) => (typeof value === 'number' ? value : undefined);

export function TextStyleEditor({ settings, onMerge, fullWidth, background, heading }: TextStyleEditorProps) {
  const textBorder = useTextBorder(settings.textBorder, (border: TextBorder | null) => onMerge({ textBorder: border }));
  return (
    <>
      {heading && <Typography variant="h6">{heading}</Typography>}
      <FontSelect value={settings.fontFamily} fullWidth={fullWidth} onChange={(family) => onMerge({ fontFamily: family })} />
      <ColorField
        label="Text Color"
        value={settings.fontColor}
        fallback="#000000"
        fullWidth={fullWidth}
        onChange={(color) => onMerge({ fontColor: color })}
      />
      {background && (
        <ColorField
          label="Background Color"
          value={settings.backgroundColor}
          fallback="#FFFFFF"
          fullWidth={fullWidth}
          onChange={(color) => onMerge({ backgroundColor: color })}
        />
      )}
      <NumberField
        label="Tamanho da fonte"
        size="small"
        value={asNumber(settings.fontSize)}
        display={fontSizeShown}
        read={wholeOrNull}
        onChange={(size) => onMerge({ fontSize: size })}
      />
      <FormControlLabel
        label="Text Border"
        control={<Switch checked={textBorder.on} onChange={(e) => textBorder.toggle(e.target.checked)} />}
      />
      <ColorField
        label="Border Color"
        value={textBorder.border.color}
        fallback="#000000"
        disabled={!textBorder.on}
        fullWidth={fullWidth}
        onChange={(color) => textBorder.change({ color })}
      />
      <NumberField
        label="Border Size"
        size="small"
        disabled={!textBorder.on}
        value={asNumber(textBorder.border.size)}
        display={borderSizeShown}
        read={wholeOrNull}
        onChange={(size) => textBorder.change({ size })}
      />
    </>
  );
}
