// One entry of the event log: the event, who sent it, and the actions it started.
import { memo } from 'react';
import { displayedText, EventDisplayer } from '../../components/EventDisplayer';
import { addPlainStyles, plain } from '../../components/plainStyles';
import { theme } from '../../theme';
import type { LivePayload } from '../../lib/livePayload';
import type { Action } from '../../lib/records';
import { useGiftCatalogue } from '../../shell/giftCatalogue';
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
  const item = entry.payload as { payload?: LivePayload } | null;
  const uniqueId = item?.payload?.uniqueId;
  return typeof uniqueId === 'string' && uniqueId !== '' ? uniqueId : 'TestUser';
}

// A row's height (px): the 40 px mark and the sheet's padding and edge; every row has one line.
export const LOG_ROW_HEIGHT = 48;

// Each row stands where its place in the log puts it, and is laid out apart from the others (its size is
// fixed): a draw that changes the texts of every row in view lays out each row alone, not the log around
// them. Not paint-contained: that clips the row to its rounded corners, a mask painted again at every draw,
// and nothing in a row reaches past its edge.
const classes = { row: 'vq-log-row', names: 'vq-log-names' } as const;
addPlainStyles(
  'vq-log-row',
  `.${classes.row} {
  position: absolute; left: 0; right: 0; height: ${LOG_ROW_HEIGHT}px; contain: size layout style; box-sizing: border-box;
  display: flex; flex-direction: row; align-items: center; gap: 8px; padding: 3px; user-select: none;
}
.${classes.names} {
  flex: 1 1; line-height: ${LOG_ROW_HEIGHT - 8}px; margin-left: 10px; padding-left: 18px;
  border-left: thin solid ${theme.palette.divider};
}`,
);
const rowClass = `${plain.sheet(3)} ${classes.row}`;
const namesClass = `${plain.oneLine} ${classes.names}`;

// A row's event display, drawn again only when it would show something else: most events in a busy room
// are of a few kinds, so a row handed the next event mostly changes its texts alone.
const RowDisplay = memo(
  function RowDisplay({ type, data }: { type: string; data: unknown; shows: string }) {
    return <EventDisplayer type={type} data={data} />;
  },
  (before, after) => before.shows === after.shows,
);

// Of plain elements: events arrive many a second. Drawn again only when its entry or the names it shows
// change.
// `top`: where the row stands in the log's box (px). The actions' names stand after a vertical divider.
export const LogRow = memo(function LogRow({ entry, names, top }: { entry: TriggeredEvent; names: string; top: number }) {
  const { availablesIndex } = useGiftCatalogue();
  return (
    <div data-testid="triggered-event" className={rowClass} style={{ top }}>
      <RowDisplay type={entry.type} data={entry.payload} shows={displayedText(entry.type, entry.payload, availablesIndex)} />
      <p className={plain.oneLine}>{senderOf(entry)}</p>
      <p className={namesClass} title={names} data-testid="triggered-actions">
        {names}
      </p>
    </div>
  );
});
