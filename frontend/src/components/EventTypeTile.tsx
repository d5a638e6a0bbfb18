// A clickable 40 x 40 tile with the icon of one event kind; the current kind is outlined.
import { ButtonBase } from '@mui/material';
import { EventIcon } from './EventIcon';

export interface EventTypeTileProps {
  event: string;
  current: string;
  onClick: () => void;
}

export function EventTypeTile({ event, current, onClick }: EventTypeTileProps) {
  const selected = event === current;
  return (
    <ButtonBase
      onClick={onClick}
      aria-label={event}
      aria-pressed={selected}
      sx={{
        width: 40,
        height: 40,
        borderRadius: '5px',
        bgcolor: 'action.hover',
        outline: selected ? '3px solid white' : 'none',
        outlineOffset: '-3px',
      }}
    >
      <EventIcon event={{ sub_type: event }} />
    </ButtonBase>
  );
}
