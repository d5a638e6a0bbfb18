// Picks several actions of the current profile from the main window's action index. Ids the index does
// not know (a deleted action) stay in the value but are left out of the text. A profile may hold thousands
// of actions: the list of options is built once per change of the index while it is open, and only the
// options in view of the open list are drawn.
import { useId, useMemo, useRef, useState, type CSSProperties } from 'react';
import { Checkbox, ListItemText, MenuItem, MenuList, Popover } from '@mui/material';
import { observeElementRect, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { useEventActionCache } from '../shell/actionCaches';
import type { Action } from '../lib/records';
import { OneLine } from './OneLine';
import { Icon } from './icons';
import { addPlainStyles, plain } from './plainStyles';
import { theme } from '../theme';

export interface ActionSelectorProps {
  value: string[];
  onChange: (ids: string[]) => void;
  style?: CSSProperties;
  className?: string;
  // As wide as its container.
  fullWidth?: boolean;
}

const fullWidthStyle: CSSProperties = { width: '100%' };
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

// The closed picker: an outlined field with its label in the notch, the names chosen and the arrow, of plain
// elements (a row of the Events page holds one, and a list draws a screen of rows at once). The label in the
// notch is set small and in place, not scaled and moved by a transform: a transformed box is a layer of its
// own to paint. The outline clips nothing (its legend is hidden and cut to the outline's width by itself):
// a clip of a box with rounded corners is a rounded mask, painted again for every row at every scroll frame.
const classes = {
  root: 'vq-picker',
  label: 'vq-picker-label',
  value: 'vq-picker-value',
  arrow: 'vq-picker-arrow',
  outline: 'vq-picker-outline',
} as const;

const { palette, typography } = theme;
addPlainStyles(
  'vq-picker-styles',
  `
.${classes.root} { position: relative; display: inline-flex; flex-direction: column; min-width: 0; vertical-align: top; }
.${classes.label} {
  position: absolute; left: 14px; top: -9px; z-index: 1; pointer-events: none; max-width: calc(100% - 24px);
  white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
  font-family: ${typography.body1.fontFamily}; font-size: 0.75rem; line-height: 1.4375em; letter-spacing: ${typography.body1.letterSpacing};
  color: ${palette.text.secondary};
}
.${classes.value} {
  box-sizing: content-box; height: 1.4375em; padding: 8.5px 32px 8.5px 14px;
  display: flex; align-items: center; min-width: 0; cursor: pointer; user-select: none; outline: 0;
  font-family: ${typography.body1.fontFamily}; font-size: 1rem; line-height: 1.4375em; color: ${palette.text.primary};
}
.${classes.value} > .${plain.oneLine} { font-size: 13px; }
.${classes.arrow} {
  position: absolute; right: 7px; top: calc(50% - 0.5em); color: ${palette.action.active}; pointer-events: none;
}
.${classes.outline} {
  position: absolute; inset: -5px 0 0; margin: 0; padding: 0 8px; pointer-events: none; min-width: 0%;
  text-align: left; border: 1px solid ${palette.mode === 'dark' ? 'rgba(255, 255, 255, 0.23)' : 'rgba(0, 0, 0, 0.23)'}; border-radius: ${theme.shape.borderRadius}px;
}
.${classes.outline} > legend {
  float: unset; width: auto; overflow: hidden; display: block; padding: 0 5px; height: 11px; font-size: 0.75em;
  visibility: hidden; max-width: 100%; white-space: nowrap;
}
.${classes.root}:hover .${classes.outline} { border-color: ${palette.text.primary}; }
.${classes.value}:focus ~ .${classes.outline}, .${classes.root}[data-open] .${classes.outline} { border-color: ${palette.primary.main}; border-width: 2px; }
.${classes.value}:focus ~ .${classes.label}, .${classes.root}[data-open] .${classes.label} { color: ${palette.primary.main}; }
`,
);

// The keys that open a closed select.
const openingKeys = new Set([' ', 'ArrowUp', 'ArrowDown', 'Enter']);

export function ActionSelector({ value, onChange, style, className, fullWidth }: ActionSelectorProps) {
  const { actionsIndex } = useEventActionCache();
  const [open, setOpen] = useState(false);
  // The popover is made at the first opening, not with every row, and kept for its closing transition.
  const [made, setMade] = useState(false);
  const openList = () => {
    setMade(true);
    setOpen(true);
  };
  const anchor = useRef<HTMLDivElement>(null);
  const labelId = useId();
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
    <div className={className ? `${classes.root} ${className}` : classes.root} ref={anchor} style={fullWidth ? { ...fullWidthStyle, ...style } : style} data-open={open || undefined}>
      <div
        role="combobox"
        tabIndex={0}
        aria-labelledby={labelId}
        aria-haspopup="listbox"
        aria-expanded={open}
        className={classes.value}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          openList();
        }}
        onKeyDown={(e) => {
          if (!openingKeys.has(e.key)) return;
          e.preventDefault();
          openList();
        }}
      >
        <p className={plain.oneLine} title={names}>
          {names}
        </p>
      </div>
      <label id={labelId} className={classes.label}>
        Actions
      </label>
      <Icon shape="ArrowDropDown" className={classes.arrow} />
      <fieldset aria-hidden className={classes.outline}>
        {/* The notch the label stands in: as wide as the label's text, which it holds unseen. */}
        <legend>Actions</legend>
      </fieldset>
      {made && (
        <Popover
          open={open}
          anchorEl={anchor.current}
          onClose={() => setOpen(false)}
          anchorOrigin={{ vertical: 'bottom', horizontal: 'left' }}
          slotProps={{ paper: { sx: { minWidth: anchor.current?.offsetWidth } } }}
        >
          {open && <OptionList actions={actions} selected={selected} onToggle={(id) => onChange(toggled(selected, id))} />}
        </Popover>
      )}
    </div>
  );
}
