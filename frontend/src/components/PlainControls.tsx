// An icon button and a switch of plain elements with the library's look (no ripple): a list row holds
// several, and a screen of rows is made at once, and again as the list scrolls. Painted without a shadow,
// a transparency or a transform, each a costly layer to paint for a window that draws in software: the
// thumb moves by its place, and the track and the hidden input take their colour as it is.
import { forwardRef, type ButtonHTMLAttributes, type ChangeEvent, type ReactNode } from 'react';
import { alpha } from '@mui/material/styles';
import { addPlainStyles } from './plainStyles';
import { theme } from '../theme';

const { palette, transitions } = theme;
const quick = (properties: string[]) => transitions.create(properties, { duration: transitions.duration.shortest });
const thumbOff = palette.mode === 'dark' ? palette.grey[300] : palette.common.white;

addPlainStyles(
  'vq-plain-controls',
  `
.vq-icon-button {
  display: inline-flex; align-items: center; justify-content: center; box-sizing: border-box;
  flex: 0 0 auto; margin: 0; padding: 8px; border: 0; border-radius: 50%; outline: 0; background-color: transparent;
  cursor: pointer; user-select: none; vertical-align: middle; appearance: none; text-align: center; font-size: 1.5rem;
  color: ${palette.action.active}; transition: ${quick(['background-color'])};
}
.vq-icon-button:hover { background-color: ${palette.action.hover}; }
.vq-icon-button:focus-visible { background-color: ${palette.action.focus}; }
.vq-switch {
  display: inline-flex; position: relative; box-sizing: border-box; flex-shrink: 0; overflow: hidden; z-index: 0;
  width: 58px; height: 38px; padding: 12px; vertical-align: middle;
}
.vq-switch-base {
  position: absolute; top: 0; left: 0; z-index: 1; display: inline-flex; padding: 9px; border-radius: 50%;
  color: ${thumbOff}; transition: ${quick(['left', 'background-color'])};
}
.vq-switch-base:hover { background-color: ${palette.action.hover}; }
.vq-switch[data-checked] .vq-switch-base { left: 20px; color: ${palette.primary.main}; }
.vq-switch[data-checked] .vq-switch-base:hover { background-color: ${alpha(palette.primary.main, palette.action.hoverOpacity)}; }
.vq-switch-input {
  position: absolute; top: 0; left: -100%; width: 300%; height: 100%; margin: 0; padding: 0; appearance: none;
  border: 0; outline: 0; background: transparent; cursor: pointer; z-index: 1;
}
.vq-switch-base::after {
  content: ''; width: 20px; height: 20px; border-radius: 50%; background-color: currentColor;
}
.vq-switch::before {
  content: ''; width: 100%; height: 100%; border-radius: 7px; z-index: -1; background-color: ${alpha(palette.common.white, 0.3)};
  transition: ${quick(['background-color'])};
}
.vq-switch[data-checked]::before { background-color: ${alpha(palette.primary.main, 0.5)}; }
.vq-switch-base:has(> .vq-switch-input:focus-visible)::after { outline: 2px solid ${palette.primary.main}; outline-offset: 2px; }
`,
);

export const PlainIconButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement> & { children: ReactNode }>(
  function PlainIconButton({ className, type = 'button', ...props }, ref) {
    return <button ref={ref} type={type} className={className ? `vq-icon-button ${className}` : 'vq-icon-button'} {...props} />;
  },
);

export interface PlainSwitchProps {
  checked: boolean;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  'aria-label'?: string;
}

export function PlainSwitch({ checked, onChange, 'aria-label': label }: PlainSwitchProps) {
  return (
    // The thumb and the track are drawn by the style sheet, as boxes of the base and of the switch.
    <span className="vq-switch" data-checked={checked || undefined}>
      <span className="vq-switch-base">
        <input type="checkbox" role="switch" className="vq-switch-input" checked={checked} onChange={onChange} aria-label={label} />
      </span>
    </span>
  );
}
