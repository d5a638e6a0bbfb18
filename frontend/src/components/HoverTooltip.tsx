// A tooltip made only once the pointer first comes over its element. A library tooltip costs more to create
// than the small mark it explains; rows that arrive many a second (log lines) or in hundreds (list rows)
// should not each pay for one that is seldom shown.
import { useEffect, useRef, useState, type ReactElement } from 'react';
import { Tooltip, type TooltipProps } from '@mui/material';

// The library's own delay before a tooltip shows (ms).
const ENTER_DELAY = 100;

export function HoverTooltip({ title, placement, children }: { title: string; placement?: TooltipProps['placement']; children: ReactElement }) {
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
    timer.current = setTimeout(() => setOpen(true), ENTER_DELAY);
  };
  const leave = () => {
    stopTimer();
    setOpen(false);
  };
  return (
    <span style={{ display: 'inline-flex' }} onMouseEnter={enter} onMouseLeave={leave}>
      {made ? (
        <Tooltip title={title} placement={placement} open={open} disableHoverListener disableFocusListener disableTouchListener>
          {children}
        </Tooltip>
      ) : (
        children
      )}
    </span>
  );
}
