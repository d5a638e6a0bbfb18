// How far a goal trigger is towards its next activation: the amount gathered against (activations + 1) times
// the filter's amount. Asked again every half second while shown.
import { useEffect } from 'react';
import { Box, LinearProgress, Typography } from '@mui/material';
import { emit } from '../../ipc/channel';
import { useEventValue } from '../../ipc/bindings';
import type { Filter } from './triggerFilter';

export interface GoalState {
  activations?: number;
  amount?: number;
}

// The goal of a filter whose amount is a range or absent has no target: the bar stays empty and the
// caption shows what was gathered alone.
export function goalProgress(state: GoalState | null, filter: Filter): { value: number; target: number | null; percent: number } {
  const activations = typeof state?.activations === 'number' ? state.activations : 0;
  const value = typeof state?.amount === 'number' ? state.amount : 0;
  const amount = filter.amount;
  const target = typeof amount === 'number' && amount > 0 ? (activations + 1) * amount : null;
  const percent = target === null ? 0 : Math.min(100, (value / target) * 100);
  return { value, target, percent };
}

export function GoalProgressBar({ id, filter }: { id: string; filter: Filter }) {
  const state = useEventValue(`trigger::${id}::data::post`, {}, () => emit('triggers::trigger::data::req', id));
  useEffect(() => {
    const timer = setInterval(() => emit('triggers::trigger::data::req', id), 500);
    return () => clearInterval(timer);
  }, [id]);
  const { value, target, percent } = goalProgress(state, filter);
  return (
    <Box sx={{ width: '100%' }}>
      <LinearProgress variant="determinate" color="primary" value={percent} sx={{ width: '100%' }} />
      <Typography variant="caption" color="text.secondary" component="div" sx={{ textAlign: 'center' }}>
        {target === null ? `${value}` : `${value}/${target}`}
      </Typography>
    </Box>
  );
}
