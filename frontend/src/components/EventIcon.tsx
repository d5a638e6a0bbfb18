// The icon of one live-event kind; a gift known to the catalogue shows its own picture.
import { Avatar } from '@mui/material';
import { useGiftCatalogue } from '../shell/giftCatalogue';
import { HoverTooltip } from './HoverTooltip';
import { Icon, type IconShape } from './icons';
import type { Gift, LiveEventItem } from '../lib/records';

export interface ReducedEvent {
  sub_type: string;
  gift?: number;
}

// An event item becomes {sub_type, gift}; only a gift keeps its gift id.
export function reduceEvent(event: LiveEventItem | ReducedEvent): ReducedEvent {
  if ('payload' in event) {
    const giftId = event.payload?.giftId;
    return event.sub_type === 'gift' && typeof giftId === 'number'
      ? { sub_type: 'gift', gift: giftId }
      : { sub_type: event.sub_type };
  }
  return event.sub_type === 'gift' ? event : { sub_type: event.sub_type };
}

// What the icon of a live event shows with this catalogue, as one text: the same text, the same icon.
export function iconShown(event: LiveEventItem | ReducedEvent, availablesIndex: ReadonlyMap<number, Gift>): string {
  const reduced = reduceEvent(event);
  if (reduced.sub_type !== 'gift' || reduced.gift === undefined) return JSON.stringify([reduced.sub_type]);
  const gift = availablesIndex.get(reduced.gift);
  return JSON.stringify(gift ? ['gift', reduced.gift, gift.icon_asset, gift.name] : ['gift', null]);
}

const kindIcons: Record<string, IconShape> = {
  follow: 'PersonAdd',
  join: 'Visibility',
  like: 'ThumbUp',
  share: 'Share',
  comment: 'Comment',
  subscribe: 'Star',
};

export interface EventIconProps {
  type?: string;
  event: LiveEventItem | ReducedEvent;
  // Side in pixels of the icon and of a gift's picture alike (24 when not given).
  size?: number;
}

export function EventIcon({ type = 'tiktok', event, size }: EventIconProps) {
  const { availablesIndex } = useGiftCatalogue();
  const reduced = reduceEvent(event);
  let title = reduced.sub_type;
  let icon;
  if (type !== 'tiktok') {
    icon = <Icon shape="QuestionMark" fontSize={size} />;
  } else if (reduced.sub_type === 'gift' && reduced.gift !== undefined) {
    const gift = availablesIndex.get(reduced.gift);
    if (gift) {
      title = `gift: ${reduced.gift}`;
      icon = (
        <Avatar variant="square" src={gift.icon_asset} alt={gift.name} sx={{ width: size ?? 24, height: size ?? 24 }} />
      );
    } else {
      icon = <Icon shape="QuestionMark" fontSize={size} />;
    }
  } else if (reduced.sub_type === 'gift') {
    icon = <Icon shape="Diamond" fontSize={size} />;
  } else {
    icon = <Icon shape={kindIcons[reduced.sub_type] ?? 'QuestionMark'} fontSize={size} />;
  }
  return (
    <HoverTooltip title={title} placement="top" holderData={{ 'data-event-kind': reduced.sub_type }}>
      {icon}
    </HoverTooltip>
  );
}
