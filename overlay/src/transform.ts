// A widget's place as the Widgets page writes it: "translate(Xpx, Ypx) scale(SX, SY) rotate(Rdeg)".
// The page that edits it is built apart from this one, so the reading is kept here in the same terms.
export interface Placement {
  x: number;
  y: number;
  sx: number;
  sy: number;
  r: number;
}

const NUMBER = '([-\\d.]+)';
const TRANSLATE = new RegExp(`translate\\(${NUMBER}px,\\s*${NUMBER}px\\)`);
const SCALE = new RegExp(`scale\\(${NUMBER}(?:,\\s*${NUMBER})?\\)`);
const ROTATE = new RegExp(`rotate\\(${NUMBER}deg\\)`);

function number(text: string | undefined, fallback: number): number {
  if (text === undefined) return fallback;
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : fallback;
}

export function parseTransform(transform: string): Placement {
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

export function buildTransform({ x, y, sx, sy, r }: Placement, fliped: boolean): string {
  const mirroredSx = fliped ? -Math.abs(sx) : Math.abs(sx);
  return `translate(${x}px, ${y}px) scale(${mirroredSx}, ${sy}) rotate(${r}deg)`;
}
