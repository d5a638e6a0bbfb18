import { describe, expect, it } from 'vitest';
import { fitScreen } from './EditorCanvas';
import { frameSnapping } from './snapping';
import {
  buildTransform,
  canvasPlacement,
  decimal,
  parseTransform,
  resetPositionTransform,
  screenTransformOfBox,
} from './transform';

describe('parseTransform', () => {
  it.each([
    ['translate(100px, 50px) scale(1, 1) rotate(0deg)', { x: 100, y: 50, sx: 1, sy: 1, r: 0 }],
    ['translate(-3.5px,4px) scale(-2, 2) rotate(90deg)', { x: -3.5, y: 4, sx: -2, sy: 2, r: 90 }],
    ['translate(1px, 2px) scale(1.5)', { x: 1, y: 2, sx: 1.5, sy: 1.5, r: 0 }],
    ['rotate(45deg)', { x: 0, y: 0, sx: 1, sy: 1, r: 45 }],
    // scaleX( is not scale(; only the first match counts.
    ['scaleX(3) translate(1px, 1px) translate(9px, 9px)', { x: 1, y: 1, sx: 1, sy: 1, r: 0 }],
    ['', { x: 0, y: 0, sx: 1, sy: 1, r: 0 }],
    [42, { x: 0, y: 0, sx: 1, sy: 1, r: 0 }],
    [undefined, { x: 0, y: 0, sx: 1, sy: 1, r: 0 }],
    // A style text as the frame leaves it on the box.
    ['position: absolute; width: 50px; transform: translate(60px, 25px) scale(1, 1) rotate(0deg);', { x: 60, y: 25, sx: 1, sy: 1, r: 0 }],
    // A number that does not read falls back to the part's neutral value.
    ['translate(-px, 5px) scale(-)', { x: 0, y: 5, sx: 1, sy: 1, r: 0 }],
  ])('%s', (text, expected) => expect(parseTransform(text)).toEqual(expected));
});

describe('buildTransform', () => {
  it('writes the shortest decimals, never an exponent, and mirrors only by the flag', () => {
    const placed = { x: 0.1 + 0.2, y: 1e-7, sx: 2, sy: 2, r: -0 };
    expect(buildTransform(placed, false)).toBe('translate(0.30000000000000004px, 0.0000001px) scale(2, 2) rotate(0deg)');
    expect(buildTransform({ ...placed, sx: -2 }, false)).toContain('scale(2, 2)');
    expect(buildTransform(placed, true)).toContain('scale(-2, 2)');
    expect(decimal(1e21)).toBe('1000000000000000000000');
  });

  it('reads back what it wrote', () => {
    const placed = { x: -12.25, y: 7, sx: 0.5, sy: 0.5, r: 33.3 };
    expect(parseTransform(buildTransform(placed, false))).toEqual(placed);
  });
});

describe('canvas and screen units', () => {
  it('draws a widget at half scale and stores a drag of 10 canvas pixels as 20 screen pixels', () => {
    const bounds = { transform: 'translate(100px, 50px) scale(1, 1) rotate(0deg)', width: 200, height: 80 };
    const drawn = canvasPlacement(bounds, 0.5);
    expect(drawn).toEqual({ width: 100, height: 40, transform: 'translate(50px, 25px) scale(1, 1) rotate(0deg)' });
    // The frame moves the box 10 px right; its style text is read back.
    const dragged = `width: 100px; transform: ${drawn.transform.replace('50px', '60px')};`;
    expect(screenTransformOfBox(dragged, 0.5, false)).toBe('translate(120px, 50px) scale(1, 1) rotate(0deg)');
  });

  it('keeps the mirror with the flag whatever sign the gesture left, and adds a missing rotate', () => {
    expect(screenTransformOfBox('transform: translate(0px, 0px) scale(2, 2)', 1, true)).toBe(
      'translate(0px, 0px) scale(-2, 2) rotate(0deg)',
    );
    expect(screenTransformOfBox('transform: translate(0px, 0px) scale(-2, 2)', 1, false)).toBe(
      'translate(0px, 0px) scale(2, 2) rotate(0deg)',
    );
    expect(canvasPlacement({ transform: 'scale(2, 2)', fliped: true }, 1).transform).toBe(
      'translate(0px, 0px) scale(-2, 2) rotate(0deg)',
    );
  });

  it('fits the screen to the smaller ratio and fills the height when the area is wider', () => {
    expect(fitScreen({ width: 1000, height: 1000 }, { width: 0, height: 0 }, { width: 1920, height: 1080 }).scale).toBe(1000 / 1920);
    expect(fitScreen({ width: 1000, height: 500 }, { width: 281, height: 500 }, { width: 1080, height: 1920 })).toEqual({
      scale: 500 / 1920,
      fillHeight: true,
    });
    expect(fitScreen({ width: 400, height: 900 }, { width: 400, height: 225 }, { width: 1920, height: 1080 }).fillHeight).toBe(false);
  });

  it('snaps to the screen box edges and centre lines within 3 px, and rotation to right angles within 4°', () => {
    const snapping = frameSnapping({ width: 540, height: 960 });
    expect(snapping).toMatchObject({
      verticalGuidelines: [0, 270, 540],
      horizontalGuidelines: [0, 480, 960],
      snapThreshold: 3,
      snapRotationDegrees: [0, 90, 180, 270],
      snapRotationThreshold: 4,
    });
    expect(Object.keys(snapping.snapDirections).sort()).toEqual(['bottom', 'center', 'left', 'middle', 'right', 'top']);
  });
});

describe('resetPositionTransform', () => {
  it.each([
    [{ width: 100, height: 50, transform: 'translate(10px, 20px) scale(2, 2) rotate(45deg)' }, 'translate(50px, 25px) scale(2, 2) rotate(45deg)'],
    [{ width: 0, height: 0, transform: 'translate(0px, 0px) scale(1.5)' }, 'translate(50px, 50px) scale(1.5)'],
    [{ width: 0, height: 0, transform: 'scale(1.5)' }, 'scale(1.5)'],
    [{ width: 100, height: 40, transform: 'translate(3px, 3px) scale(-1, 1) rotate(0deg)' }, 'translate(-100px, 0px) scale(-1, 1) rotate(0deg)'],
    [{ width: 10, height: 10, transform: 'translate(3px, 3px) rotate(10deg)' }, 'translate(0px, 0px) rotate(10deg)'],
    [{ width: 10, height: 10 }, ''],
    [undefined, ''],
  ])('%j', (bounds, expected) => expect(resetPositionTransform(bounds)).toBe(expected));
});
