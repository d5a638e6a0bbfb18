import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { Shell } from './Shell';
import { buildCatalogue, GiftCatalogueProvider } from './giftCatalogue';
import { ActionCacheProvider, EventActionCacheProvider, useActionCache, useEventActionCache } from './actionCaches';
import { EventMenuProvider } from './eventMenu';
import { AccountArea, loginStatusLine } from './account';
import { filterGifts, initialSimulateState, simulatedEvent } from './simulateEvent';
import { EventIcon } from '../components/EventIcon';
import { SecondaryWindow } from './SecondaryWindow';
import { installFakeChannel, settle, type FakeChannel } from '../test/fakeChannel';
import type { Gift } from '../lib/records';

const gift = (id: number, name: string, diamonds: number, icon_path?: string): Gift => ({
  id,
  name,
  diamonds,
  icon_url: `https://cdn.example/${id}.png`,
  ...(icon_path ? { icon_path } : {}),
});

describe('gift catalogue', () => {
  it('sorts by value keeping the order of equal ones and adds asset addresses only for cached icons', () => {
    const catalogue = buildCatalogue(
      [gift(1, 'Rose', 5, '/data/cache/tiktok/gifts/1.png'), gift(2, 'GG', 1), gift(3, 'Heart', 5), gift(4, 'TikTok', 1)],
      (path) => `asset://localhost/${encodeURIComponent(path)}`,
    )!;
    expect(catalogue.availables.map((g) => g.id)).toEqual([2, 4, 1, 3]);
    expect(catalogue.availablesIndex.get(1)?.icon_asset).toBe('asset://localhost/%2Fdata%2Fcache%2Ftiktok%2Fgifts%2F1.png');
    expect(catalogue.availablesIndex.get(3)).not.toHaveProperty('icon_asset');
    expect(buildCatalogue({ not: 'a list' }, String)).toBeNull();
  });

  it('reads the ids the back end writes as decimal text', () => {
    const sent = [
      { name: 'Rose', id: '5655', icon_url: 'https://cdn.example/rose.png', diamonds: 1, icon_path: null },
      { name: 'Broken', id: 'x1', icon_url: 'https://cdn.example/x.png', diamonds: 1, icon_path: null },
    ];
    const catalogue = buildCatalogue(sent, String)!;
    expect(catalogue.availables.map((g) => g.id)).toEqual([5655]);
    expect(catalogue.availablesIndex.get(5655)?.name).toBe('Rose');
    expect(catalogue.availablesIndex.get(5655)).not.toHaveProperty('icon_asset');
  });

  it('asks for the gifts once listening, and the download toast goes when they arrive', async () => {
    const fake = installFakeChannel();
    render(<Shell />);
    await settle();
    const ask = fake.emitted.find((e) => e.event === 'tiktok::available-gifts::req')!;
    expect(ask.listening.get('tiktok::available-gifts')).toBe(1);
    fake.publish('tiktok::download-icon', ['Baixando ícones 1/3', false]);
    fake.publish('tiktok::download-icon', ['Baixando ícones 2/3', false]);
    expect(await screen.findByText('Baixando ícones 2/3')).toBeInTheDocument();
    expect(screen.queryByText('Baixando ícones 1/3')).toBeNull();
    const loading = screen.getByText('Baixando ícones 2/3').closest('.Toastify__toast')!;
    expect(loading.querySelector('.Toastify__spinner')).not.toBeNull();
    fake.publish('tiktok::available-gifts', [gift(5655, 'Rose', 1)]);
    // Leaving is animated; the page's test environment never ends the animation.
    await waitFor(() => expect(loading.className).toMatch(/exit/));
  });
});

function CacheProbe() {
  const first = useActionCache();
  const second = useEventActionCache();
  return (
    <span data-testid="cache">
      {`${first.actionsOrder.join(',')}|${[...first.actionsIndex.keys()].sort().join(',')}|${[...second.actionsIndex.keys()].sort().join(',')}`}
    </span>
  );
}

describe('action caches', () => {
  it('ask once for every listed action for both caches, and forget ids a new list drops without asking for the rest', async () => {
    const fake = installFakeChannel();
    render(
      <EventMenuProvider>
        <ActionCacheProvider>
          <EventActionCacheProvider>
            <CacheProbe />
          </EventActionCacheProvider>
        </ActionCacheProvider>
      </EventMenuProvider>,
    );
    await settle();
    expect(fake.emittedNamed('s::actions::action-list::get')).toHaveLength(1);
    fake.publish('c::actions::action-list::post', ['a', 'b']);
    await settle();
    const asked = fake.emitted.filter((e) => e.event === 'actions::action::req');
    expect(asked.map((e) => e.payload).sort()).toEqual(['a', 'b']);
    expect(asked.every((e) => e.listening.get(`actions::${e.payload}::action`)! >= 1)).toBe(true);
    fake.publish('actions::b::action', { id: 'b', name: 'B' });
    fake.publish('actions::a::action', { id: 'a', name: 'A' });
    await settle();
    expect(screen.getByTestId('cache')).toHaveTextContent('a,b|a,b|a,b');

    fake.clear();
    fake.publish('c::actions::action-list::post', ['a']);
    await settle();
    expect(screen.getByTestId('cache')).toHaveTextContent('a|a|a');
    expect(fake.emittedNamed('actions::action::req')).toEqual([]);
    expect(fake.listeners('actions::b::action')).toBe(0);
    fake.publish('actions::a::action', { id: 'a', name: 'A2' });
    await settle();
    expect(screen.getByTestId('cache')).toHaveTextContent('a|a|a');
  });

  it('ask only for the ids a changed list adds, once for both caches, all again on a new profile, never twice while unanswered', async () => {
    const fake = installFakeChannel();
    let drawn = 0;
    function Counted() {
      useEventActionCache();
      drawn += 1;
      return null;
    }
    render(
      <EventMenuProvider>
        <ActionCacheProvider>
          <EventActionCacheProvider>
            <CacheProbe />
            <Counted />
          </EventActionCacheProvider>
        </ActionCacheProvider>
      </EventMenuProvider>,
    );
    await settle();
    const many = Array.from({ length: 50 }, (_, i) => `id${i}`);
    const sorted = (ids: string[]) => [...ids].sort();
    const answerAll = (ids: string[]) => ids.forEach((id) => fake.publish(`actions::${id}::action`, { id, name: id }));
    fake.publish('c::profiles::current::post', 'p1');
    fake.publish('c::actions::action-list::post', many);
    await settle();
    answerAll(many);
    fake.clear();

    const steps: Array<{ list: string[]; asked: string[] }> = [
      // The same list under the same profile: an answer to a page asking for it.
      { list: many, asked: [] },
      // A created action: only it is asked for; the others stay current from their own events.
      { list: [...many, 'new'], asked: ['new'] },
      // Reordered, one deleted, the new one not answered yet: nothing to ask.
      { list: ['new', ...many.slice(1)].reverse(), asked: [] },
    ];
    for (const step of steps) {
      fake.publish('c::actions::action-list::post', step.list);
      await settle();
      expect(fake.emittedNamed('actions::action::req').map(String).sort()).toEqual(step.asked);
      expect(fake.listeners('actions::id1::action')).toBe(1);
      fake.clear();
    }
    // A put published by the store keeps the record current without a request.
    fake.publish('actions::id2::action', { id: 'id2', name: 'renamed' });
    expect(fake.emittedNamed('actions::action::req')).toEqual([]);
    // Another profile: every held record is asked for again, but the unanswered one not twice.
    fake.publish('c::profiles::current::post', 'p2');
    await settle();
    expect(fake.emittedNamed('actions::action::req').map(String).sort()).toEqual(sorted(many.slice(1)));
    fake.clear();
    // An answer to a request that the profile change overtook is followed by one more request.
    fake.publish('actions::new::action', { id: 'new', name: 'new' });
    expect(fake.emittedNamed('actions::action::req')).toEqual(['new']);
    // The same record again redraws nothing.
    const drawnBefore = drawn;
    fake.publish('actions::id1::action', { id: 'id1', name: 'id1' });
    expect(drawn).toBe(drawnBefore);
    expect(screen.getByTestId('cache').textContent).toContain('id1,id10');
  });

  it('take the new records after a switch to a profile whose actions have the same ids', async () => {
    const fake = installFakeChannel();
    function Names() {
      const first = useActionCache();
      const second = useEventActionCache();
      const names = (index: ReadonlyMap<string, { name: string }>) => [...index.values()].map((a) => a.name).sort().join(',');
      return <span data-testid="names">{`${names(first.actionsIndex)}|${names(second.actionsIndex)}`}</span>;
    }
    render(
      <EventMenuProvider>
        <ActionCacheProvider>
          <EventActionCacheProvider>
            <Names />
          </EventActionCacheProvider>
        </ActionCacheProvider>
      </EventMenuProvider>,
    );
    await settle();
    // The store answers every request with the record of the profile current when it is asked.
    let profile = 'Old';
    const answer = () => {
      const asked = fake.emittedNamed('actions::action::req').map(String);
      fake.clear();
      for (const id of asked) fake.publish(`actions::${id}::action`, { id, name: `${profile} ${id}` });
    };
    fake.publish('c::profiles::current::post', 'p1');
    fake.publish('c::actions::action-list::post', ['a', 'b']);
    await settle();
    answer();
    await settle();
    expect(screen.getByTestId('names')).toHaveTextContent('Old a,Old b|Old a,Old b');
    // The store publishes the new profile's list, the same ids, then the new current profile.
    profile = 'New';
    fake.publish('c::actions::action-list::post', ['a', 'b']);
    await settle();
    fake.publish('c::profiles::current::post', 'p2');
    await settle();
    answer();
    await settle();
    expect(screen.getByTestId('names')).toHaveTextContent('New a,New b|New a,New b');
    // An imported copy that comes with its list in another order, then as the new current profile.
    profile = 'Copy';
    fake.publish('c::actions::action-list::post', ['b', 'a']);
    await settle();
    fake.publish('c::profiles::current::post', 'p3');
    await settle();
    answer();
    await settle();
    expect(screen.getByTestId('names')).toHaveTextContent('Copy a,Copy b|Copy a,Copy b');
  });

  it('keep no copy of an earlier index or list alive once a newer one is shown, however many actions were added', async () => {
    // A collection on demand: V8 offers it to a context made after the flag is set. (Node's own modules,
    // which the page's types do not describe.)
    const nodeModule = (name: string) => import(/* @vite-ignore */ name);
    const v8: { setFlagsFromString(flags: string): void } = await nodeModule('node:v8');
    const vm: { runInNewContext(code: string): unknown } = await nodeModule('node:vm');
    v8.setFlagsFromString('--expose-gc');
    const collect = vm.runInNewContext('gc') as () => void;
    const fake = installFakeChannel();
    const shown: Array<WeakRef<object>> = [];
    function Kept() {
      const { actionsIndex, actionsOrder } = useActionCache();
      useEffect(() => {
        shown.push(new WeakRef(actionsIndex), new WeakRef(actionsOrder));
      }, [actionsIndex, actionsOrder]);
      return null;
    }
    render(
      <EventMenuProvider>
        <ActionCacheProvider>
          <EventActionCacheProvider>
            <Kept />
          </EventActionCacheProvider>
        </ActionCacheProvider>
      </EventMenuProvider>,
    );
    await settle();
    // As the page's Save adds actions one at a time: each new list names one more, which is then answered.
    const ids: string[] = [];
    for (let n = 0; n < 30; n += 1) {
      ids.push(`id${n}`);
      fake.publish('c::actions::action-list::post', [...ids]);
      await settle();
      fake.publish(`actions::id${n}::action`, { id: `id${n}`, name: `action ${n}` });
    }
    await settle();
    // Past React's own hold on the last few renders, and the latest pair itself.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    collect();
    // The first renders' (held by what lives as long as the cache) and the last few may stay; no other.
    expect(shown.length).toBeGreaterThan(40);
    const between = shown.slice(6, -6).filter((held) => held.deref() !== undefined);
    expect(between).toHaveLength(0);
  });
});

function MenuProbe({ onResult }: { onResult: (result: string) => void }) {
  const { openEventMenu } = useEventActionCache();
  useEffect(() => undefined, []);
  return (
    <button
      onClick={(e) =>
        openEventMenu(e.currentTarget).then(
          (choice) => onResult(choice),
          () => onResult('dismissed'),
        )
      }
    >
      row
    </button>
  );
}

describe('event menu', () => {
  it('resolves with the chosen item and rejects when dismissed', async () => {
    installFakeChannel();
    const results: string[] = [];
    render(
      <EventMenuProvider>
        <EventActionCacheProvider>
          <MenuProbe onResult={(r) => results.push(r)} />
        </EventActionCacheProvider>
      </EventMenuProvider>,
    );
    fireEvent.click(screen.getByText('row'));
    fireEvent.click(await screen.findByText('Delete'));
    fireEvent.click(screen.getByText('row'));
    fireEvent.keyDown(await screen.findByRole('menu'), { key: 'Escape' });
    await waitFor(() => expect(results).toEqual(['delete', 'dismissed']));
  });
});

describe('account area and sign-in', () => {
  it.each([
    [undefined, 'Aguardado Status...', 'a aguardando estatus da aplicação'],
    ['missing', 'Sem Login Salvo', 'logge-se para salvar o login'],
    ['blocked', 'Conta Bloqueada', 'Sua conta foi bloqueada, entre em contato com o suporte'],
    ['logged', '', null],
    ['weird', 'Status não identificado', 'error?'],
  ])('status %s', (status, line, tooltip) => expect(loginStatusLine(status)).toEqual({ line, tooltip }));

  async function signedOut(fake: FakeChannel) {
    render(<AccountArea />);
    await settle();
    fake.publish('c::authservice::userinfo::post', { login_status: 'missing' });
    return screen.findByRole('dialog');
  }

  it('opens by itself without credentials, cannot be dismissed, and closes once signed in', async () => {
    const fake = installFakeChannel();
    const dialog = await signedOut(fake);
    expect(within(dialog).queryByText('Cancel')).toBeNull();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    fireEvent.change(within(dialog).getByLabelText('Email'), { target: { value: 'eu@example.com' } });
    fireEvent.change(within(dialog).getByLabelText('Password'), { target: { value: 's3cret' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Login' }));
    expect(fake.emittedNamed('authservice::login::post')).toEqual([['eu@example.com', 's3cret']]);
    expect(within(dialog).getByLabelText('signing in')).toBeInTheDocument();

    fake.publish('c::authservice::userinfo::post', { login_status: 'logged', name: 'Eu' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText('Eu')).toBeInTheDocument();
  });

  it('keeps the spinner off and the dialog open after an answer that is still missing', async () => {
    const fake = installFakeChannel();
    const dialog = await signedOut(fake);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Login' }));
    fake.publish('c::authservice::userinfo::post', { login_status: 'missing' });
    await waitFor(() => expect(within(dialog).queryByLabelText('signing in')).not.toBeVisible());
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('offers Cancel to a signed-in user who opens it from the avatar, and Cancel sends nothing', async () => {
    const fake = installFakeChannel();
    render(<AccountArea />);
    await settle();
    fake.publish('c::authservice::userinfo::post', { login_status: 'logged', name: 'Eu' });
    fireEvent.click(screen.getByLabelText('account'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByText('Cancel'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.emittedNamed('authservice::login::post')).toEqual([]);
  });
});

describe('Simulate Event', () => {
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it('builds the event with only the keys that were set', () => {
    const { datas } = initialSimulateState();
    expect(simulatedEvent(datas.like, 'u')).toEqual({
      sub_type: 'like',
      payload: { userId: 'u', repeatCount: 1, likeCount: 1, diamondCount: 1, repeatEnd: true },
    });
    const likes = { ...datas.like, data: { ...datas.like.data, amount: 250 } };
    expect(simulatedEvent(likes, 'u').payload).toMatchObject({ repeatCount: 250, likeCount: 250 });
    expect(simulatedEvent(datas.gift, 'u').payload).toEqual({ giftId: 5655, userId: 'u', repeatCount: 1, diamondCount: 1, repeatEnd: true });
    const comment = { ...datas.comment, data: { ...datas.comment.data, comment: 'oi', amount: null } };
    expect(simulatedEvent(comment, 'u').payload).toEqual({ comment: 'oi', userId: 'u', repeatCount: null, diamondCount: 1, repeatEnd: true });
    expect(simulatedEvent(datas.share)).toMatchObject({ payload: { userId: expect.stringMatching(uuid) } });
  });

  it('offers gifts by name, case-sensitive, and none before anything is typed', () => {
    const gifts = [gift(1, 'Rose', 1), gift(2, 'Rosa', 1), gift(3, 'rose', 1)];
    expect(filterGifts(gifts, '')).toEqual([]);
    expect(filterGifts(gifts, 'Ros').map((g) => g.id)).toEqual([1, 2]);
    expect(filterGifts(gifts, 'ose').map((g) => g.id)).toEqual([1, 3]);
  });

  it('opens on Ctrl+G only, sends the current kind with a new user each time, and keeps its values', async () => {
    const fake = installFakeChannel();
    render(<Shell />);
    await settle();
    fireEvent.keyDown(window, { key: 'G', ctrlKey: true, shiftKey: true });
    expect(screen.queryByText('Simulate Event')).toBeNull();
    const opened = fireEvent.keyDown(window, { key: 'g', ctrlKey: true });
    expect(opened).toBe(false);  // the web view's own handling is suppressed
    const dialog = await screen.findByRole('dialog');

    fireEvent.click(within(dialog).getByRole('button', { name: 'like' }));
    fireEvent.click(within(dialog).getByText('Simulate'));
    fireEvent.click(within(dialog).getByText('Simulate'));
    const sent = fake.emittedNamed('tiktok::event') as Array<Array<{ sub_type: string; payload: { userId: string } }>>;
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual([{ sub_type: 'like', payload: { userId: expect.stringMatching(uuid), repeatCount: 1, likeCount: 1, diamondCount: 1, repeatEnd: true } }]);
    expect(sent[0][0].payload.userId).not.toBe(sent[1][0].payload.userId);

    const amount = within(dialog).getByLabelText('amount');
    expect(amount).toBeDisabled();
    fireEvent.click(within(dialog).getByLabelText('enable amount'));
    fireEvent.change(amount, { target: { value: '12' } });
    fireEvent.click(within(dialog).getByText('Close'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    act(() => void fireEvent.keyDown(window, { key: 'g', ctrlKey: true }));
    const again = await screen.findByRole('dialog');
    fireEvent.click(within(again).getByText('Simulate'));
    expect((fake.emittedNamed('tiktok::event').at(-1) as Array<{ payload: object }>)[0]).toMatchObject({ sub_type: 'like', payload: { repeatCount: 12, likeCount: 12 } });
    fireEvent.click(within(again).getByRole('button', { name: 'gift' }));
    fireEvent.click(within(again).getByText('Simulate'));
    expect((fake.emittedNamed('tiktok::event').at(-1) as Array<{ payload: object }>)[0]).toMatchObject({ sub_type: 'gift', payload: { giftId: 5655, repeatCount: 1 } });
  });
});

describe('Simulate Event gift picker', () => {
  it('stores the chosen gift id, shows its name, and keeps it when the text is cleared', async () => {
    const fake = installFakeChannel();
    render(<Shell />);
    await settle();
    fake.publish('tiktok::available-gifts', [gift(5655, 'Rose', 1, '/data/5655.png'), gift(42, 'Rosa', 5), gift(7, 'Heart', 3)]);
    fireEvent.keyDown(window, { key: 'g', ctrlKey: true });
    const dialog = await screen.findByRole('dialog');
    const input = within(dialog).getByRole('combobox');
    expect(input).toHaveValue('Rose');
    expect(input).toBeDisabled();
    fireEvent.click(within(dialog).getByLabelText('enable gift'));
    act(() => input.focus());
    fireEvent.change(input, { target: { value: 'Ros' } });
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(2));
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['RoseCoins 1Id 5655', 'RosaCoins 5Id 42']);
    fireEvent.click(options[1]);
    expect(input).toHaveValue('Rosa');
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.click(within(dialog).getByText('Simulate'));
    expect((fake.emittedNamed('tiktok::event').at(-1) as Array<{ payload: object }>)[0]).toMatchObject({ sub_type: 'gift', payload: { giftId: 42 } });
  });
});

describe('EventIcon', () => {
  it.each([
    [{ sub_type: 'gift', payload: { giftId: 5655 } }, 'gift: 5655', 'img'],
    [{ sub_type: 'gift', payload: { giftId: 1 } }, 'gift', 'QuestionMarkIcon'],
    [{ sub_type: 'gift' }, 'gift', 'DiamondIcon'],
    [{ sub_type: 'follow' }, 'follow', 'PersonAddIcon'],
    [{ sub_type: 'join' }, 'join', 'VisibilityIcon'],
    [{ sub_type: 'like', payload: { giftId: 5655 } }, 'like', 'ThumbUpIcon'],
    [{ sub_type: 'share' }, 'share', 'ShareIcon'],
    [{ sub_type: 'comment' }, 'comment', 'CommentIcon'],
    [{ sub_type: 'subscribe' }, 'subscribe', 'StarIcon'],
    [{ sub_type: 'raid' }, 'raid', 'QuestionMarkIcon'],
  ])('%j', async (event, tooltip, drawn) => {
    const fake = installFakeChannel();
    render(
      <GiftCatalogueProvider>
        <EventIcon event={event as never} />
      </GiftCatalogueProvider>,
    );
    await settle();
    fake.publish('tiktok::available-gifts', [gift(5655, 'Rose', 1, '/data/cache/5655.png')]);
    const holder = document.querySelector('[data-event-kind]')!;
    if (drawn === 'img') expect(holder.querySelector('img')).toHaveAttribute('src', expect.stringContaining('5655.png'));
    else expect(holder.querySelector(`[data-testid="${drawn}"]`)).not.toBeNull();
    fireEvent.mouseOver(holder);
    expect(await screen.findByRole('tooltip')).toHaveTextContent(tooltip);
  });

  it('shows the question mark for any other event source', () => {
    installFakeChannel();
    render(<EventIcon type="hotkey" event={{ sub_type: 'like' }} />);
    expect(document.querySelector('[data-testid="QuestionMarkIcon"]')).not.toBeNull();
  });
});

describe('shell', () => {
  it('shows seven tabs, switches pages and drops the page it leaves', async () => {
    installFakeChannel();
    render(<Shell />);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Live', 'Actions', 'Events', 'Widgets', 'Integrations', 'Profiles', 'Settings']);
    expect(tabs.map((t) => t.id)).toEqual([0, 1, 2, 3, 4, 5, 6].map((n) => `vertical-tab-${n}`));
    expect(tabs[3]).toHaveAttribute('aria-controls', 'vertical-tabpanel-3');
    expect(await screen.findByRole('tabpanel')).toHaveAttribute('id', 'vertical-tabpanel-0');
    await waitFor(() => expect(document.querySelector('[data-page="live"]')).not.toBeNull());
    fireEvent.click(tabs[5]);
    await waitFor(() => expect(document.querySelector('[data-page="profiles"]')).not.toBeNull());
    expect(document.querySelector('[data-page="live"]')).toBeNull();
    expect(screen.getByRole('tabpanel')).toHaveAttribute('id', 'vertical-tabpanel-5');
    expect(tabs[5]).toHaveAttribute('aria-selected', 'true');
  });
});

describe('secondary window', () => {
  it('shows the Actions page alone and no notifications', async () => {
    const fake = installFakeChannel();
    render(<SecondaryWindow />);
    await settle();
    expect(document.querySelector('#main_container [data-page="actions"]')).not.toBeNull();
    expect(screen.queryAllByRole('tab')).toEqual([]);
    expect(fake.listeners('notification::notify')).toBe(0);
    expect(fake.listeners('tiktok::available-gifts')).toBe(0);
    expect(document.querySelector('.Toastify')).toBeNull();
  });
});
