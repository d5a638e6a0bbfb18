// Picks several actions of the current profile from the main window's action index. Ids the index does
// not know (a deleted action) stay in the value but are left out of the text. A profile may hold thousands
// of actions: the list of options is built once per change of the index while it is open, and only the
// options in view of the open list are drawn.
import { memo, useMemo, useRef, useState } from 'react';
import {
  Checkbox,
  FormControl,
  InputLabel,
  ListItemText,
  MenuItem,
  MenuList,
  OutlinedInput,
  Popover,
  Select,
  type FormControlProps,
} from '@mui/material';
import { observeElementRect, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { useEventActionCache } from '../shell/actionCaches';
import type { Action } from '../lib/records';
import { OneLine } from './OneLine';

export type ActionSelectorProps = Omit<FormControlProps, 'onChange'> & {
  value: string[];
  onChange: (ids: string[]) => void;
};

const labelId = 'events-targets-multi-label';
// One option's height (px); options are one line each.
const OPTION_HEIGHT = 40;
const LIST_HEIGHT = 400;

// `selected` with `id` added at its end, or taken out.
export const toggled = (selected: readonly string[], id: string): string[] =>
  selected.includes(id) ? selected.filter((held) => held !== id) : [...selected, id];

function OptionList({ actions, selected, onToggle }: { actions: readonly Action[]; selected: readonly string[]; onToggle: (id: string) => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const chosen = useMemo(() => new Set(selected), [selected]);
  const virtualizer = useVirtualizer({
    count: actions.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => OPTION_HEIGHT,
    overscan: 8,
    // Not laid out (a page test): as if the list stood at its full height.
    observeElementRect: (instance: Virtualizer<HTMLDivElement, Element>, report) =>
      observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { ...rect, height: LIST_HEIGHT })),
  });
  return (
    <div ref={scroller} style={{ maxHeight: LIST_HEIGHT, overflowY: 'auto', minWidth: 220 }}>
      <MenuList
        role="listbox"
        aria-multiselectable
        autoFocusItem
        sx={{ position: 'relative', py: 0 }}
        style={{ height: virtualizer.getTotalSize() }}
      >
        {virtualizer.getVirtualItems().map((item) => {
          const action = actions[item.index];
          return (
            <MenuItem
              key={action.id}
              role="option"
              aria-selected={chosen.has(action.id)}
              selected={chosen.has(action.id)}
              onClick={() => onToggle(action.id)}
              style={{ position: 'absolute', top: item.start, left: 0, width: '100%', height: OPTION_HEIGHT }}
            >
              <Checkbox size="small" checked={chosen.has(action.id)} tabIndex={-1} />
              <ListItemText disableTypography primary={<OneLine text={action.name} />} />
            </MenuItem>
          );
        })}
      </MenuList>
    </div>
  );
}

// The closed select's text: the names of the selected ids that the index knows.
const SelectedNames = memo(function SelectedNames({ text }: { text: string }) {
  return <OneLine text={text} sx={{ fontSize: 13 }} />;
});

export function ActionSelector({ value, onChange, ...control }: ActionSelectorProps) {
  const { actionsIndex } = useEventActionCache();
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLDivElement>(null);
  const selected = useMemo(() => (Array.isArray(value) ? value : []), [value]);
  // In the order the index received them.
  const actions = useMemo(() => (open ? [...actionsIndex.values()] : []), [open, actionsIndex]);
  const names = useMemo(
    () =>
      selected
        .map((id) => actionsIndex.get(id)?.name)
        .filter((name): name is string => typeof name === 'string')
        .join(', '),
    [selected, actionsIndex],
  );
  return (
    <FormControl size="small" ref={anchor} {...control}>
      <InputLabel id={labelId} shrink>
        Actions
      </InputLabel>
      <Select<string[]>
        labelId={labelId}
        multiple
        value={selected}
        // The options are this control's own list, below; the select only shows the choice and opens it.
        open={false}
        onOpen={() => setOpen(true)}
        input={<OutlinedInput notched label="Actions" />}
        renderValue={() => <SelectedNames text={names} />}
      />
      <Popover
        open={open}
        anchorEl={anchor.current}
        onClose={() => setOpen(false)}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'left' }}
        slotProps={{ paper: { sx: { minWidth: anchor.current?.offsetWidth } } }}
      >
        {open && <OptionList actions={actions} selected={selected} onToggle={(id) => onChange(toggled(selected, id))} />}
      </Popover>
    </FormControl>
  );
}
