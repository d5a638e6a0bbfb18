import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ActionCacheProvider } from '../../shell/actionCaches';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';
import { expectCut, longName } from '../../test/longNames';
import { createTriggeredEventLog, feedFromBackEnd, type TriggeredEventLog } from './eventLog';
import { readingPace } from './frameBatch';
import { actionsText } from './logRow';
import { connectionColor } from './connection';
import { LiveView } from './LivePage';

const like = (uniqueId: string, actions: unknown[] = []) => ({
  type: 'tiktok',
  payload: { sub_type: 'like', payload: { uniqueId } },
  actions,
});

describe('triggered event log', () => {
  it.each([41, 80, 81, 200])('keeps the newest 40 of %i, newest first, each with an id of its own', (count) => {
    const log = createTriggeredEventLog();
    for (let n = 1; n <= count; n += 1) log.add(like(`user${n}`));
    const entries = log.entries();
    const senders = entries.map((e) => (e.payload as { payload: { uniqueId: string } }).payload.uniqueId);
    expect(senders).toEqual(Array.from({ length: 40 }, (_, n) => `user${count - n}`));
    expect(new Set(entries.map((e) => e.id)).size).toBe(40);
    expect(entries[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    // The same list until the next event: a view reading it again between two events draws nothing new.
    expect(log.entries()).toBe(entries);
    log.add(like('next'));
    expect(log.entries()).not.toBe(entries);
  });

  it('reads a malformed event without breaking the log', () => {
    const log = createTriggeredEventLog();
    log.add(null);
    log.add({ type: 'pix', payload: { amount: 3 }, actions: 'not a list' });
    expect(log.entries().map((e) => [e.type, e.actions])).toEqual([['pix', []], ['', []]]);
  });

  it.each([
    ['one action once', [[1, ['intro']]], 'Intro'],
    ['counts above one', [[1, ['intro']], [3, ['boom']]], 'Intro,Boom .3x'],
    ['Som twice', [[2, ['som']]], 'Som .2x'],
    ['an unknown action', [[1, ['gone']]], 'Not Found'],
    ['several ids in one entry', [[2, ['intro', 'som']]], 'Intro .2x,Som .2x'],
    ['a single id instead of a list', [[1, 'som']], 'Som'],
    ['no actions', [], ''],
  ])('names the actions: %s', (_, actions, text) => {
    const index = new Map([
      ['intro', { id: 'intro', name: 'Intro', instruction: null }],
      ['boom', { id: 'boom', name: 'Boom', instruction: null }],
      ['som', { id: 'som', name: 'Som', instruction: null }],
    ]);
    expect(actionsText(actions as never, index)).toBe(text);
  });
});

function renderLive(log: TriggeredEventLog = createTriggeredEventLog()) {
  return render(
    <ActionCacheProvider>
      <LiveView log={log} />
    </ActionCacheProvider>,
  );
}

const liveButton = () => screen.getByRole('button', { name: 'TikTok' });
const donationButton = () => screen.getByRole('button', { name: 'LivePix' });

async function shown(fake: FakeChannel) {
  await settle();
  fake.publish('c::config::value::connect_live_uniqueid::post', 'streamer');
  fake.publish('c::config::value::livepix_widget_url::post', null);
  fake.publish('c::tiktok::connected::post', null);
  fake.publish('c::livepix::connected::post', 'Disconnected');
}

// Role queries over MUI trees are slow on a loaded machine; the default 5 s is too tight there.
describe('Live page', () => {
  it('shows the log fed from the start, also what came while the page was away', async () => {
    const fake = installFakeChannel();
    const log = createTriggeredEventLog();
    feedFromBackEnd(log);
    await settle();
    fake.publish('event_triggered', like('early', [[1, ['a1']]]));
    const first = renderLive(log);
    await settle();
    fake.publish('c::actions::action-list::post', ['a1']);
    await settle();
    fake.publish('actions::a1::action', { id: 'a1', name: 'Intro', instruction: null });
    await settle();
    const rows = () => screen.getAllByTestId('triggered-event');
    expect(rows()).toHaveLength(1);
    expect(within(rows()[0]).getByText('early')).toBeInTheDocument();
    expect(within(rows()[0]).getByTestId('triggered-actions')).toHaveTextContent('Intro');

    first.unmount();
    fake.publish('event_triggered', { type: 'hotkey', payload: { key: 'KeyK', is_repeating: false, keys: ['ControlLeft', 'KeyK'] }, actions: [[2, ['a1']]] });
    renderLive(log);
    await settle();
    fake.publish('c::actions::action-list::post', ['a1']);
    await settle();
    fake.publish('actions::a1::action', { id: 'a1', name: 'Intro', instruction: null });
    await settle();
    expect(rows()).toHaveLength(2);
    expect(within(rows()[0]).getByText('TestUser')).toBeInTheDocument();
    expect(within(rows()[0]).getByText('ControlLeft+K')).toBeInTheDocument();
    expect(within(rows()[0]).getByTestId('triggered-actions')).toHaveTextContent('Intro .2x');
    fake.publish('event_triggered', like('late'));
    expect(within(rows()[0]).getByText('late')).toBeInTheDocument();
  });

  it('cuts the names of the actions an event started with an ellipsis, whole on hover', async () => {
    const fake = installFakeChannel();
    const log = createTriggeredEventLog();
    log.add(like('u1', [[2, ['a1']]]));
    renderLive(log);
    await settle();
    fake.publish('c::actions::action-list::post', ['a1']);
    await settle();
    fake.publish('actions::a1::action', { id: 'a1', name: longName, instruction: null });
    await settle();
    expectCut(screen.getByTestId('triggered-actions'), `${longName} .2x`);
  });

  it('binds its five values listening first, and types into the configuration at once', async () => {
    const fake = installFakeChannel();
    renderLive();
    await shown(fake);
    const asked = fake.emitted.filter((e) => e.event === 's::config::value::get');
    expect(asked.map((e) => e.payload).sort()).toEqual(['connect_live_uniqueid', 'first_connect_live_warning', 'livepix_widget_url']);
    for (const ask of asked) expect(ask.listening.get(`c::config::value::${ask.payload}::post`)).toBe(1);
    expect(fake.emittedNamed('s::tiktok::connected::get')).toHaveLength(1);

    expect(screen.getByPlaceholderText('@ do streamer')).toHaveValue('streamer');
    expect(screen.getByPlaceholderText('@ url do widget')).toHaveValue('');
    expect(screen.getByPlaceholderText('@ url do widget')).toHaveAttribute('type', 'password');
    fireEvent.change(screen.getByPlaceholderText('@ url do widget'), { target: { value: 'https://widget.example/embed/abc' } });
    expect(fake.emittedNamed('s::config::value::post')).toEqual([['livepix_widget_url', 'https://widget.example/embed/abc']]);
    expect(liveButton()).toHaveAttribute('data-state', 'Disconnected');
  });

  it('keeps fast typing when the echoes of earlier keystrokes come back late', async () => {
    const fake = installFakeChannel();
    renderLive();
    await shown(fake);
    const field = screen.getByPlaceholderText('@ do streamer');
    fireEvent.change(field, { target: { value: 'streamerA' } });
    fireEvent.change(field, { target: { value: 'streamerAB' } });
    fake.publish('c::config::value::connect_live_uniqueid::post', 'streamerA');
    expect(field).toHaveValue('streamerAB');
    fireEvent.change(field, { target: { value: 'streamerABC' } });
    fake.publish('c::config::value::connect_live_uniqueid::post', 'streamerAB');
    fake.publish('c::config::value::connect_live_uniqueid::post', 'streamerABC');
    expect(field).toHaveValue('streamerABC');
    expect(fake.emittedNamed('s::config::value::post').map((p) => (p as string[])[1])).toEqual(['streamerA', 'streamerAB', 'streamerABC']);
  });

  it.each([
    ['Connected', 'success', 'tiktok::disconnect'],
    ['Connecting', 'warning', 'tiktok::disconnect'],
    ['Disconnected', 'error', 'tiktok::connect'],
    ['Something else', 'error', 'tiktok::connect'],
  ])('live room %s: %s button, a click sends %s', async (stateText, colour, sent) => {
    expect(connectionColor(stateText)).toBe(colour);
    const fake = installFakeChannel();
    renderLive();
    await shown(fake);
    fake.publish('c::config::value::first_connect_live_warning::post', false);
    fake.publish('c::tiktok::connected::post', stateText);
    fake.clear();
    fireEvent.click(liveButton());
    expect(fake.emitted.map((e) => e.event)).toEqual([sent]);
    if (sent === 'tiktok::connect') expect(fake.emitted[0].payload).toBe('streamer');
  });

  it('connects and disconnects the donation widget with the typed address', async () => {
    const fake = installFakeChannel();
    renderLive();
    await shown(fake);
    fake.publish('c::config::value::livepix_widget_url::post', 'https://widget.example/embed/abc');
    fake.clear();
    fireEvent.click(donationButton());
    fake.publish('c::livepix::connected::post', 'Connecting');
    fireEvent.click(donationButton());
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([
      ['livepix::connect::post', 'https://widget.example/embed/abc'],
      ['livepix::disconnect::post', undefined],
    ]);
  });

  it('warns before the first connection; ticking "Não mostrar novamente" stores false and the next click connects at once', async () => {
    const fake = installFakeChannel();
    renderLive();
    await shown(fake);
    // Never stored: arrives as null and reads as true.
    fake.publish('c::config::value::first_connect_live_warning::post', null);
    fake.clear();
    fireEvent.click(liveButton());
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Aviso de Primeira Conexão')).toBeInTheDocument();
    expect(within(dialog).getAllByRole('listitem')).toHaveLength(3);
    expect(within(dialog).getByRole('button', { name: 'Entendi' })).toHaveFocus();
    expect(fake.emitted).toEqual([]);
    fireEvent.click(within(dialog).getByLabelText('Não mostrar novamente'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Entendi' }));
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([
      ['s::config::value::post', ['first_connect_live_warning', false]],
      ['tiktok::connect', 'streamer'],
    ]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    // Not yet confirmed by the back end: no warning either way.
    fake.clear();
    fireEvent.click(liveButton());
    expect(fake.emitted.map((e) => e.event)).toEqual(['tiktok::connect']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closing the warning otherwise neither stores nor connects, and the box starts unticked again', async () => {
    const fake = installFakeChannel();
    renderLive();
    await shown(fake);
    fake.publish('c::config::value::first_connect_live_warning::post', true);
    fake.clear();
    fireEvent.click(liveButton());
    let dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByLabelText('Não mostrar novamente'));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.emitted).toEqual([]);
    fireEvent.click(liveButton());
    dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByLabelText('Não mostrar novamente')).not.toBeChecked();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Entendi' }));
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([
      ['s::config::value::post', ['first_connect_live_warning', true]],
      ['tiktok::connect', 'streamer'],
    ]);
  });

  it('connects without the warning while its value is not confirmed', async () => {
    const fake = installFakeChannel();
    renderLive();
    await settle();
    fireEvent.click(liveButton());
    expect(fake.emittedNamed('tiktok::connect')).toEqual(['']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
const senders = () => screen.getAllByTestId('triggered-event').map((row) => row.querySelector('p')?.textContent);

// The Live page shown, its log fed from the back end as the main window's is.
async function liveLogShown(): Promise<FakeChannel> {
  const fake = installFakeChannel();
  const log = createTriggeredEventLog();
  feedFromBackEnd(log);
  renderLive(log);
  await settle();
  return fake;
}

describe('Live page log under load', () => {
  it('draws the first event at once and the ones that follow it within a frame together, on the next frame', async () => {
    const fake = await liveLogShown();
    fake.publish('event_triggered', like('first'));
    expect(senders()).toEqual(['first']);
    fake.publish('event_triggered', like('second'));
    fake.publish('event_triggered', like('third'));
    expect(senders()).toEqual(['first']);
    await nextFrame();
    expect(senders()).toEqual(['third', 'second', 'first']);
    // A quiet frame later, the next one is drawn at once again.
    await nextFrame();
    fake.publish('event_triggered', like('fourth'));
    expect(senders()).toEqual(['fourth', 'third', 'second', 'first']);
  });

  it('draws a steady stream at a reading pace, and the newest event at most one pace late', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    try {
      const fake = await liveLogShown();
      // 50 events a second for four seconds, as a busy live room hands them in.
      let draws = 0;
      let top: string | null | undefined;
      for (let n = 1; n <= 200; n += 1) {
        act(() => {
          fake.publish('event_triggered', like(`fan${n}`));
          vi.advanceTimersByTime(20);
        });
        if (senders()[0] !== top) {
          draws += 1;
          top = senders()[0];
        }
      }
      expect(draws).toBeGreaterThanOrEqual(4);
      expect(draws).toBeLessThanOrEqual(4 + 4000 / readingPace.pace);
      act(() => {
        vi.advanceTimersByTime(readingPace.pace);
      });
      expect(senders()[0]).toBe('fan200');
      expect(senders()).toHaveLength(new Set(senders()).size);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows each row with its own event as the rows move down, whatever kind came before', async () => {
    const fake = await liveLogShown();
    const gift = (uniqueId: string, giftId: number) => ({ type: 'tiktok', payload: { sub_type: 'gift', payload: { uniqueId, giftId } }, actions: [] });
    const hotkey = { type: 'hotkey', payload: { key: 'KeyK', is_repeating: false, keys: ['ControlLeft', 'KeyK'] }, actions: [] };
    const shownRows = () =>
      screen.getAllByTestId('triggered-event').map((row) => {
        const kind = row.querySelector('[data-event-kind]')?.getAttribute('data-event-kind');
        return `${row.querySelector('[data-event-type]')?.getAttribute('data-event-type')}${kind ? `/${kind}` : ''} ${row.children[1]?.textContent}`;
      });
    const expected: string[] = [];
    for (const [event, row] of [
      [like('a'), 'tiktok/like a'],
      [gift('b', 5655), 'tiktok/gift b'],
      [hotkey, 'hotkey TestUser'],
      [like('c'), 'tiktok/like c'],
      [{ type: 'pix', payload: { amount: 5 }, actions: [] }, 'pix TestUser'],
      [gift('d', 5656), 'tiktok/gift d'],
    ] as const) {
      fake.publish('event_triggered', event);
      expected.unshift(row);
      await waitFor(() => expect(shownRows()).toEqual(expected));
    }
    expect(screen.getAllByTestId('triggered-event')[1]).toHaveTextContent('R$ 5');
    expect(screen.getAllByTestId('triggered-event')[3]).toHaveTextContent('ControlLeft+K');
  });

  it('draws only the rows in view of a full log, and the later ones once scrolled to', async () => {
    installFakeChannel();
    const log = createTriggeredEventLog();
    for (let n = 1; n <= 40; n += 1) log.add(like(`user${n}`));
    renderLive(log);
    await settle();
    const drawn = senders();
    expect(drawn.length).toBeGreaterThan(5);
    expect(drawn.length).toBeLessThan(25);
    expect(drawn[0]).toBe('user40');
    const box = screen.getByTestId('triggered-event-log');
    // The rows not drawn still take their room, so the scroll bar shows the whole log.
    const rowsBox = box.firstElementChild as HTMLElement;
    expect(parseFloat(rowsBox.style.height)).toBeGreaterThan(39 * 48);
    act(() => {
      box.scrollTop = parseFloat(rowsBox.style.height);
      box.dispatchEvent(new Event('scroll'));
    });
    expect(senders().at(-1)).toBe('user1');
    expect(senders()).not.toContain('user40');
  });
});
