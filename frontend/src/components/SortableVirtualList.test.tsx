import { describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { memo, useRef } from 'react';
import { SortableVirtualList, type SortableRowProps } from './SortableVirtualList';

const Row = memo(function Row({ id, handle }: SortableRowProps) {
  return (
    <button type="button" aria-label={`move ${id}`} {...handle.attributes} {...handle.listeners}>
      {id}
    </button>
  );
});

function List({ ids }: { ids: string[] }) {
  const box = useRef<HTMLDivElement>(null);
  return (
    <div ref={box}>
      <SortableVirtualList ids={ids} scrollElement={box} estimateSize={50} Row={Row} onMove={() => undefined} />
    </div>
  );
}

// A handle taking part in the sorting carries the drag library's description for screen readers.
const sortable = (id: string) => screen.getByLabelText(`move ${id}`).hasAttribute('aria-describedby');

describe('sortable virtual list', () => {
  it('makes the rows sortable while a handle has the focus, and no longer once the focused row is gone', () => {
    const ids = ['a', 'b', 'c', 'd'];
    const { rerender } = render(<List ids={ids} />);
    expect(sortable('b')).toBe(false);

    act(() => screen.getByLabelText('move a').focus());
    expect(ids.map(sortable)).toEqual([true, true, true, true]);

    act(() => screen.getByLabelText('move a').blur());
    expect(sortable('b')).toBe(false);

    // The focused row leaves the list (scrolled out of view, or deleted): the focus went with it.
    act(() => screen.getByLabelText('move a').focus());
    rerender(<List ids={['b', 'c', 'd']} />);
    expect(['b', 'c', 'd'].map(sortable)).toEqual([false, false, false]);
  });
});
