// One entry of the event log: the event, who sent it, and the actions it started.
import { memo, type CSSProperties } from 'react';
import { displayedText, EventDisplayer } from '../../components/EventDisplayer';
import { plain } from '../../components/plainStyles';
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
  const item = entry.payload as { payload?: { uniqueId?: unknown } } | null;
  const uniqueId = item?.payload?.uniqueId;
  return typeof uniqueId === 'string' && uniqueId !== '' ? uniqueId : 'TestUser';
}

// A row's height (px): the 40 px mark and the sheet's padding; every row has one line.
export const LOG_ROW_HEIGHT = 48;

const rowStyle: CSSProperties = {
  boxSizing: 'border-box',
  width: '100%',
  height: LOG_ROW_HEIGHT,
  display: 'flex',
  flexDirection: 'row',
  alignItems: 'center',
  gap: 8,
  padding: 4,
  userSelect: 'none',
};
const namesStyle: CSSProperties = { flex: '1 1' };
const sheetClass = plain.sheet(3);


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
export const LogRow = memo(function LogRow({ entry, names }: { entry: TriggeredEvent; names: string }) {
  const { availablesIndex } = useGiftCatalogue();
  return (
    <div data-testid="triggered-event" className={sheetClass} style={rowStyle}>
      <RowDisplay type={entry.type} data={entry.payload} shows={displayedText(entry.type, entry.payload, availablesIndex)} />
      <p className={plain.oneLine}>{senderOf(entry)}</p>
      <hr className={plain.verticalRule} />
      <p className={plain.oneLine} style={namesStyle} title={names} data-testid="triggered-actions">
        {names}
      </p>
    </div>
  );
});
