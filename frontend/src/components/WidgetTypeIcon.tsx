// The icon of an overlay widget type, wherever a widget is listed or picked.
import type { SvgIconProps } from '@mui/material';
import MovieIcon from '@mui/icons-material/Movie';
import TimerIcon from '@mui/icons-material/Timer';
import ImageIcon from '@mui/icons-material/Image';
import FontDownloadIcon from '@mui/icons-material/FontDownload';
import GridViewIcon from '@mui/icons-material/GridView';
import TrendingUpIcon from '@mui/icons-material/TrendingUp';
import SportsEsportsIcon from '@mui/icons-material/SportsEsports';
import GifBoxIcon from '@mui/icons-material/GifBox';
import SportsMartialArtsIcon from '@mui/icons-material/SportsMartialArts';
import QuestionMarkIcon from '@mui/icons-material/QuestionMark';
import type { ComponentType } from 'react';

const icons: Record<string, ComponentType<SvgIconProps>> = {
  video: MovieIcon,
  timer: TimerIcon,
  image: ImageIcon,
  text: FontDownloadIcon,
  table: GridViewIcon,
  table2: GridViewIcon,
  goal: TrendingUpIcon,
  game_overlay: SportsEsportsIcon,
  best_gift: GifBoxIcon,
  x1: SportsMartialArtsIcon,
};

export interface WidgetTypeIconProps extends SvgIconProps {
  value: string;
}

export function WidgetTypeIcon({ value, ...props }: WidgetTypeIconProps) {
  const Icon = Object.hasOwn(icons, value) ? icons[value] : QuestionMarkIcon;
  return <Icon data-widget-type={value} {...props} />;
}
