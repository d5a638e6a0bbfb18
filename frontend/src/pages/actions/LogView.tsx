// The log lines integration processes send: collected from the moment the page is shown, whether the
// view is open or not, at most the last 1000.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Box, IconButton, Modal, Paper, Typography } from '@mui/material';
import CloseIcon from '@mui/icons-material/Close';
import { sendDerived, subscribeDerived } from '../../ipc/channel';
import { syncedEventNames } from '../../ipc/bindings';

export const logLimit = 1000;

const asLines = (payload: unknown): string[] => {
  if (payload === null || payload === undefined) return [];
  if (!Array.isArray(payload)) throw new Error('not a list of log lines');
  return payload.map(String);
};

export const keepLast = (lines: string[]) => (lines.length > logLimit ? lines.slice(lines.length - logLimit) : lines);

// The starting list and the lines after it go through one queue of updates, in the order they arrive: a
// line that comes in the same batch as the starting list is appended to it, not overwritten by it. The
// back end publishes both under one lock, so a line published before the list is already in it.
export function useLogLines(): string[] {
  const [lines, setLines] = useState<string[]>([]);
  useEffect(() => {
    const names = syncedEventNames({ key: 'integration::log::all' });
    return subscribeDerived(
      [
        [
          names.published,
          (e) => {
            let all: string[];
            try {
              all = asLines(e.payload);
            } catch {
              return;
            }
            setLines(keepLast(all));
          },
        ],
        [
          'c::integration::log::line::post',
          (e) => {
            const line = e.payload;
            if (typeof line === 'string') setLines((current) => keepLast([...current, line]));
          },
        ],
      ],
      () => sendDerived(names.get),
    );
  }, []);
  return lines;
}

export function LogView({ open, lines, onClose }: { open: boolean; lines: string[]; onClose: () => void }) {
  const view = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  useLayoutEffect(() => {
    const box = view.current;
    if (box && following.current) box.scrollTo({ top: box.scrollHeight, behavior: 'smooth' });
  }, [lines, open]);
  return (
    <Modal open={open} onClose={onClose}>
      <Paper
        ref={view}
        elevation={24}
        data-testid="log-view"
        onScroll={(e) => {
          const box = e.currentTarget;
          following.current = box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
        }}
        sx={{ position: 'absolute', inset: 0, p: 4, overflowY: 'auto', outline: 'none' }}
      >
        <IconButton aria-label="close" onClick={onClose} sx={{ position: 'fixed', top: 10, right: 20 }}>
          <CloseIcon />
        </IconButton>
        <Box sx={{ userSelect: 'text' }}>
          {lines.map((line, index) => (
            <Typography key={index} component="div" sx={{ fontFamily: 'monospace', whiteSpace: 'pre-wrap' }}>
              {line}
            </Typography>
          ))}
        </Box>
      </Paper>
    </Modal>
  );
}
