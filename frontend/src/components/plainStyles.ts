// The look of a few library components (a raised sheet, a line of body text, a line cut with an ellipsis,
// a vertical rule) as class names of one style sheet, written from the window's theme once. For rows drawn
// in numbers (log lines, list rows): a plain element with a class costs a fraction of a styled component,
// or of an element with a dozen inline properties, to create.
import { decomposeColor, getOverlayAlpha } from '@mui/material/styles';
import { theme } from '../theme';

const { palette, shadows, shape, typography } = theme;
const body = typography.body1;

export const plain = {
  sheet: 'vq-plain-sheet',
  body: 'vq-plain-body',
  oneLine: 'vq-plain-one-line',
  verticalRule: 'vq-plain-vertical-rule',
} as const;

// The raised sheet's elevation.
const ELEVATION = 3;

// The dark scheme lightens a raised sheet with a white overlay; blended into one colour here, so the
// sheet paints no gradient image.
function sheetColor(): string {
  const paper = decomposeColor(palette.background.paper).values;
  if (palette.mode !== 'dark') return palette.background.paper;
  const alpha = Number(getOverlayAlpha(ELEVATION));
  const [r, g, b] = paper.slice(0, 3).map((channel) => Math.round(channel * (1 - alpha) + 255 * alpha));
  return `rgb(${r}, ${g}, ${b})`;
}

function rules(): string {
  return `
.${plain.sheet} {
  background-color: ${sheetColor()};
  color: ${palette.text.primary};
  border-radius: ${shape.borderRadius}px;
  box-shadow: ${shadows[ELEVATION]};
}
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
.${plain.verticalRule} {
  margin: 0 10px;
  flex-shrink: 0;
  align-self: stretch;
  height: auto;
  border: 0 solid ${palette.divider};
  border-right-width: thin;
}
`;
}

// Written into the document when this module is first loaded.
if (typeof document !== 'undefined' && !document.getElementById('vq-plain-styles')) {
  const sheet = document.createElement('style');
  sheet.id = 'vq-plain-styles';
  sheet.textContent = rules();
  document.head.appendChild(sheet);
}
