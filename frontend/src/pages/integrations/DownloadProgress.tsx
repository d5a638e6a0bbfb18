// The download of one package from the store, as the back end reports it: a circle at the percent while
// it runs, nothing otherwise. The owner hears when a download starts and ends.
import { useEffect, useRef, useState } from 'react';
import { Box, CircularProgress, Typography } from '@mui/material';
import { subscribe } from '../../ipc/channel';

export function DownloadProgress({ namespace, onChange }: { namespace: string; onChange?: (downloading: boolean) => void }) {
  const [state, setState] = useState<{ downloading: boolean; percent: number }>({ downloading: false, percent: 0 });
  const downloading = useRef(false);
  const report = useRef(onChange);
  report.current = onChange;

  useEffect(
    () =>
      subscribe([
        [
          `integration::${namespace}::download-progress::post`,
          (e) => {
            const payload = e.payload;
            if (payload !== null && !downloading.current) {
              downloading.current = true;
              report.current?.(true);
            } else if (payload === null && downloading.current) {
              downloading.current = false;
              report.current?.(false);
            }
            setState({ downloading: downloading.current, percent: typeof payload === 'number' ? payload : 0 });
          },
        ],
      ]),
    [namespace],
  );

  if (!state.downloading) return null;
  return <PercentCircle percent={state.percent} />;
}

export function PercentCircle({ percent }: { percent: number }) {
  return (
    <Box sx={{ position: 'relative', display: 'inline-flex' }} role="progressbar" aria-valuenow={Math.round(percent)}>
      <CircularProgress variant="determinate" value={Math.max(0, Math.min(100, percent))} />
      <Box sx={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <Typography variant="caption" color="text.secondary">{`${Math.round(percent)}%`}</Typography>
      </Box>
    </Box>
  );
}
