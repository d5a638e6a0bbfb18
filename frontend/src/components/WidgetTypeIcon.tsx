// The icon of one widget type; an unknown type shows a question mark.
import { Icon, type IconProps, type IconShape } from './icons';
import { isWidgetTag, type WidgetTag } from '../lib/widgetTypes';

const shapes: Record<WidgetTag, IconShape> = {
  video: 'Movie',
  timer: 'Timer',
  image: 'Image',
  text: 'FontDownload',
  table: 'Apps',
  table2: 'Apps',
  goal: 'TrendingUp',
  game_overlay: 'SportsEsports',
  best_gift: 'GifBox',
  x1: 'SportsMartialArts',
};

export function WidgetTypeIcon({ value, ...props }: { value: unknown } & Omit<IconProps, 'shape'>) {
  const shape = isWidgetTag(value) ? shapes[value] : 'QuestionMark';
  return <Icon shape={shape} data-widget-type={typeof value === 'string' ? value : undefined} {...props} />;
}
