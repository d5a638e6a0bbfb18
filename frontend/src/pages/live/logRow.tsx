// One entry of the event log: the event, who sent it, and the actions it started.
import { memo } from 'react';
import { Divider, Paper, Typography } from '@mui/material';
import { EventDisplayer } from '../../components/EventDisplayer';
import { OneLine } from '../../components/OneLine';
import type { Action } from '../../lib/records';
import type { TriggeredEvent } from './eventLog';

// "Intro,Boom .3x": each action's name (or "Not Found"), with its count when it ran more than once.
export function actionsText(actions: TriggeredEvent['actions'], index: ReadonlyMap<string, Action>): string {
  const pieces: string[] = [];
  for (const [count, ids] of actions) {
    for (const id of Array.isArray(ids) ? ids : [ids]) {
      const name = index.get(id)?.name ?? 'Not Found';
      pieces.push(`${name}${typeof count === 'number' && count > 1 ? ` .${count}x` : ''}`.trimEnd());
    }
  }
  return pieces.join(',');
}

// Live events name their sender; hotkeys and donations are shown as the test user.
export function senderOf(entry: TriggeredEvent): string {
  const item = entry.payload as { payload?: { uniqueId?: unknown } } | null;
  const uniqueId = item?.payload?.uniqueId;
  return typeof uniqueId === 'string' && uniqueId !== '' ? uniqueId : 'TestUser';
}

// Drawn again only when its own entry or the names it shows change: events arrive many a second.
export const LogRow = memo(function LogRow({ entry, names }: { entry: TriggeredEvent; names: string }) {
  return (
    <Paper
      elevation={3}
      data-testid="triggered-event"
      sx={{ width: '100%', display: 'flex', flexDirection: 'row', alignItems: 'center', gap: 1, p: 0.5, userSelect: 'none' }}
    >
      <EventDisplayer type={entry.type} data={entry.payload} />
      <Typography noWrap sx={{ minWidth: 0 }}>{senderOf(entry)}</Typography>
      <Divider orientation="vertical" flexItem sx={{ mx: '10px' }} />
      <OneLine text={names} sx={{ flex: '1 1' }} data-testid="triggered-actions" />
    </Paper>
  );
});
