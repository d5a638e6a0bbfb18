import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { parseSyncedAddress, syncedEventNames, useEventValue, useSyncedValue, useUpdateEffect } from './bindings';
import { installFakeChannel, settle } from '../test/fakeChannel';

describe('parseSyncedAddress', () => {
  it.each([
    ['tiktok::connected', { key: 'tiktok::connected' }],
    ['config::value::(livepix_widget_url)', { key: 'config::value', arg: 'livepix_widget_url' }],
    ['widgets::widget::(0f0e)', { key: 'widgets::widget', arg: '0f0e' }],
    ['config::value(a)b', { key: 'config::value', arg: 'a' }],
    ['x::(', { key: 'x', arg: '' }],
  ])('%s', (address, expected) => expect(parseSyncedAddress(address)).toEqual(expected));
});

function Synced({ address, transform, label = 'v' }: { address: string; transform?: (p: unknown) => string; label?: string }) {
  const [value, set, synced] = useSyncedValue<string>(address, 'initial', transform);
  return (
    <div>
      <span data-testid={label}>{`${value}|${synced}`}</span>
      <button onClick={() => set('mine')}>set {label}</button>
    </div>
  );
}

describe('useSyncedValue', () => {
  it('listens, then asks with the arg, sets with [arg, value] and takes the owner publication as the truth', async () => {
    const fake = installFakeChannel();
    render(<Synced address="config::value::(livepix_widget_url)" />);
    await settle();
    const published = 'c::config::value::livepix_widget_url::post';
    expect(fake.emitted).toHaveLength(1);
    expect(fake.emitted[0]).toMatchObject({ event: 's::config::value::get', payload: 'livepix_widget_url' });
    expect(fake.emitted[0].listening.get(published)).toBe(1);
    expect(screen.getByTestId('v')).toHaveTextContent('initial|false');

    fake.publish(published, 'owner');
    expect(screen.getByTestId('v')).toHaveTextContent('owner|true');
    fireEvent.click(screen.getByText('set v'));
    await settle();
    expect(screen.getByTestId('v')).toHaveTextContent('mine|false');
    expect(fake.emittedNamed('s::config::value::post')).toEqual([['livepix_widget_url', 'mine']]);
    fake.publish(published, 'stored');
    expect(screen.getByTestId('v')).toHaveTextContent('stored|true');
  });

  it('without an arg asks with no payload and sets the bare value', async () => {
    const fake = installFakeChannel();
    render(<Synced address="tiktok::connected" />);
    await settle();
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([['s::tiktok::connected::get', undefined]]);
    fireEvent.click(screen.getByText('set v'));
    expect(fake.emittedNamed('s::tiktok::connected::post')).toEqual(['mine']);
    expect(syncedEventNames({ key: 'tiktok::connected' }).published).toBe('c::tiktok::connected::post');
  });

  it('ignores a publication the transform cannot read', async () => {
    const fake = installFakeChannel();
    const transform = (p: unknown) => {
      if (typeof p !== 'string') throw new Error('not text');
      return p.toUpperCase();
    };
    render(<Synced address="k" transform={transform} />);
    await settle();
    fake.publish('c::k::post', 42);
    expect(screen.getByTestId('v')).toHaveTextContent('initial|false');
    fake.publish('c::k::post', 'ok');
    expect(screen.getByTestId('v')).toHaveTextContent('OK|true');
  });

  it('keeps two views of one key in step whichever sets it, and stops listening when they go', async () => {
    const fake = installFakeChannel();
    const { unmount } = render(
      <>
        <Synced address="k" label="a" />
        <Synced address="k" label="b" />
      </>,
    );
    await settle();
    fireEvent.click(screen.getByText('set a'));
    await settle();
    expect(screen.getByTestId('a')).toHaveTextContent('mine|false');
    fake.publish('c::k::post', 'mine');
    expect(screen.getByTestId('a')).toHaveTextContent('mine|true');
    expect(screen.getByTestId('b')).toHaveTextContent('mine|true');
    expect(fake.listeners('c::k::post')).toBe(2);
    unmount();
    expect(fake.listeners('c::k::post')).toBe(0);
  });
});

function EventValue({ request }: { request?: () => void }) {
  const value = useEventValue('integrations::profile-list', null, request);
  return <span data-testid="e">{String(value)}</span>;
}

describe('useSyncedValue moved to another arg', () => {
  it('drops the old subscription, asks for the new arg and starts from the initial value', async () => {
    const fake = installFakeChannel();
    const { rerender } = render(<Synced address="widgets::widget::(one)" />);
    await settle();
    fake.publish('c::widgets::widget::one::post', 'first');
    expect(screen.getByTestId('v')).toHaveTextContent('first|true');
    rerender(<Synced address="widgets::widget::(two)" />);
    expect(screen.getByTestId('v')).toHaveTextContent('initial|false');
    await settle();
    expect(fake.listeners('c::widgets::widget::one::post')).toBe(0);
    expect(fake.emittedNamed('s::widgets::widget::get')).toEqual(['one', 'two']);
    fake.publish('c::widgets::widget::one::post', 'late');
    expect(screen.getByTestId('v')).toHaveTextContent('initial|false');
  });
});

describe('useEventValue', () => {
  it('asks "<name>::req" once listening and shows each payload', async () => {
    const fake = installFakeChannel();
    render(<EventValue />);
    await settle();
    expect(fake.emitted).toHaveLength(1);
    expect(fake.emitted[0].event).toBe('integrations::profile-list::req');
    expect(fake.emitted[0].listening.get('integrations::profile-list')).toBe(1);
    fake.publish('integrations::profile-list', 7);
    expect(screen.getByTestId('e')).toHaveTextContent('7');
  });

  it('runs the given request in place of its own, and an empty one asks nothing', async () => {
    const fake = installFakeChannel();
    let asked = 0;
    render(<EventValue request={() => (asked += 1)} />);
    render(<EventValue request={() => undefined} />);
    await settle();
    expect(asked).toBe(1);
    expect(fake.emitted).toEqual([]);
  });

  it('drops a listener whose view left before the registration finished', async () => {
    const fake = installFakeChannel();
    const { unmount } = render(<EventValue />);
    unmount();
    await settle();
    expect(fake.listeners('integrations::profile-list')).toBe(0);
    expect(fake.emitted).toEqual([]);
  });
});

describe('useUpdateEffect', () => {
  it('runs on changes only, with the clean-up before the next run and at the end', () => {
    const log: string[] = [];
    function Probe() {
      const [n, setN] = useState(0);
      useUpdateEffect(() => {
        log.push(`run ${n}`);
        return () => {
          log.push(`clean ${n}`);
        };
      }, [n]);
      return <button onClick={() => setN(n + 1)}>next</button>;
    }
    const { unmount } = render(<Probe />);
    expect(log).toEqual([]);
    fireEvent.click(screen.getByText('next'));
    fireEvent.click(screen.getByText('next'));
    unmount();
    expect(log).toEqual(['run 1', 'clean 1', 'run 2', 'clean 2']);
  });
});
