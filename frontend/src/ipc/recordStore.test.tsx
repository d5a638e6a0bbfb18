import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { installFakeChannel, settle } from '../test/fakeChannel';
import { useRecordsOf, type RecordSource } from './recordStore';

const widgets: RecordSource<`c::widgets::widget::${string}::post`, { name: string }> = {
  event: (id) => `c::widgets::widget::${id}::post`,
  ask: 's::widgets::widget::get',
  read: (widget) => widget,
};

function Names({ ids }: { ids: string[] }) {
  const records = useRecordsOf(widgets, ids);
  return <span data-testid="names">{ids.map((id) => records.get(id)?.name ?? '-').join(',')}</span>;
}

const recordOf = (id: string, name: string) => ({ id, type: 'text', name });

describe('the records of an id list', () => {
  it('ask for what a list adds, drop what it leaves, and ask again for every record held when the profile changes', async () => {
    const fake = installFakeChannel();
    const { rerender } = render(<Names ids={['a', 'b']} />);
    await settle();
    fake.publish('c::profiles::current::post', 'p1');
    await settle();
    expect(fake.emittedNamed('s::widgets::widget::get').sort()).toEqual(['a', 'b']);
    fake.publish('c::widgets::widget::a::post', recordOf('a', 'A'));
    fake.publish('c::widgets::widget::b::post', recordOf('b', 'B'));
    await settle();
    expect(screen.getByTestId('names')).toHaveTextContent('A,B');

    fake.clear();
    rerender(<Names ids={['b', 'c']} />);
    await settle();
    expect(fake.emittedNamed('s::widgets::widget::get')).toEqual(['c']);
    expect(fake.listeners('c::widgets::widget::a::post')).toBe(0);

    // Another profile whose widgets have the same ids: the records shown are asked for again, the one
    // still unanswered ("c") once its answer is in, since that answer may be the last profile's.
    fake.clear();
    fake.publish('c::profiles::current::post', 'p2');
    await settle();
    expect(fake.emittedNamed('s::widgets::widget::get')).toEqual(['b']);
    fake.publish('c::widgets::widget::c::post', recordOf('c', 'old C'));
    expect(fake.emittedNamed('s::widgets::widget::get')).toEqual(['b', 'c']);
    fake.publish('c::widgets::widget::b::post', recordOf('b', 'new B'));
    fake.publish('c::widgets::widget::c::post', recordOf('c', 'new C'));
    await settle();
    expect(screen.getByTestId('names')).toHaveTextContent('new B,new C');
    expect(fake.emittedNamed('s::widgets::widget::get')).toEqual(['b', 'c']);
  });

  it('draws once for answers that arrive together, and not at all for an answer equal to the record held', async () => {
    const fake = installFakeChannel();
    let draws = 0;
    const ids = ['a', 'b'];
    function Probe() {
      const records = useRecordsOf(widgets, ids);
      draws += 1;
      return <span data-testid="n">{records.size}</span>;
    }
    render(<Probe />);
    await settle();
    const before = draws;
    fake.publishTogether([
      ['c::widgets::widget::a::post', recordOf('a', 'A')],
      ['c::widgets::widget::b::post', recordOf('b', 'B')],
    ]);
    await settle();
    expect(screen.getByTestId('n')).toHaveTextContent('2');
    expect(draws - before).toBe(1);
    fake.publish('c::widgets::widget::a::post', recordOf('a', 'A'));
    await settle();
    expect(draws - before).toBe(1);
  });
});
