// A widget's place on its screen is one CSS transform text, in screen pixels, applied to its box placed at the
// screen's top-left corner with the box's centre as origin:
//   translate(Xpx, Ypx) scale(SX, SY) rotate(Rdeg)
import type { WidgetBounds } from '../../lib/records';

export interface Placement {
  x: number;
  y: number;
  sx: number;
  sy: number;
  r: number;
}

// A number of a transform text: digits, "-" and "." (no exponent).
const NUMBER = '([-\\d.]+)';
const TRANSLATE = new RegExp(`translate\\(${NUMBER}px,\\s*${NUMBER}px\\)`);
const SCALE = new RegExp(`scale\\(${NUMBER}(?:,\\s*${NUMBER})?\\)`);
const ROTATE = new RegExp(`rotate\\(${NUMBER}deg\\)`);
// Reset Position reads the scale a little more loosely: the comma may stand alone.
const RESET_SCALE = new RegExp(`scale\\(${NUMBER},?\\s*${NUMBER}?\\)`);
const ANY_TRANSLATE = /translate\([^(),]*,[^()]*\)/g;

// An unreadable number ("-", "1.2.3" reads as 1.2) falls back to the part's neutral value.
function number(text: string | undefined, fallback: number): number {
  if (text === undefined) return fallback;
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : fallback;
}

export function parseTransform(transform: unknown): Placement {
  if (typeof transform !== 'string') return { x: 0, y: 0, sx: 1, sy: 1, r: 0 };
  const translate = TRANSLATE.exec(transform);
  const scale = SCALE.exec(transform);
  const rotate = ROTATE.exec(transform);
  const sx = number(scale?.[1], 1);
  return {
    x: number(translate?.[1], 0),
    y: number(translate?.[2], 0),
    sx,
    sy: scale?.[2] === undefined ? sx : number(scale[2], sx),
    r: number(rotate?.[1], 0),
  };
}

// Shortest decimal form, never with an exponent (the reader above takes none).
export function decimal(value: number): string {
  if (!Number.isFinite(value) || Object.is(value, -0)) return value === 0 ? '0' : String(value);
  const text = String(value);
  if (!/e/i.test(text)) return text;
  if (Math.abs(value) >= 1) return BigInt(Math.round(value)).toString();
  return value.toFixed(20).replace(/0+$/, '').replace(/\.$/, '');
}

// The horizontal mirror follows the widget's flag, whatever sign a gesture produced.
export function buildTransform({ x, y, sx, sy, r }: Placement, fliped: boolean): string {
  const mirroredSx = fliped ? -Math.abs(sx) : Math.abs(sx);
  return `translate(${decimal(x)}px, ${decimal(y)}px) scale(${decimal(mirroredSx)}, ${decimal(sy)}) rotate(${decimal(r)}deg)`;
}

// Screen units to canvas units and back: positions and sizes scale, scale factors and angles do not.
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function toCanvas(box: Box, scale: number): Box {
  return { x: box.x * scale, y: box.y * scale, width: box.width * scale, height: box.height * scale };
}

export function toScreen(box: Box, scale: number): Box {
  return { x: box.x / scale, y: box.y / scale, width: box.width / scale, height: box.height / scale };
}

// The transform that puts the widget's scaled box (rotation aside) at the screen's top-left corner, keeping
// its scale and rotation. Scaling is about the centre, so a box scaled by s sticks out by size × (s − 1) / 2.
export function resetPositionTransform(bounds: WidgetBounds | undefined): string {
  const transform = typeof bounds?.transform === 'string' ? bounds.transform : '';
  const scale = RESET_SCALE.exec(transform);
  const sx = scale ? number(scale[1], 1) : 1;
  const sy = scale ? number(scale[2], sx) : 1;
  const width = typeof bounds?.width === 'number' && bounds.width !== 0 ? bounds.width : 200;
  const height = typeof bounds?.height === 'number' && bounds.height !== 0 ? bounds.height : 200;
  const dx = (width * (sx - 1)) / 2;
  const dy = (height * (sy - 1)) / 2;
  return transform.replace(ANY_TRANSLATE, `translate(${decimal(dx)}px, ${decimal(dy)}px)`);
}

const finiteOr0 = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// Where the canvas draws a widget's box: its size and transform in canvas units.
export function canvasPlacement(bounds: WidgetBounds, scale: number): { width: number; height: number; transform: string } {
  const placement = parseTransform(bounds.transform);
  const canvas = toCanvas({ x: placement.x, y: placement.y, width: finiteOr0(bounds.width), height: finiteOr0(bounds.height) }, scale);
  return {
    width: canvas.width,
    height: canvas.height,
    transform: buildTransform({ ...placement, x: canvas.x, y: canvas.y }, bounds.fliped === true),
  };
}

// The transform to store for a box the frame has moved: its style text read back in screen units.
export function screenTransformOfBox(styleText: string, scale: number, fliped: boolean): string {
  const placement = parseTransform(styleText);
  const screen = toScreen({ x: placement.x, y: placement.y, width: 0, height: 0 }, scale);
  return buildTransform({ ...placement, x: screen.x, y: screen.y }, fliped);
}
