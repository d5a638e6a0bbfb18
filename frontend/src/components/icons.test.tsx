import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { ThemeProvider } from '@mui/material';
import SvgIcon from '@mui/material/SvgIcon';
import type { ComponentType } from 'react';
import { Icon, iconShapes, type IconColor, type IconShape } from './icons';
import { theme } from '../theme';

// The window's own marks; every other shape is the library's icon of that name.
const ownMarks: IconShape[] = ['TikTok', 'LivePix', 'Pix'];
const libraryShapes = (Object.keys(iconShapes) as IconShape[]).filter((shape) => !ownMarks.includes(shape));

async function libraryIcon(shape: IconShape): Promise<ComponentType> {
  return ((await import(/* @vite-ignore */ `@mui/icons-material/${shape}`)) as { default: ComponentType }).default;
}

const drawn = (element: Element) => {
  const style = getComputedStyle(element);
  return Object.fromEntries(['font-size', 'color', 'width', 'height', 'display', 'flex-shrink', 'user-select'].map((name) => [name, style.getPropertyValue(name)]));
};

describe('Icon', () => {
  it.each(libraryShapes)('%s is the library icon of that name: its path data and its test id', async (shape) => {
    const Library = await libraryIcon(shape);
    const library = render(<Library />).container.querySelector('svg')!;
    const ours = render(<Icon shape={shape} />).container.querySelector('span')!;
    const parts: readonly string[] = typeof iconShapes[shape] === 'string' ? [iconShapes[shape]] : iconShapes[shape];
    const libraryPaths = [...library.querySelectorAll('path')].map((path) => path.getAttribute('d'));
    expect(parts).toEqual(expect.arrayContaining(libraryPaths));
    expect(parts).toHaveLength(library.children.length);
    expect(ours.dataset.testid).toBe(library.dataset.testid);
  });

  const sizes = [undefined, 'inherit', 'small', 'medium', 'large'] as const;
  const colours: (IconColor | undefined)[] = [undefined, 'inherit', 'action', 'disabled', 'primary', 'secondary', 'error', 'info', 'success', 'warning'];
  it.each([...sizes.map((fontSize) => [fontSize, undefined] as const), ...colours.map((color) => [undefined, color] as const)])(
    'size %s in colour %s is drawn as the library draws it',
    (fontSize, color) => {
      const { container } = render(
        <ThemeProvider theme={theme}>
          <div style={{ fontSize: 13, color: 'rgb(1, 2, 3)' }}>
            <SvgIcon fontSize={fontSize} color={color} />
            <Icon shape="Edit" fontSize={fontSize} color={color} />
          </div>
        </ThemeProvider>,
      );
      const [library, ours] = [container.querySelector('svg')!, container.querySelector('span')!];
      expect(drawn(ours)).toEqual(drawn(library));
      expect(ours).toHaveAttribute('aria-hidden', 'true');
    },
  );

  it.each([
    [38, '38px'],
    [12.5, '12.5px'],
  ])('a side of %s px is drawn %s', (fontSize, side) => {
    const { container } = render(<Icon shape="Edit" fontSize={fontSize} />);
    expect(getComputedStyle(container.querySelector('span')!).fontSize).toBe(side);
  });
});
