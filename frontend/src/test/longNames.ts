// A name far wider than any title, row or list entry, and the check that a place cuts it: one line ending
// in an ellipsis, the whole name on hover.
import { expect } from 'vitest';

export const longName = 'Nome muito longo de uma ação '.repeat(200).slice(0, 5000);

export function expectCut(element: HTMLElement, name: string = longName) {
  expect(element).toHaveAttribute('title', name);
  const { whiteSpace, overflow, textOverflow } = getComputedStyle(element);
  expect({ whiteSpace, overflow, textOverflow }).toEqual({ whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' });
}
