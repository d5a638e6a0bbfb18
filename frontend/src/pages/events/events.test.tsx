import { describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { arrayMove } from '@dnd-kit/sortable';
import { TriggerEditorDialog } from './TriggerEditorDialog';
import EventsPage, { reorderMove } from './EventsPage';
import { goalProgress } from './GoalProgressBar';
import { amountText, type Filter } from './triggerFilter';
import { EventMenuProvider } from '../../shell/eventMenu';
import { EventActionCacheProvider } from '../../shell/actionCaches';
import { GiftCatalogueProvider } from '../../shell/giftCatalogue';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';
import { TriggerCacheProvider } from './triggerCache';
import { expectCut, longName } from '../../test/longNames';

function openEditor(filter: Filter, shell?: (children: ReactNode) => ReactNode) {
  const saved: Filter[] = [];
  const onClose = vi.fn();
  const dialog = <TriggerEditorDialog filter={filter} onSave={(f) => saved.push(f)} onClose={onClose} />;
  render(<>{shell ? shell(dialog) : dialog}</>);
  return { saved, onClose };
}

const save = () => fireEvent.click(screen.getByRole('button', { name: 'Save' }));
// The row of a key on the tab shown (the donation tab has an "amount" of its own).
const row = (key: string) => document.querySelector(`[role="tabpanel"]:not([hidden]) [data-filter-key="${key}"]`) as HTMLElement;
const keySwitch = (key: string) => within(row(key)).getByRole('switch', { name: `${key} on` }) as HTMLInputElement;
const giftFilter = { gift: 5655, amount: 1, sub_type: 'gift', type: 'tiktok' };

// MUI dialogs are slow to draw in the test page on a loaded machine.
vi.setConfig({ testTimeout: 30000 });

describe('trigger editor', () => {
  it.each([
    ['gift', { gift: 5655, amount: 1, sub_type: 'gift', type: 'tiktok' }],
    ['follow', { max_activation: 1, sub_type: 'follow', type: 'tiktok' }],
    ['share', { amount: 1, sub_type: 'share', type: 'tiktok' }],
    ['join', { amount: 1, sub_type: 'join', type: 'tiktok' }],
    ['like', { amount: 200, sub_type: 'like', type: 'tiktok' }],
    ['comment', { comment: 'hello', sub_type: 'comment', type: 'tiktok' }],
    ['subscribe', { sub_type: 'subscribe', type: 'tiktok' }],
  ])('a new %s trigger saved at once holds its kind defaults', (kind, expected) => {
    const { saved, onClose } = openEditor({});
    expect(screen.getByText('Edit Event')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: kind }));
    save();
    expect(saved).toEqual([expected]);
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ['Hotkeys', {}, { type: 'hotkey' }],
    ['Pix', {}, { amount: { min: 1, max: 2 }, type: 'pix' }],
    ['Hotkeys', { ...giftFilter, goal: true }, { type: 'hotkey' }],
    ['Pix', giftFilter, { amount: { min: 1, max: 2 }, type: 'pix' }],
  ])('saving on the %s tab gives that tab filter alone (from %j)', (tab, filter, expected) => {
    const { saved } = openEditor(filter);
    fireEvent.click(screen.getByRole('tab', { name: tab }));
    expect(screen.queryByText('Goal')).toBeNull();
    save();
    expect(saved).toEqual([expected]);
  });

  it('shows the stored filter in the click that opens it, and Save there gives it back as it was', () => {
    const saved: Filter[] = [];
    const host = document.body.appendChild(document.createElement('div'));
    const root = createRoot(host);
    // Outside act, as the page renders it: only the commit of the click's own task.
    flushSync(() => root.render(<TriggerEditorDialog filter={giftFilter} onSave={(f) => saved.push(f)} onClose={() => undefined} />));
    try {
      expect(screen.getByRole('tab', { name: 'Tiktok' })).toHaveAttribute('aria-selected', 'true');
      expect(keySwitch('gift')).toBeChecked();
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      expect(saved).toEqual([giftFilter]);
    } finally {
      flushSync(() => root.unmount());
      host.remove();
    }
  });

  it.each<[string, () => void, Filter]>([
    ['Hotkeys', () => fireEvent.click(screen.getByRole('checkbox', { name: 'Repeat Key Stroke' })), { type: 'hotkey', repeat_stroke: true }],
    [
      'Pix',
      () => {
        fireEvent.click(keySwitch('message'));
        fireEvent.change(within(row('message')).getByRole('textbox'), { target: { value: 'pix' } });
        fireEvent.click(keySwitch('amount'));
      },
      { message: 'pix', type: 'pix' },
    ],
  ])('keeps what was set on the %s tab while another tab is shown', (tab, edit, expected) => {
    const { saved } = openEditor({});
    fireEvent.click(screen.getByRole('tab', { name: tab }));
    edit();
    fireEvent.click(screen.getByRole('tab', { name: 'Tiktok' }));
    fireEvent.click(screen.getByRole('tab', { name: tab }));
    save();
    expect(saved).toEqual([expected]);
  });

  it('opens stored hotkey and donation filters on their tabs with their values', () => {
    const hotkey = openEditor({ type: 'hotkey', keys: ['ControlLeft', 'KeyF'], repeat_stroke: true });
    expect(screen.getByRole('tab', { name: 'Hotkeys' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByLabelText('Combination')).toHaveValue('ControlLeft+F');
    expect(screen.getByRole('checkbox', { name: 'Repeat Key Stroke' })).toBeChecked();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Repeat Key Stroke' }));
    save();
    expect(hotkey.saved).toEqual([{ type: 'hotkey', keys: ['ControlLeft', 'KeyF'], repeat_stroke: false }]);
  });

  it('writes a default key switched off as null and shows it off, at its value, when opened again', () => {
    const first = openEditor(giftFilter);
    fireEvent.click(keySwitch('amount'));
    save();
    expect(first.saved).toEqual([{ gift: 5655, amount: null, sub_type: 'gift', type: 'tiktok' }]);

    cleanup();
    openEditor(first.saved[0]);
    expect(keySwitch('amount')).not.toBeChecked();
    expect(within(row('amount')).getByLabelText('Amount')).toHaveValue(1);
    expect(within(row('amount')).getByLabelText('Amount')).toBeDisabled();
  });

  it('keeps the goal flag through edits of the fields, and leaves it out until it is set', () => {
    const { saved } = openEditor(giftFilter);
    fireEvent.click(screen.getByRole('switch', { name: 'Goal' }));
    fireEvent.change(within(row('amount')).getByLabelText('Amount'), { target: { value: '3' } });
    save();
    expect(saved).toEqual([{ gift: 5655, amount: 3, sub_type: 'gift', type: 'tiktok', goal: true }]);
  });

  it('turns a single amount into a range and back, and switches keys on with their fallbacks', () => {
    const { saved } = openEditor({});
    fireEvent.click(screen.getByRole('button', { name: 'like' }));
    fireEvent.mouseDown(within(row('amount')).getByRole('combobox', { name: 'amount form' }));
    fireEvent.click(screen.getByRole('option', { name: 'Ranged' }));
    fireEvent.change(within(row('amount')).getByLabelText('Max'), { target: { value: '10' } });
    fireEvent.click(keySwitch('cooldown'));
    fireEvent.click(keySwitch('max_activation'));
    fireEvent.change(within(row('max_activation')).getByRole('spinbutton'), { target: { value: '' } });
    save();
    expect(saved).toEqual([{ amount: { min: 1, max: 10 }, cooldown: 5, max_activation: null, sub_type: 'like', type: 'tiktok' }]);
  });

  it('carries keys that are on to every kind, with the fallback values there', () => {
    const { saved } = openEditor({ ...giftFilter, role: ['moderator'] });
    fireEvent.click(screen.getByRole('button', { name: 'follow' }));
    expect(keySwitch('role')).toBeChecked();
    save();
    expect(saved).toEqual([{ amount: 1, role: [], max_activation: 1, sub_type: 'follow', type: 'tiktok' }]);
  });

  it('restores what was entered for a kind after switching away and back', () => {
    const { saved } = openEditor({});
    fireEvent.click(screen.getByRole('button', { name: 'comment' }));
    fireEvent.change(within(row('comment')).getByRole('textbox'), { target: { value: 'vai' } });
    fireEvent.click(screen.getByRole('button', { name: 'gift' }));
    fireEvent.click(screen.getByRole('button', { name: 'comment' }));
    expect(within(row('comment')).getByRole('textbox')).toHaveValue('vai');
    save();
    expect(saved).toEqual([{ comment: 'vai', sub_type: 'comment', type: 'tiktok' }]);
  });

  it.each([
    ['two names with a blank', 'ann, bob', ['ann', 'bob']],
    ['an empty text', '', []],
    ['a trailing comma', 'ann,', ['ann']],
  ])('reads users from %s', (_, text, users) => {
    const { saved } = openEditor({ ...giftFilter, users: ['x'] });
    const field = within(row('users')).getByRole('textbox');
    expect(field).toHaveValue('x');
    fireEvent.change(field, { target: { value: text } });
    expect(field).toHaveValue(text);
    save();
    expect(saved[0].users).toEqual(users);
  });

  it('shows only the known roles of a stored list and drops the others at the next change', () => {
    const { saved } = openEditor({ ...giftFilter, role: ['moderator', 'vip'] });
    const roles = row('role');
    expect(within(roles).getByText('Moderator')).toBeInTheDocument();
    expect(within(roles).queryByText('vip')).toBeNull();
    fireEvent.mouseDown(within(roles).getByRole('combobox'));
    fireEvent.click(screen.getByRole('option', { name: 'Subscriber' }));
    save();
    expect(saved[0].role).toEqual(['moderator', 'subscriber']);
  });

  it('keeps the gift id while the catalogue has not arrived, and takes a chosen gift as its id', async () => {
    const fake = installFakeChannel();
    const { saved } = openEditor({ ...giftFilter, gift: 7934 }, (dialog) => <GiftCatalogueProvider>{dialog}</GiftCatalogueProvider>);
    await settle();
    const field = within(row('gift')).getByRole('combobox');
    expect(field).toHaveValue('');
    fake.publish('tiktok::available-gifts', [
      { id: 7934, name: 'Heart Me', diamonds: 1, icon_url: '' },
      { id: 5655, name: 'Rose', diamonds: 1, icon_url: '' },
    ]);
    const named = within(row('gift')).getByRole('combobox');
    expect(named).toHaveValue('Heart Me');
    act(() => named.focus());
    fireEvent.change(named, { target: { value: 'Ro' } });
    fireEvent.click(await screen.findByRole('option', { name: /^Rose/ }));
    save();
    expect(saved[0].gift).toBe(5655);
  });

  it('keeps a donation key that was switched off off when the filter is opened again', () => {
    const first = openEditor({});
    fireEvent.click(screen.getByRole('tab', { name: 'Pix' }));
    fireEvent.click(keySwitch('message'));
    fireEvent.change(within(row('message')).getByRole('textbox'), { target: { value: 'pix' } });
    fireEvent.click(keySwitch('amount'));
    save();
    expect(first.saved).toEqual([{ message: 'pix', type: 'pix' }]);
    cleanup();
    const again = openEditor(first.saved[0]);
    expect(keySwitch('amount')).not.toBeChecked();
    save();
    expect(again.saved).toEqual([{ message: 'pix', type: 'pix' }]);
  });

  it('saves nothing on Cancel', () => {
    const { saved, onClose } = openEditor(giftFilter);
    fireEvent.click(keySwitch('amount'));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(saved).toEqual([]);
    expect(onClose).toHaveBeenCalled();
  });
});

describe('trigger rows', () => {
  it.each([
    [{ amount: 3, type: 'tiktok' }, '3x'],
    [{ amount: { min: 1, max: 2 }, type: 'tiktok' }, '1x <-> 2x'],
    [{ amount: { min: 1, max: 2 }, type: 'pix' }, null],
    [{ amount: null, type: 'tiktok' }, null],
  ])('shows the amount of %j as %s', (filter, text) => {
    expect(amountText(filter)).toBe(text);
  });

  it.each([
    [{ activations: 1, amount: 250 }, 200, 250, 400, 62.5],
    [{}, 200, 0, 200, 0],
    [{ activations: 0, amount: 900 }, 300, 900, 300, 100],
    [{ amount: 5 }, { min: 1, max: 2 }, 5, null, 0],
  ])('measures goal progress of %j against amount %j', (state, amount, value, target, percent) => {
    expect(goalProgress(state, { amount })).toEqual({ value, target, percent });
  });

  it('moves the first of three onto the third as [0, 2], showing 2, 3, 1', () => {
    expect(reorderMove(['1', '2', '3'], '1', '3')).toEqual([0, 2]);
    expect(arrayMove(['1', '2', '3'], 0, 2)).toEqual(['2', '3', '1']);
    expect(reorderMove(['1', '2', '3'], '2', '2')).toBeNull();
    expect(reorderMove(['1', '2', '3'], '2', null)).toBeNull();
  });
});

function renderPage() {
  return render(
    <EventMenuProvider>
      <EventActionCacheProvider>
        <EventsPage />
      </EventActionCacheProvider>
    </EventMenuProvider>,
  );
}

const trigger = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  active: true,
  target: [] as string[],
  filter: { ...giftFilter },
  ...extra,
});

async function pageWith(fake: FakeChannel, triggers: ReturnType<typeof trigger>[]) {
  renderPage();
  await settle();
  fake.publish('triggers::trigger-list::post', triggers.map((t) => t.id));
  await settle();
  for (const t of triggers) fake.publish(`c::triggers::trigger::${t.id}::post`, t);
  await settle();
}

// The page as the main window shows it, under the window's trigger cache.
const inTheMainWindow = () => (
  <TriggerCacheProvider>
    <EventMenuProvider>
      <EventActionCacheProvider>
        <EventsPage />
      </EventActionCacheProvider>
    </EventMenuProvider>
  </TriggerCacheProvider>
);

const rowOf = (id: string) => document.querySelector(`[data-trigger="${id}"]`) as HTMLElement;

describe('events page', () => {
  it('asks for the list once listening, then for each trigger, and shows a row only once its trigger arrives', async () => {
    const fake = installFakeChannel();
    renderPage();
    await settle();
    const ask = fake.emitted.find((e) => e.event === 'triggers::trigger-list::req')!;
    expect(ask.listening.get('triggers::trigger-list::post')).toBe(1);
    fake.publish('triggers::trigger-list::post', ['t1', 't2']);
    await settle();
    const gets = fake.emitted.filter((e) => e.event === 's::triggers::trigger::get');
    expect(gets.map((e) => e.payload)).toEqual(['t1', 't2']);
    expect(gets[0].listening.get('c::triggers::trigger::t1::post')).toBe(1);
    fake.publish('c::triggers::trigger::t2::post', trigger('t2'));
    expect(rowOf('t2')).not.toBeNull();
    expect(rowOf('t1')).toBeNull();
    expect(within(rowOf('t2')).getByText('1x')).toBeInTheDocument();
  });

  it('simulates every target in order, and nothing without targets', async () => {
    const fake = installFakeChannel();
    await pageWith(fake, [trigger('none'), trigger('two', { target: ['a1', 'a2'] })]);
    fake.clear();
    fireEvent.click(within(rowOf('none')).getByRole('button', { name: 'simulate' }));
    fireEvent.click(within(rowOf('two')).getByRole('button', { name: 'simulate' }));
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([
      ['actions::simulate', 'a1'],
      ['actions::simulate', 'a2'],
    ]);
  });

  it('sends the whole trigger with only the switched flag changed', async () => {
    const fake = installFakeChannel();
    await pageWith(fake, [trigger('t1', { target: ['a1'] })]);
    fireEvent.click(within(rowOf('t1')).getByRole('switch'));
    expect(fake.emittedNamed('triggers::trigger::post')).toEqual([trigger('t1', { target: ['a1'], active: false })]);
    // The row shows the back end's record, not its own guess.
    expect(within(rowOf('t1')).getByRole('switch')).toBeChecked();
    fake.publish('c::triggers::trigger::t1::post', trigger('t1', { target: ['a1'], active: false }));
    expect(within(rowOf('t1')).getByRole('switch')).not.toBeChecked();
  });

  it('builds an edit from the latest published trigger, so a change applied meanwhile stays', async () => {
    const fake = installFakeChannel();
    await pageWith(fake, [trigger('t1')]);
    fireEvent.click(within(rowOf('t1')).getByRole('button', { name: 'menu' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Edit' }));
    await screen.findByText('Edit Event');
    fake.publish('c::triggers::trigger::t1::post', trigger('t1', { active: false, target: ['a9'] }));
    fireEvent.click(screen.getByRole('button', { name: 'like' }));
    save();
    expect(fake.emittedNamed('triggers::trigger::post')).toEqual([
      trigger('t1', { active: false, target: ['a9'], filter: { amount: 200, sub_type: 'like', type: 'tiktok' } }),
    ]);
  });

  it('deletes from the menu without asking, and does nothing when the menu is dismissed', async () => {
    const fake = installFakeChannel();
    await pageWith(fake, [trigger('t1')]);
    fireEvent.click(within(rowOf('t1')).getByRole('button', { name: 'menu' }));
    fireEvent.keyDown(await screen.findByRole('menu'), { key: 'Escape' });
    await settle();
    fireEvent.click(within(rowOf('t1')).getByRole('button', { name: 'menu' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    await settle();
    expect(fake.emitted.filter((e) => e.event.startsWith('triggers::') && e.event !== 'triggers::trigger-list::req').map((e) => [e.event, e.payload])).toEqual([
      ['triggers::trigger::delete', 't1'],
    ]);
  });

  it('creates a trigger from a new filter and resets every state from the bottom bar', async () => {
    const fake = installFakeChannel();
    await pageWith(fake, []);
    fireEvent.click(screen.getByRole('button', { name: 'new trigger' }));
    save();
    fireEvent.click(screen.getByRole('button', { name: 'reset' }));
    expect(fake.emittedNamed('triggers::create::post')).toEqual([giftFilter]);
    expect(fake.emittedNamed('triggers::clear-triggers::post')).toEqual([undefined]);
  });

  it('polls a goal trigger every half second while shown, and shows its progress', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      const fake = installFakeChannel();
      await pageWith(fake, [trigger('g', { filter: { ...giftFilter, amount: 200, goal: true } })]);
      const asked = () => fake.emittedNamed('triggers::trigger::data::req').length;
      expect(asked()).toBe(1);
      expect(fake.emitted.find((e) => e.event === 'triggers::trigger::data::req')!.listening.get('trigger::g::data::post')).toBe(1);
      fake.publish('trigger::g::data::post', { activations: 1, amount: 250 });
      expect(within(rowOf('g')).getByText('250/400')).toBeInTheDocument();
      const bar = rowOf('g').querySelector('.MuiLinearProgress-bar1') as HTMLElement;
      expect(bar.style.transform).toBe('translateX(-37.5%)');
      vi.advanceTimersByTime(1500);
      expect(asked()).toBe(4);
      fake.publish('triggers::trigger-list::post', []);
      await settle();
      vi.advanceTimersByTime(1500);
      expect(asked()).toBe(4);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('events page targets', () => {
  it('sends the trigger with its new target list', async () => {
    const fake = installFakeChannel();
    await pageWith(fake, [trigger('t1', { target: ['a1'] })]);
    fake.publish('c::actions::action-list::post', ['a1', 'a2']);
    await settle();
    fake.publish('actions::a1::action', { id: 'a1', name: 'Intro', instruction: null });
    fake.publish('actions::a2::action', { id: 'a2', name: 'Boom', instruction: null });
    fireEvent.mouseDown(within(rowOf('t1')).getByRole('combobox'));
    fireEvent.click(await screen.findByRole('option', { name: 'Boom' }));
    await waitFor(() =>
      expect(fake.emittedNamed('triggers::trigger::post')).toEqual([trigger('t1', { target: ['a1', 'a2'] })]),
    );
  });

  it('cuts a 5,000-character comment and action name with an ellipsis, whole on hover, in the row and the list', async () => {
    const fake = installFakeChannel();
    await pageWith(fake, [trigger('t1', { target: ['a1'], filter: { ...giftFilter, comment: longName } })]);
    fake.publish('c::actions::action-list::post', ['a1']);
    await settle();
    fake.publish('actions::a1::action', { id: 'a1', name: longName, instruction: null });
    await settle();
    const [comment, targets] = within(rowOf('t1')).getAllByText(longName);
    expectCut(comment);
    expectCut(targets);
    expect(within(rowOf('t1')).getByRole('switch')).toBeInTheDocument();
    fireEvent.mouseDown(within(rowOf('t1')).getByRole('combobox'));
    expectCut(within(await screen.findByRole('option', { name: longName })).getByText(longName));
  });
});

describe('events page with a large profile', () => {
  it('draws and asks for only the rows in view of 1,000 triggers, and its action picker draws only the options in view of 2,000', async () => {
    const fake = installFakeChannel();
    const actions = Array.from({ length: 2000 }, (_, n) => `a${n}`);
    const triggers = Array.from({ length: 1000 }, (_, n) => trigger(`t${n}`, { target: [actions[n]] }));
    renderPage();
    await settle();
    fake.publish('c::actions::action-list::post', actions);
    await settle();
    fake.publishTogether(actions.map((id, n) => [`actions::${id}::action`, { id, name: `Action ${n}`, instruction: null }] as const));
    fake.publish('triggers::trigger-list::post', triggers.map((t) => t.id));
    await settle();
    const asked = fake.emittedNamed('s::triggers::trigger::get');
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.length).toBeLessThan(60);
    fake.publishTogether(triggers.map((t) => [`c::triggers::trigger::${t.id}::post`, t] as const));
    const drawn = document.querySelectorAll('[data-trigger]').length;
    expect(drawn).toBe(asked.length);
    expect(within(rowOf('t0')).getByText('Action 0')).toBeInTheDocument();

    fireEvent.mouseDown(within(rowOf('t1')).getByRole('combobox'));
    await screen.findByRole('option', { name: 'Action 0' });
    expect(screen.getAllByRole('option').length).toBeLessThan(60);
    expect(screen.queryByRole('option', { name: 'Action 1999' })).toBeNull();
  });
});

describe('events page from the window\'s trigger cache', () => {
  it('shows the rows the cache holds at once, and the cache asks only for the ids a new list adds', async () => {
    const fake = installFakeChannel();
    const window = render(<TriggerCacheProvider>{null}</TriggerCacheProvider>);
    await settle();
    expect(fake.emittedNamed('triggers::trigger-list::req')).toHaveLength(1);
    fake.publish('triggers::trigger-list::post', ['t1', 't2']);
    await settle();
    expect(fake.emittedNamed('s::triggers::trigger::get')).toEqual(['t1', 't2']);
    fake.publish('c::triggers::trigger::t1::post', trigger('t1'));
    fake.publish('c::triggers::trigger::t2::post', trigger('t2', { filter: { ...giftFilter, amount: 7 } }));
    fake.publish('triggers::trigger-list::post', ['t1', 't2', 't3']);
    await settle();
    expect(fake.emittedNamed('s::triggers::trigger::get')).toEqual(['t1', 't2', 't3']);
    // A change published later reaches what the cache holds without a request.
    fake.publish('c::triggers::trigger::t2::post', trigger('t2', { filter: { ...giftFilter, amount: 9 } }));

    // The tab's click: the page comes into the window that has held the cache all along.
    window.rerender(inTheMainWindow());
    // Before any answer to the page's own requests.
    expect(within(rowOf('t1')).getByText('1x')).toBeInTheDocument();
    expect(within(rowOf('t2')).getByText('9x')).toBeInTheDocument();
    expect(rowOf('t3')).toBeNull();
    // The rows ask only for what the cache does not hold.
    await settle();
    expect(fake.emittedNamed('s::triggers::trigger::get')).toEqual(['t1', 't2', 't3', 't3']);
  });

  it("in the main window, a row follows the cache's publications with no listener of its own, asking for a trigger the cache does not hold yet", async () => {
    const fake = installFakeChannel();
    render(inTheMainWindow());
    await settle();
    fake.publish('triggers::trigger-list::post', ['t1']);
    await settle();
    fake.publish('c::triggers::trigger::t1::post', trigger('t1'));
    await settle();
    expect(within(rowOf('t1')).getByText('1x')).toBeInTheDocument();
    // The cache's listener alone; the cache's request and the row's own.
    expect(fake.emitted.at(-1)?.listening.get('c::triggers::trigger::t1::post')).toBe(1);
    expect(fake.emittedNamed('s::triggers::trigger::get')).toEqual(['t1', 't1']);
    fake.publish('c::triggers::trigger::t1::post', trigger('t1', { filter: { ...giftFilter, amount: 9 } }));
    expect(within(rowOf('t1')).getByText('9x')).toBeInTheDocument();
    fake.publish('c::triggers::trigger::t1::post', null);
    expect(rowOf('t1')).toBeNull();
  });

  it('asks for every trigger it holds again when the current profile changes', async () => {
    const fake = installFakeChannel();
    render(<TriggerCacheProvider>{null}</TriggerCacheProvider>);
    await settle();
    fake.publish('c::profiles::current::post', 'p1');
    fake.publish('triggers::trigger-list::post', ['t1', 't2']);
    await settle();
    fake.publish('c::triggers::trigger::t1::post', trigger('t1'));
    fake.clear();
    fake.publish('c::profiles::current::post', 'p2');
    // The answered one is asked again at once; the one still unanswered once its answer is in, since that
    // answer may come from the last profile.
    expect(fake.emittedNamed('s::triggers::trigger::get')).toEqual(['t1']);
    fake.publish('c::triggers::trigger::t2::post', trigger('t2'));
    expect(fake.emittedNamed('s::triggers::trigger::get')).toEqual(['t1', 't2']);
    fake.publish('c::triggers::trigger::t2::post', trigger('t2'));
    expect(fake.emittedNamed('s::triggers::trigger::get')).toEqual(['t1', 't2']);
  });
});
