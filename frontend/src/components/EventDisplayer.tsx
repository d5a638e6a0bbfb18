// One live, hotkey or donation event in a compact row: the kind's mark, then what identifies it.
import { Box, Typography } from '@mui/material';
import KeyboardIcon from '@mui/icons-material/Keyboard';
import QuestionMarkIcon from '@mui/icons-material/QuestionMark';
import { EventIcon } from './EventIcon';
import { PixSymbol, TikTokLogo } from './liveLogos';
import { displayKeyCombination } from './KeyInput';
import type { LiveEventItem } from '../lib/records';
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

const detailText = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', minWidth: 0 } as const;

export function EventDisplayer({ type, data }: EventDisplayerProps) {
  let mark;
  let detail = null;
  if (type === 'tiktok') {
    mark = <TikTokLogo sx={{ width: 38, height: 38 }} />;
    detail = (
      <Box sx={{ width: 40, height: 40, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <EventIcon event={liveEventOf(data)} size={40} />
      </Box>
    );
  } else if (type === 'hotkey') {
    mark = <KeyboardIcon sx={{ fontSize: 40 }} />;
    detail = <Typography sx={detailText}>{displayKeyCombination(asRecord(data).keys)}</Typography>;
  } else if (type === 'pix') {
    mark = <PixSymbol sx={{ width: 38, height: 38, color: '#32BCAD' }} />;
    const text = pixAmountText(asRecord(data).amount);
    detail = text ? <Typography sx={detailText} title={text}>{text}</Typography> : null;
  } else {
    mark = <QuestionMarkIcon sx={{ fontSize: 40 }} />;
  }
  return (
    <Box data-event-type={type} sx={{ display: 'flex', flexDirection: 'row', alignItems: 'center', justifyContent: 'center', gap: 1, minWidth: 0 }}>
      {mark}
      {detail}
    </Box>
  );
}
