// The look of a few library components (a raised sheet, a line of body text, a line cut with an ellipsis)
// as class names of one style sheet, written from the window's theme once. For rows drawn
// in numbers (log lines, list rows): a plain element with a class costs a fraction of a styled component,
// or of an element with a dozen inline properties, to create.
import { decomposeColor, getOverlayAlpha } from '@mui/material/styles';
import { theme } from '../theme';

const { palette, shape, typography } = theme;
const body = typography.body1;

const SHEET_EDGE = 'rgba(0, 0, 0, 0.4)';

// The elevations a sheet comes in.
const ELEVATIONS = [1, 3] as const;
type Elevation = (typeof ELEVATIONS)[number];

// A raised bar beside a long list (the shell's tabs, a page's tool bar), as the `sx` of its library sheet:
// without its shadow, which falls over the list and is painted again at every scroll frame, and with the
// sheet's dark edge on the list's side (none where the bar has a divider of its own).
export function flatBar(edge?: 'Top' | 'Right'): Record<string, string> {
  return edge ? { boxShadow: 'none', [`border${edge}`]: `1px solid ${SHEET_EDGE}` } : { boxShadow: 'none' };
}

export const plain = {
  sheet: (elevation: Elevation) => `vq-plain-sheet-${elevation}`,
  body: 'vq-plain-body',
  oneLine: 'vq-plain-one-line',
} as const;

// The dark scheme lightens a raised sheet with a white overlay; blended into one colour here, so the
// sheet paints no gradient image. Its edge is a thin dark border where the library draws a shadow: the
// window draws in software, where a blurred shadow is costly to paint (a list paints a screen of sheets at
// every scroll frame), and on the dark background the lighter sheet shows its depth.
function sheetColor(elevation: Elevation): string {
  const paper = decomposeColor(palette.background.paper).values;
  if (palette.mode !== 'dark') return palette.background.paper;
  const alpha = Number(getOverlayAlpha(elevation));
  const [r, g, b] = paper.slice(0, 3).map((channel) => Math.round(channel * (1 - alpha) + 255 * alpha));
  return `rgb(${r}, ${g}, ${b})`;
}

function rules(): string {
  const sheets = ELEVATIONS.map(
    (elevation) => `
.${plain.sheet(elevation)} {
  background-color: ${sheetColor(elevation)};
  color: ${palette.text.primary};
  border-radius: ${shape.borderRadius}px;
  border: 1px solid ${SHEET_EDGE};
}`,
  ).join('');
  return `${sheets}
.${plain.body}, .${plain.oneLine} {
  margin: 0;
  font-family: ${body.fontFamily};
  font-weight: ${body.fontWeight};
  font-size: ${body.fontSize};
  line-height: ${body.lineHeight};
  letter-spacing: ${body.letterSpacing};
}
.${plain.oneLine} {
  min-width: 0;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}
`;
}

// Writes `css` into the document once, under `id`: each module of plain controls adds its rules when it is
// first loaded.
export function addPlainStyles(id: string, css: string): void {
  if (typeof document === 'undefined' || document.getElementById(id)) return;
  const sheet = document.createElement('style');
  sheet.id = id;
  sheet.textContent = css;
  document.head.appendChild(sheet);
}

addPlainStyles('vq-plain-styles', rules());

