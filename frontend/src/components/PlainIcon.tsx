// Icons of the library's set with the library's look (1em square, 1.5rem, in the text's colour) and its
// test id, each one plain element painted through a mask of its shape: a list row or a log line holds
// several, a scroll draws a screen of rows at once, and a library icon is a styled component (an <svg>
// and its path, styles worked out again at every draw).
import type { CSSProperties } from 'react';
import { addPlainStyles } from './plainStyles';

// Material icon shapes (24 px grid), by the name the library gives them.
export const iconShapes = {
  PlayArrow: 'M8 5v14l11-7z',
  ArrowDropDown: 'M7 10l5 5 5-5z',
  Edit: 'M3 17.25V21h3.75L17.81 9.94l-3.75-3.75zM20.71 7.04c.39-.39.39-1.02 0-1.41l-2.34-2.34a.996.996 0 0 0-1.41 0l-1.83 1.83 3.75 3.75z',
  MoreVert:
    'M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2m0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2m0 6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2',
  DragIndicator:
    'M11 18c0 1.1-.9 2-2 2s-2-.9-2-2 .9-2 2-2 2 .9 2 2m-2-8c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2m0-6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2m6 4c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2m0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2m0 6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2',
  QuestionMark:
    'M11.07 12.85c.77-1.39 2.25-2.21 3.11-3.44.91-1.29.4-3.7-2.18-3.7-1.69 0-2.52 1.28-2.87 2.34L6.54 6.96C7.25 4.83 9.18 3 11.99 3c2.35 0 3.96 1.07 4.78 2.41.7 1.15 1.11 3.3.03 4.9-1.2 1.77-2.35 2.31-2.97 3.45-.25.46-.35.76-.35 2.24h-2.89c-.01-.78-.13-2.05.48-3.15M14 20c0 1.1-.9 2-2 2s-2-.9-2-2 .9-2 2-2 2 .9 2 2',
  Diamond: 'M12.16 3h-.32L9.21 8.25h5.58zm4.3 5.25h5.16L19 3h-5.16zm4.92 1.5h-8.63V20.1zM11.25 20.1V9.75H2.62zM7.54 8.25 10.16 3H5L2.38 8.25z',
  PersonAdd: 'M15 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4m-9-2V7H4v3H1v2h3v3h2v-3h3v-2zm9 4c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4',
  Visibility:
    'M12 4.5C7 4.5 2.73 7.61 1 12c1.73 4.39 6 7.5 11 7.5s9.27-3.11 11-7.5c-1.73-4.39-6-7.5-11-7.5M12 17c-2.76 0-5-2.24-5-5s2.24-5 5-5 5 2.24 5 5-2.24 5-5 5m0-8c-1.66 0-3 1.34-3 3s1.34 3 3 3 3-1.34 3-3-1.34-3-3-3',
  ThumbUp:
    'M1 21h4V9H1zm22-11c0-1.1-.9-2-2-2h-6.31l.95-4.57.03-.32c0-.41-.17-.79-.44-1.06L14.17 1 7.59 7.59C7.22 7.95 7 8.45 7 9v10c0 1.1.9 2 2 2h9c.83 0 1.54-.5 1.84-1.22l3.02-7.05c.09-.23.14-.47.14-.73z',
  Share:
    'M18 16.08c-.76 0-1.44.3-1.96.77L8.91 12.7c.05-.23.09-.46.09-.7s-.04-.47-.09-.7l7.05-4.11c.54.5 1.25.81 2.04.81 1.66 0 3-1.34 3-3s-1.34-3-3-3-3 1.34-3 3c0 .24.04.47.09.7L8.04 9.81C7.5 9.31 6.79 9 6 9c-1.66 0-3 1.34-3 3s1.34 3 3 3c.79 0 1.5-.31 2.04-.81l7.12 4.16c-.05.21-.08.43-.08.65 0 1.61 1.31 2.92 2.92 2.92s2.92-1.31 2.92-2.92-1.31-2.92-2.92-2.92',
  Comment: 'M21.99 4c0-1.1-.89-2-1.99-2H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h14l4 4zM18 14H6v-2h12zm0-3H6V9h12zm0-3H6V6h12z',
  Star: 'M12 17.27 18.18 21l-1.64-7.03L22 9.24l-7.19-.61L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21z',
  TikTok:
    'M16.6 5.82A4.28 4.28 0 0 1 15.54 3h-3.09v12.4a2.59 2.59 0 0 1-2.59 2.5c-1.42 0-2.6-1.16-2.6-2.6 0-1.72 1.66-3.01 3.37-2.48V9.66c-3.45-.46-6.47 2.22-6.47 5.64 0 3.33 2.76 5.7 5.69 5.7 3.14 0 5.69-2.55 5.69-5.7V9.01a7.35 7.35 0 0 0 4.3 1.38V7.3s-1.88.09-3.24-1.48Z',
} as const;
export type IconShape = keyof typeof iconShapes;

// A shape as a mask image: its path in a 24 px square, filled. Where the page can draw paths, into a bitmap
// at twice its usual side in device pixels: a mask of an svg document is drawn again from that document at
// every paint of every icon, and a scroll paints a screen of rows' icons; a bitmap is only sampled.
const MASK_SIDE = 48;
function iconMask(path: string): string {
  const drawn = typeof Path2D === 'undefined' ? null : document.createElement('canvas');
  const context = drawn?.getContext('2d');
  if (!drawn || !context) {
    return `url("data:image/svg+xml,${encodeURIComponent(`<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='${path}'/></svg>`)}")`;
  }
  drawn.width = drawn.height = Math.ceil(MASK_SIDE * Math.max(1, window.devicePixelRatio || 1));
  context.scale(drawn.width / 24, drawn.height / 24);
  context.fill(new Path2D(path));
  return `url("${drawn.toDataURL('image/png')}")`;
}
const PLAIN_ICON_CLASS = 'vq-plain-icon';
const shapeClass = (shape: IconShape) => `${PLAIN_ICON_CLASS}-${shape}`;

addPlainStyles(
  PLAIN_ICON_CLASS,
  `.${PLAIN_ICON_CLASS} {
  user-select: none; width: 1em; height: 1em; display: inline-block; flex-shrink: 0; font-size: 1.5rem;
  background-color: currentColor; -webkit-mask: var(--vq-icon) center / 100% 100% no-repeat; mask: var(--vq-icon) center / 100% 100% no-repeat;
}
${(Object.keys(iconShapes) as IconShape[]).map((shape) => `.${shapeClass(shape)} { --vq-icon: ${iconMask(iconShapes[shape])}; }`).join('\n')}`,
);

export interface PlainIconProps {
  shape: IconShape;
  // Side in px (1.5rem when not given).
  size?: number;
  style?: CSSProperties;
  className?: string;
}

// A side in whole px as a class of its own, written once: an inline style is set on every icon made, and
// keeps the icon from sharing the style worked out for the others.
const sizeClasses = new Map<number, string>();
function sizeClass(size: number): string | null {
  if (!Number.isInteger(size) || size <= 0) return null;
  let name = sizeClasses.get(size);
  if (name === undefined) {
    name = `${PLAIN_ICON_CLASS}-${size}px`;
    sizeClasses.set(size, name);
    addPlainStyles(name, `.${PLAIN_ICON_CLASS}.${name} { font-size: ${size}px; }`);
  }
  return name;
}

export function PlainIcon({ shape, size, style, className }: PlainIconProps) {
  const sized = size === undefined ? null : sizeClass(size);
  const classes = [PLAIN_ICON_CLASS, shapeClass(shape), sized, className].filter(Boolean).join(' ');
  return (
    <span
      className={classes}
      aria-hidden="true"
      data-testid={`${shape}Icon`}
      style={size === undefined || sized !== null ? style : { fontSize: size, ...style }}
    />
  );
}
