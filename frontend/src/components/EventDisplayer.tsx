// One live, hotkey or donation event in a compact row: the kind's mark, then what identifies it.
import { Icon } from './icons';
import { EventIcon, iconShown } from './EventIcon';
import { displayKeyCombination } from './KeyInput';
import { addPlainStyles, plain } from './plainStyles';
import type { Gift, LiveEventItem } from '../lib/records';
import type { ReducedEvent } from './EventIcon';

export interface EventDisplayerProps {
  type: string;
  data: unknown;
}

const asRecord = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};

// A single amount, or the {min, max} range a trigger filter holds; anything else shows nothing.
export function pixAmountText(amount: unknown): string {
  if (typeof amount === 'number') return `R$ ${amount}`;
  if (amount !== null && typeof amount === 'object') {
    const { min, max } = amount as Record<string, unknown>;
    return `R$ ${min} <-> ${max}`;
  }
  return '';
}

// A logged live event keeps its payload; a trigger filter names its gift directly ({sub_type, gift}).
function liveEventOf(data: unknown): LiveEventItem | ReducedEvent {
  const item = asRecord(data);
  const sub_type = String(item.sub_type ?? '');
  if (item.payload !== null && typeof item.payload === 'object') return { sub_type, payload: asRecord(item.payload) } as LiveEventItem;
  return typeof item.gift === 'number' ? { sub_type, gift: item.gift } : { sub_type };
}

// What the display shows of an event with this gift catalogue, as one text: two events with the same text
// look the same, so a row handed the next event need not draw its display again.
export function displayedText(type: string, data: unknown, availablesIndex: ReadonlyMap<number, Gift>): string {
  if (type === 'tiktok') return JSON.stringify([type, iconShown(liveEventOf(data), availablesIndex)]);
  if (type === 'hotkey') return JSON.stringify([type, displayKeyCombination(asRecord(data).keys)]);
  if (type === 'pix') return JSON.stringify([type, pixAmountText(asRecord(data).amount)]);
  return JSON.stringify([type]);
}

// Plain elements laid out by one style sheet: a list may draw this in every row, and the log in one more row
// many a second.
const classes = { mark: 'vq-event-mark', display: 'vq-event-display' } as const;
addPlainStyles(
  'vq-event-displayer',
  `.${classes.mark} { width: 40px; height: 40px; display: flex; align-items: center; justify-content: center; }
.${classes.display} { display: flex; flex-direction: row; align-items: center; justify-content: center; gap: 8px; min-width: 0; }`,
);

export function EventDisplayer({ type, data }: EventDisplayerProps) {
  let mark;
  let detail = null;
  if (type === 'tiktok') {
    mark = <Icon shape="TikTok" fontSize={38} />;
    detail = (
      <div className={classes.mark}>
        <EventIcon event={liveEventOf(data)} size={40} />
      </div>
    );
  } else if (type === 'hotkey') {
    mark = <Icon shape="Keyboard" fontSize={40} />;
    detail = <p className={plain.oneLine}>{displayKeyCombination(asRecord(data).keys)}</p>;
  } else if (type === 'pix') {
    mark = <Icon shape="Pix" style={{ width: 38, height: 38, color: '#32BCAD' }} />;
    const text = pixAmountText(asRecord(data).amount);
    detail = text ? <p className={plain.oneLine} title={text}>{text}</p> : null;
  } else {
    mark = <Icon shape="QuestionMark" fontSize={40} />;
  }
  return (
    <div data-event-type={type} className={classes.display}>
      {mark}
      {detail}
    </div>
  );
}
