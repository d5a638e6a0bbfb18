// A tooltip made only once the pointer first comes over its element. A library tooltip costs more to create
// than the small mark it explains; rows that arrive many a second (log lines) or in hundreds (list rows)
// should not each pay for one that is seldom shown.
import { useEffect, useRef, useState, type ReactElement } from 'react';
import { Tooltip, type TooltipProps } from '@mui/material';
import { addPlainStyles } from './plainStyles';

// Positioned only once it holds the tooltip's box: every positioned element is painted on its own, and a
// row holds several of these. Laid out by a style sheet: an inline style is set property by property on
// every holder made.
const classes = { holder: 'vq-hover-holder', cover: 'vq-hover-cover' } as const;
addPlainStyles(
  'vq-hover-tooltip',
  `.${classes.holder} { display: inline-flex; }
.${classes.holder}[data-holding] { position: relative; }
.${classes.cover} { position: absolute; inset: 0; pointer-events: none; }`,
);

// The library's own delay before a tooltip shows (ms).
const ENTER_DELAY = 100;

export interface HoverTooltipProps {
  title: string;
  placement?: TooltipProps['placement'];
  // How long the pointer rests before the tooltip shows (ms).
  enterDelay?: number;
  // Data attributes of the box that holds the element (one element fewer than a box of the caller's own).
  holderData?: Record<`data-${string}`, string>;
  children: ReactElement;
}

export function HoverTooltip({ title, placement, enterDelay = ENTER_DELAY, holderData, children }: HoverTooltipProps) {
  const [made, setMade] = useState(false);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);
  const enter = () => {
    setMade(true);
    stopTimer();
    timer.current = setTimeout(() => setOpen(true), enterDelay);
  };
  const leave = () => {
    stopTimer();
    setOpen(false);
  };
  // The tooltip is anchored on a box laid over the element, beside it in the tree: the element itself is
  // never made again (a click that is under way stays on it).
  return (
    <span className={classes.holder} data-holding={made || undefined} onMouseEnter={enter} onMouseLeave={leave} {...holderData}>
      {children}
      {made && (
        <Tooltip title={title} placement={placement} open={open} disableHoverListener disableFocusListener disableTouchListener>
          <span className={classes.cover} />
        </Tooltip>
      )}
    </span>
  );
}
