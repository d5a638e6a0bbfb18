// Chooses the type of a new widget and gives the setup a widget of that type starts with.
import { useCallback, useState, type ReactElement } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack } from '@mui/material';
import { WidgetTypeIcon } from '../../components/WidgetTypeIcon';
import type { WidgetSetup } from '../../lib/records';
import { widgetTypeEntries, type WidgetTag } from '../../lib/widgetTypes';

export const timerDefaultData: WidgetSetup = {
  settings: { fontSize: 35, fontFamily: 'Tahoma', audioVolume: 100, audioActive: true, countingStarts: 10 },
};

export const textDefaultData: WidgetSetup = {
  settings: { defaultText: 'Test Widget', defaultState: 'show', fontColor: '#000000', textBorder: { color: 'white', size: 1 } },
};

interface Creatable {
  label: string;
  data?: WidgetSetup;
}

// The tiles in the dialog's order; null for a type the dialog does not make.
const creatable: Record<WidgetTag, Creatable | null> = {
  video: { label: 'Video' },
  timer: { label: 'Timer', data: timerDefaultData },
  image: { label: 'Image' },
  text: { label: 'Text', data: textDefaultData },
  table2: { label: 'Table2' },
  goal: { label: 'Goal' },
  game_overlay: { label: 'Game Overlay' },
  best_gift: { label: 'Best Gift' },
  table: null,
  x1: null,
};

export const CREATABLE_TYPES: ReadonlyArray<{ type: WidgetTag } & Creatable> = widgetTypeEntries(creatable).flatMap(
  ([type, entry]) => (entry ? [{ type, ...entry }] : []),
);

export interface CreatedWidget {
  type: WidgetTag;
  data?: WidgetSetup;
}

function CreateWidgetDialog({ onSave, onClose }: { onSave(created: CreatedWidget): void; onClose(): void }) {
  const [chosen, setChosen] = useState<WidgetTag | null>(null);
  const create = () => {
    onClose();
    const entry = CREATABLE_TYPES.find((t) => t.type === chosen);
    if (!entry) return;
    // Each widget gets its own copy of the defaults.
    onSave(entry.data ? { type: entry.type, data: structuredClone(entry.data) } : { type: entry.type });
  };
  return (
    <Dialog open onClose={onClose}>
      <DialogTitle>Create Widget</DialogTitle>
      <DialogContent>
        <Box sx={{ display: 'flex', flexWrap: 'wrap' }}>
          {CREATABLE_TYPES.map(({ type, label }) => (
            <Stack
              key={type}
              role="button"
              aria-pressed={chosen === type}
              data-widget-type-tile={type}
              direction="row"
              spacing={1}
              onClick={() => setChosen(type)}
              sx={{
                alignItems: 'center',
                justifyContent: 'center',
                p: '20px',
                m: '2px',
                cursor: 'pointer',
                userSelect: 'none',
                outline: chosen === type ? '2px solid white' : undefined,
              }}
            >
              <WidgetTypeIcon value={type} />
              <span>{label}</span>
            </Stack>
          ))}
        </Box>
      </DialogContent>
      <DialogActions>
        <Button onClick={create}>Create</Button>
        <Button onClick={onClose}>Cancel</Button>
      </DialogActions>
    </Dialog>
  );
}

// The page's handle on the dialog: the element while it is open, and the operation that opens it.
export function useCreateWidgetDialog(onSave: (created: CreatedWidget) => void): [ReactElement | null, () => void] {
  const [open, setOpen] = useState(false);
  const show = useCallback(() => setOpen(true), []);
  const element = open ? <CreateWidgetDialog onSave={onSave} onClose={() => setOpen(false)} /> : null;
  return [element, show];
}
