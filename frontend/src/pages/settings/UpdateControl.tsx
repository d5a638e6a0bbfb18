// The version line: whether the program is up to date, its version, the update button and progress.
import { Box, Button, CircularProgress, Tooltip, Typography } from '@mui/material';
import { Icon } from '../../components/icons';
import { emit } from '../../ipc/channel';
import { isNewerVersion } from './version';

// [state, progress]: 0 idle, 1 starting, 2 downloading with a percentage.
export type UpdateState = [state: number, progress?: number | null];

export interface UpdateControlProps {
  version: string | null;
  latest: { latest?: unknown } | null;
  updateState: UpdateState;
}

export function readUpdateState(payload: unknown): UpdateState {
  if (!Array.isArray(payload) || typeof payload[0] !== 'number') return [0, null];
  return [payload[0], typeof payload[1] === 'number' ? payload[1] : null];
}

export function UpdateControl({ version, latest, updateState }: UpdateControlProps) {
  const offered = typeof latest?.latest === 'string' ? latest.latest : null;
  // Until the program's own version is known a known offer reads as an update; only a later version is
  // offered for installing, never an older or unreadable one.
  const newer = offered !== null && version !== null && isNewerVersion(offered, version);
  const outdated = offered !== null && (version === null || newer);
  const [state, progress] = updateState;
  const hasProgress = progress !== null && progress !== undefined;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'row', alignItems: 'center', gap: 1 }} data-testid="update-control">
      {outdated ? (
        <Tooltip title="Há uma atualização disponível">
          <Icon shape="Warning" color="warning" data-testid="update-available" />
        </Tooltip>
      ) : (
        <Tooltip title="Seu programa está atualizado">
          <Icon shape="Verified" color="success" data-testid="up-to-date" />
        </Tooltip>
      )}
      <Typography data-testid="program-version">v{version ?? ''}</Typography>
      {newer && !hasProgress && (
        <Button variant="outlined" size="small" onClick={() => emit('settings::update::post')}>
          Update
        </Button>
      )}
      {state !== 0 &&
        (state === 2 && hasProgress ? (
          <CircularProgress size={20} variant="determinate" value={progress} aria-label="update progress" />
        ) : (
          <CircularProgress size={20} aria-label="update progress" />
        ))}
    </Box>
  );
}
