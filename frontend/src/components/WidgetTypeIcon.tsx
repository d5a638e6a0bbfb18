// The icon of one widget type; an unknown type shows a question mark.
import type { SvgIconProps } from '@mui/material';
import MovieIcon from '@mui/icons-material/Movie';
import TimerIcon from '@mui/icons-material/Timer';
import ImageIcon from '@mui/icons-material/Image';
import FontDownloadIcon from '@mui/icons-material/FontDownload';
import AppsIcon from '@mui/icons-material/Apps';
import TrendingUpIcon from '@mui/icons-material/TrendingUp';
import SportsEsportsIcon from '@mui/icons-material/SportsEsports';
import GifBoxIcon from '@mui/icons-material/GifBox';
import SportsMartialArtsIcon from '@mui/icons-material/SportsMartialArts';
import QuestionMarkIcon from '@mui/icons-material/QuestionMark';
import type { ComponentType } from 'react';
import { isWidgetTag, type WidgetTag } from '../lib/widgetTypes';

const icons: Record<WidgetTag, ComponentType<SvgIconProps>> = {
  video: MovieIcon,
  timer: TimerIcon,
  image: ImageIcon,
  text: FontDownloadIcon,
  table: AppsIcon,
  table2: AppsIcon,
  goal: TrendingUpIcon,
  game_overlay: SportsEsportsIcon,
  best_gift: GifBoxIcon,
  x1: SportsMartialArtsIcon,
};

export function WidgetTypeIcon({ value, ...props }: { value: unknown } & SvgIconProps) {
  const Icon = isWidgetTag(value) ? icons[value] : QuestionMarkIcon;
  return <Icon data-widget-type={typeof value === 'string' ? value : undefined} {...props} />;
}
