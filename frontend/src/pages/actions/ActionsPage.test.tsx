import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import ActionsPage from './ActionsPage';
import { ActionCacheProvider } from '../../shell/actionCaches';
import { EventMenuProvider } from '../../shell/eventMenu';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';
import { unreadableText } from './editor/ActionEditor';
import { missingWidgetText } from './editor/stepRows';
import type { Action } from '../../lib/records';
import { expectCut, longName } from '../../test/longNames';

const delay = (seconds: number, e: Record<string, unknown> = { repeat_count: 1 }) => ({ i: { t: 'Delay', c: seconds }, e });
const tree = (children: unknown[], method: unknown = { t: 'Sequence' }, e: Record<string, unknown> = { repeat_count: 1 }) => ({
  i: { t: 'Container', c: { instructions: children, execution_method: method } },
  e,
});
const action = (id: string, name: string, instruction: unknown = tree([delay(1)])): Action => ({ id, name, instruction, icon: null });

// The page with its list answered: every row's action is published once the row asks for it.
async function showPage(actions: Action[]) {
  const fake = installFakeChannel();
  fake.answer('try_parse_instruction', (args) => args?.object);
  let clipboard = '';
  fake.answer('plugin:clipboard-manager|write_text', (args) => {
    clipboard = String(args?.text);
  });
  fake.answer('plugin:clipboard-manager|read_text', () => clipboard);
  render(<ActionsPage />);
  await settle();
  fake.publish('c::actions::action-list::post', actions.map((a) => a.id));
  await settle();
  for (const a of actions) fake.publish(`actions::${a.id}::action`, a);
  return { fake, clipboard: () => clipboard, setClipboard: (text: string) => (clipboard = text) };
}

const row = (id: string) => document.querySelector(`[data-action="${id}"]`) as HTMLElement;

async function openEditor(id: string) {
  fireEvent.click(within(row(id)).getByRole('button', { name: 'edit' }));
  return screen.findByRole('dialog');
}

const lastPut = (fake: FakeChannel) => fake.emittedNamed('actions::action::put').at(-1) as Action;

// The number a field of the editor of action('a1', 'Rose') wrote into the saved instruction.
function savedNumber(instruction: unknown, label: string) {
  const root = instruction as { e: { repeat_count: number; semaphore: Record<string, number> }; i: { c: { instructions: { i: { c: unknown } }[] } } };
  if (label === 'Delay (secs)') return root.i.c.instructions[0].i.c;
  if (label === 'Repeat Count') return root.e.repeat_count;
  return root.e.semaphore[{ 'Parallel Limit': 'parallel_limit', Channel: 'channel' }[label]!];
}

describe('Actions page', () => {
  it('asks for the list and each action only once listening, and an empty profile shows only the bar', async () => {
    const fake = installFakeChannel();
    render(<ActionsPage />);
    await settle();
    for (const [ask, listener] of [
      ['s::actions::action-list::get', 'c::actions::action-list::post'],
      ['s::executor::executing::get', 'c::executor::executing::post'],
      ['s::integration::log::all::get', 'c::integration::log::all::post'],
    ]) {
      expect(fake.emitted.find((e) => e.event === ask)?.listening.get(listener)).toBe(1);
    }
    expect(within(screen.getByTestId('action-list')).queryAllByRole('button')).toHaveLength(0);
    fake.publish('c::actions::action-list::post', ['a1', 'a2']);
    await settle();
    const asked = fake.emitted.filter((e) => e.event === 'actions::action::req');
    expect(asked.map((e) => e.payload)).toEqual(['a1', 'a2']);
    expect(asked[0].listening.get('actions::a1::action')).toBe(1);
  });

  it('enables the stop button only while something runs', async () => {
    const { fake } = await showPage([]);
    const stop = screen.getByRole('button', { name: 'stop' });
    expect(stop).toBeDisabled();
    fake.publish('c::executor::executing::post', true);
    fireEvent.click(stop);
    expect(fake.emittedNamed('executor::cancel-all::post')).toHaveLength(1);
    fake.publish('c::executor::executing::post', false);
    expect(stop).toBeDisabled();
  });

  it('runs, renames and deletes (after asking) an action, sending whole records', async () => {
    const first = action('a1', 'Rose');
    const { fake } = await showPage([first]);
    fireEvent.click(within(row('a1')).getByRole('button', { name: 'run' }));
    expect(fake.emittedNamed('actions::simulate')).toEqual(['a1']);

    fireEvent.mouseEnter(within(row('a1')).getByText('Rose').parentElement!);
    fireEvent.click(within(row('a1')).getByRole('button', { name: 'edit text' }));
    const field = within(row('a1')).getByRole('textbox');
    fireEvent.change(field, { target: { value: 'Rosa' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(lastPut(fake)).toEqual({ ...first, name: 'Rosa' });

    fireEvent.click(within(row('a1')).getByRole('button', { name: 'menu' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    const confirm = await screen.findByRole('dialog');
    expect(confirm).toHaveTextContent('Are you sure you want to delete Rose action?');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    expect(fake.emittedNamed('actions::action::delete')).toEqual([]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click(within(row('a1')).getByRole('button', { name: 'menu' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Ok' }));
    expect(fake.emittedNamed('actions::action::delete')).toEqual(['a1']);
  });

  it('copies an action\'s instruction indented by 4 spaces, and its id', async () => {
    const first = action('a1', 'Rose');
    const { clipboard } = await showPage([first]);
    fireEvent.click(within(row('a1')).getByRole('button', { name: 'menu' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Copy' }));
    await waitFor(() => expect(clipboard()).toBe(JSON.stringify(first.instruction, null, 4)));
    fireEvent.click(within(row('a1')).getByRole('button', { name: 'menu' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Copy Id' }));
    await waitFor(() => expect(clipboard()).toBe('a1'));
  });

  it('scrolls to a new last row, but not for the first list after the page is shown', async () => {
    const { fake } = await showPage([action('a1', 'Rose')]);
    const box = screen.getByTestId('action-list');
    const scrolled: unknown[] = [];
    box.scrollTo = ((options: unknown) => scrolled.push(options)) as typeof box.scrollTo;
    vi.useFakeTimers();
    try {
      fake.publish('c::actions::action-list::post', ['a1']);
      vi.advanceTimersByTime(100);
      expect(scrolled).toHaveLength(0);
      fake.publish('c::actions::action-list::post', ['a1', 'a2']);
      vi.advanceTimersByTime(100);
      expect(scrolled).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws and asks for only the rows in view of 2,000 actions, and the rows a scroll brings in', async () => {
    const ids = Array.from({ length: 2000 }, (_, n) => `a${n}`);
    const fake = installFakeChannel();
    render(<ActionsPage />);
    await settle();
    fake.publish('c::actions::action-list::post', ids);
    await settle();
    const drawn = () => document.querySelectorAll('[data-action]').length;
    expect(drawn()).toBeGreaterThan(0);
    expect(drawn()).toBeLessThan(60);
    expect(fake.emittedNamed('actions::action::req').length).toBe(drawn());
    expect(row('a1999')).toBeNull();
    const box = screen.getByTestId('action-list');
    Object.defineProperty(box, 'scrollTop', { configurable: true, value: 2000 * 64 });
    fireEvent.scroll(box);
    await settle();
    expect(row('a1999')).not.toBeNull();
    expect(drawn()).toBeLessThan(60);
    fake.publish('actions::a1999::action', action('a1999', 'Last'));
    expect(within(row('a1999')).getByText('Last')).toBeInTheDocument();
  });

  it("in the main window shows the shell's list and actions at once, asking only for an action the cache does not hold", async () => {
    const fake = installFakeChannel();
    const cached = [action('a1', 'Rose'), action('a2', 'Lion')];
    function Shown() {
      const [open, setOpen] = useState(false);
      return (
        <EventMenuProvider>
          <ActionCacheProvider>
            <button onClick={() => setOpen(true)}>open</button>
            {open && <ActionsPage />}
          </ActionCacheProvider>
        </EventMenuProvider>
      );
    }
    render(<Shown />);
    await settle();
    fake.publish('c::actions::action-list::post', cached.map((a) => a.id));
    await settle();
    // The cache has heard a1 only.
    fake.publish('actions::a1::action', cached[0]);
    fake.clear();
    fireEvent.click(screen.getByText('open'));
    await settle();
    expect(within(row('a1')).getByText('Rose')).toBeInTheDocument();
    expect(fake.emittedNamed('s::actions::action-list::get')).toHaveLength(1);
    expect(fake.emittedNamed('actions::action::req').map(String)).toEqual(['a2']);
    fake.publish('actions::a2::action', cached[1]);
    expect(within(row('a2')).getByText('Lion')).toBeInTheDocument();
    // Both follow what the cache hears from then on.
    fake.publish('actions::a1::action', action('a1', 'Rose 2'));
    expect(within(row('a1')).getByText('Rose 2')).toBeInTheDocument();
  });

  it("in the main window, rows a scroll brings in show the cache's latest records and follow them without listeners of their own", async () => {
    const fake = installFakeChannel();
    const ids = Array.from({ length: 300 }, (_, n) => `a${n}`);
    render(
      <EventMenuProvider>
        <ActionCacheProvider>
          <ActionsPage />
        </ActionCacheProvider>
      </EventMenuProvider>,
    );
    await settle();
    fake.publish('c::actions::action-list::post', ids);
    await settle();
    fake.publishTogether(ids.map((id) => [`actions::${id}::action`, action(id, `name ${id}`)] as const));
    expect(within(row('a0')).getByText('name a0')).toBeInTheDocument();
    const box = screen.getByTestId('action-list');
    const scrollTo = async (top: number) => {
      Object.defineProperty(box, 'scrollTop', { configurable: true, value: top });
      fireEvent.scroll(box);
      await settle();
    };
    await scrollTo(300 * 64);
    expect(row('a0')).toBeNull();
    expect(within(row('a299')).getByText('name a299')).toBeInTheDocument();
    // The cache's listener is the only one, and the row still asks for its own.
    expect(fake.listeners('actions::a299::action')).toBe(1);
    expect(fake.emittedNamed('actions::action::req')).toContain('a299');
    fake.publish('actions::a299::action', action('a299', 'Last'));
    expect(within(row('a299')).getByText('Last')).toBeInTheDocument();
    // Renamed while out of view: back in view, the row shows the new name, not the one it last had.
    fake.publish('actions::a0::action', action('a0', 'First'));
    await scrollTo(0);
    expect(within(row('a0')).getByText('First')).toBeInTheDocument();
  });

  it('keeps the last 1000 log lines, counting from the stored ones', async () => {
    const { fake } = await showPage([]);
    fake.publish('c::integration::log::all::post', Array.from({ length: 999 }, (_, n) => `line ${n}`));
    fake.publish('c::integration::log::line::post', 'line 999');
    fake.publish('c::integration::log::line::post', 'line 1000');
    fireEvent.click(screen.getByRole('button', { name: 'log' }));
    const view = await screen.findByTestId('log-view');
    expect(within(view).queryByText('line 0')).toBeNull();
    expect(within(view).getByText('line 1')).toBeInTheDocument();
    expect(within(view).getByText('line 1000')).toBeInTheDocument();
  });

  it('keeps a line that arrives in the same batch as the starting list, after it', async () => {
    const { fake } = await showPage([]);
    fake.publishTogether([
      ['c::integration::log::all::post', ['stored 1', 'stored 2']],
      ['c::integration::log::line::post', 'new line'],
    ]);
    fake.publish('c::integration::log::line::post', 'later line');
    fireEvent.click(screen.getByRole('button', { name: 'log' }));
    const view = await screen.findByTestId('log-view');
    expect(within(view).getAllByText(/stored|line/).map((line) => line.textContent)).toEqual([
      'stored 1',
      'stored 2',
      'new line',
      'later line',
    ]);
  });
});

describe('action editor', () => {
  it('saves an unchanged action as it was opened, merged on the latest record', async () => {
    const nested = tree([delay(2), delay(3)], { t: 'Random', c: [4, 6] }, { repeat_count: 2, combo: { t: 'MaxCombo', c: 3 }, detach: null, uncancel: null, semaphore: null });
    const first = action('a1', 'Rose', tree([delay(1), nested]));
    const { fake } = await showPage([first]);
    const dialog = await openEditor('a1');
    expect(dialog).toHaveTextContent('Edit Action (Rose)');
    fake.publish('actions::a1::action', { ...first, name: 'Renamed meanwhile' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(fake.emittedNamed('actions::action::put')).toHaveLength(1));
    expect(lastPut(fake)).toEqual({ ...first, name: 'Renamed meanwhile' });
  });

  it('a new action sends only its instruction, and Cancel sends nothing', async () => {
    const { fake } = await showPage([]);
    fireEvent.click(screen.getByRole('button', { name: 'add' }));
    let dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'add' }));
    dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(fake.emittedNamed('actions::create::post')).toHaveLength(1));
    expect(fake.emittedNamed('actions::create::post')[0]).toEqual(tree([]));
  });

  it.each(['Cancel', 'Escape'])('saves nothing when %s closes the editor while Save is still checking the tree', async (way) => {
    const { fake } = await showPage([action('a1', 'Rose')]);
    let answer: (instruction: unknown) => void = () => undefined;
    fake.answer('try_parse_instruction', (args) => new Promise((resolve) => (answer = () => resolve(args?.object))));
    const dialog = await openEditor('a1');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await settle();
    if (way === 'Cancel') fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    else fireEvent.keyDown(dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    answer(null);
    await settle();
    expect(fake.emittedNamed('actions::action::put')).toEqual([]);
  });

  it('shows a root without a combo rule as the executor runs it, Max Combo 1', async () => {
    await showPage([action('a1', 'Rose')]);
    const dialog = await openEditor('a1');
    const panel = within(dialog).getByTestId('execution-panel');
    expect(within(panel).getByRole('combobox', { name: 'Combo' })).toHaveTextContent('Max Combo');
    expect(within(panel).getByRole('spinbutton', { name: 'Max Combo' })).toHaveValue(1);
    expect(dialog.querySelector('[data-badge="repeat-combo"]')).toBeNull();
  });

  it('switches the semaphore on with its defaults and off by removing it; its controls follow', async () => {
    const { fake } = await showPage([action('a1', 'Rose')]);
    const dialog = await openEditor('a1');
    const panel = within(within(dialog).getByTestId('execution-panel'));
    expect(panel.getByRole('spinbutton', { name: 'Channel' })).toBeDisabled();
    fireEvent.click(panel.getByRole('switch', { name: 'Semaphore' }));
    expect(panel.getByRole('spinbutton', { name: 'Channel' })).toBeEnabled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(fake.emittedNamed('actions::action::put')).toHaveLength(1));
    expect((lastPut(fake).instruction as { e: unknown }).e).toEqual({ repeat_count: 1, semaphore: { ec: [], return: false, channel: 0, priority: 0, parallel_limit: 1 } });

    const again = await openEditor('a1');
    fireEvent.click(within(within(again).getByTestId('execution-panel')).getByRole('switch', { name: 'Detach' }));
    fireEvent.click(within(within(again).getByTestId('execution-panel')).getByRole('switch', { name: 'Detach' }));
    fireEvent.click(within(again).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(fake.emittedNamed('actions::action::put')).toHaveLength(2));
    expect((lastPut(fake).instruction as { e: unknown }).e).toEqual({ repeat_count: 1 });
  });

  it.each([
    ['Repeat Count', '', null],
    ['Repeat Count', '1.5', null],
    ['Repeat Count', '-2', null],
    ['Parallel Limit', '0', null],
    ['Channel', '0', 0],
    ['Repeat Count', '0', 0],
    ['Delay (secs)', '-1', null],
    ['Delay (secs)', '', 0],
    ['Delay (secs)', '1.5', 1.5],
  ])('typing %j as %j stores %j (null: marked, and Save refuses until it is mended)', async (label, text, stored) => {
    const { fake } = await showPage([action('a1', 'Rose')]);
    const dialog = await openEditor('a1');
    fireEvent.click(within(within(dialog).getByTestId('execution-panel')).getByRole('switch', { name: 'Semaphore' }));
    const field = within(dialog).getByRole('spinbutton', { name: label });
    const save = within(dialog).getByRole('button', { name: 'Save' });
    fireEvent.change(field, { target: { value: '3' } });
    fireEvent.change(field, { target: { value: text } });
    expect(field).toHaveAttribute('aria-invalid', String(stored === null));
    expect(save).toHaveProperty('disabled', stored === null);
    fireEvent.click(save);
    await settle();
    if (stored === null) {
      expect(fake.emittedNamed('actions::action::put')).toEqual([]);
      expect(screen.getByRole('dialog')).toBe(dialog);
      // Mended, it saves what it shows.
      fireEvent.change(field, { target: { value: '3' } });
      fireEvent.click(save);
    }
    await waitFor(() => expect(fake.emittedNamed('actions::action::put')).toHaveLength(1));
    expect(savedNumber(lastPut(fake).instruction, label)).toBe(stored ?? 3);
  });

  it('adds children under Random with weight 1, refuses to save an emptied weight, and removes with the weight', async () => {
    const { fake } = await showPage([action('a1', 'Rose', tree([delay(1), delay(2)], { t: 'Random', c: [4, 6] }))]);
    const dialog = await openEditor('a1');
    fireEvent.click(within(dialog).getByRole('button', { name: 'add' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Keyboard' }));
    const weights = within(dialog).getAllByRole('spinbutton', { name: 'weight' });
    expect(weights.map((w) => (w as HTMLInputElement).value)).toEqual(['4', '6', '1']);
    fireEvent.change(weights[0], { target: { value: '' } });
    expect(weights[0]).toHaveAttribute('aria-invalid', 'true');
    const secondDelay = dialog.querySelectorAll('[data-type="Delay"]')[1] as HTMLElement;
    fireEvent.click(secondDelay);
    fireEvent.click(within(secondDelay).getByRole('button', { name: 'remove' }));
    expect(within(dialog).getByRole('button', { name: 'Save' })).toBeDisabled();
    fireEvent.change(weights[0], { target: { value: '5' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(fake.emittedNamed('actions::action::put')).toHaveLength(1));
    const saved = lastPut(fake).instruction as { i: { c: { instructions: { i: { t: string } }[]; execution_method: unknown } } };
    expect(saved.i.c.execution_method).toEqual({ t: 'Random', c: [5, 1] });
    expect(saved.i.c.instructions.map((c) => c.i.t)).toEqual(['Delay', 'Keyboard']);
  });

  it('pastes a copied node in place of another, and ignores text that is no instruction', async () => {
    const { fake, setClipboard } = await showPage([action('a1', 'Rose', tree([delay(1), delay(2)]))]);
    fake.answer('try_parse_instruction', (args) => {
      const object = args?.object as { i?: unknown };
      if (!object || typeof object !== 'object' || !object.i) throw new Error('not an instruction');
      return object;
    });
    const dialog = await openEditor('a1');
    const [first, second] = [...dialog.querySelectorAll('[data-type="Delay"]')] as HTMLElement[];
    fireEvent.click(first);
    fireEvent.click(within(first).getByRole('button', { name: 'copy' }));
    fireEvent.click(second);
    setClipboard('not an instruction');
    fireEvent.click(within(second).getByRole('button', { name: 'paste' }));
    await settle();
    await waitFor(() => expect(fake.invoked.filter((c) => c.command === 'plugin:clipboard-manager|read_text')).toHaveLength(1));
    setClipboard(JSON.stringify(delay(1), null, 4));
    fireEvent.click(within(second).getByRole('button', { name: 'paste' }));
    await waitFor(() => expect(within(dialog).getAllByRole('spinbutton', { name: 'Delay (secs)' }).map((f) => (f as HTMLInputElement).value)).toEqual(['1', '1']));
  });

  it('does not close on an action the back end cannot read, and says so', async () => {
    const { fake } = await showPage([action('a1', 'Rose', tree([delay(1), { i: { t: 'Teleport', c: {} }, e: { repeat_count: 1 } }]))]);
    fake.answer('try_parse_instruction', (args) => {
      if (JSON.stringify(args?.object).includes('Teleport')) throw new Error('unknown variant');
      return args?.object;
    });
    const dialog = await openEditor('a1');
    expect(dialog).toHaveTextContent('Elemento desconhecido: Teleport');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(await within(dialog).findByText(unreadableText)).toBeInTheDocument();
    expect(fake.emittedNamed('actions::action::put')).toEqual([]);
    expect(screen.getByRole('dialog')).toBe(dialog);
  });

  it('records a keyboard step from the input hook and runs a subtree on its own', async () => {
    const keyboard = { i: { t: 'Keyboard', c: { keys: ['KeyA'], duration: 0.1 } }, e: { repeat_count: 1 } };
    const { fake } = await showPage([action('a1', 'Rose', tree([keyboard]))]);
    const dialog = await openEditor('a1');
    const node = dialog.querySelector('[data-type="Keyboard"]') as HTMLElement;
    fireEvent.click(node);
    within(node).getByRole('textbox', { name: 'Keys' }).focus();
    await settle();
    fake.publish('input-key-press', 'ControlLeft');
    fake.publish('input-key-press', 'KeyF');
    fireEvent.click(within(node).getByRole('button', { name: 'execute' }));
    expect(fake.emittedNamed('executor::execute')).toEqual([{ i: { t: 'Keyboard', c: { keys: ['ControlLeft', 'KeyF'], duration: 0.1 } }, e: { repeat_count: 1 } }]);
    expect(within(node).getByRole('textbox', { name: 'Keys' })).toHaveValue('ControlLeft+F');
  });
});

interface WidgetRecordShown {
  id: string;
  type: string;
  name: string;
}

// Opens the dialog of the action's widget step (its target is widgets[0]) with `widgets` listed.
async function openWidgetStep(fake: FakeChannel, dialog: HTMLElement, widgets: WidgetRecordShown[]) {
  fake.publish(`c::widgets::widget::${widgets[0].id}::post`, widgets[0]);
  const node = dialog.querySelector('[data-type="Widget"]') as HTMLElement;
  expect(node).toHaveTextContent(widgets[0].name);
  return openStepDialog(fake, node, widgets);
}

// Opens the step dialog of the widget step `node` with `widgets` listed.
async function openStepDialog(fake: FakeChannel, node: HTMLElement, widgets: WidgetRecordShown[]) {
  fireEvent.click(node);
  fireEvent.click(within(node).getByRole('button', { name: 'edit' }));
  const stepDialog = (await screen.findAllByRole('dialog')).at(-1)!;
  await settle();
  fake.publish('c::widgets::widget-list-all::post', widgets.map((w) => w.id));
  await settle();
  for (const w of widgets) fake.publish(`c::widgets::widget::${w.id}::post`, w);
  await settle();
  return stepDialog;
}

// Saves the step dialog, then the action; the widget step as it was sent.
async function saveWidgetStep(fake: FakeChannel, dialog: HTMLElement, stepDialog: HTMLElement) {
  fireEvent.click(within(stepDialog).getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.getAllByRole('dialog')).toHaveLength(1));
  fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(fake.emittedNamed('actions::action::put')).toHaveLength(1));
  const saved = lastPut(fake).instruction as { i: { c: { instructions: { i: { c: unknown } }[] } } };
  return saved.i.c.instructions[0].i.c;
}

const widgetStep = (target: string) => ({ i: { t: 'Widget', c: { target, event: {} } }, e: { repeat_count: 1 } });

// One widget of each type that has an event editor.
const widgetOf = {
  timer: { id: '11111111-1111-4111-8111-111111111111', type: 'timer', name: 'Relógio' },
  goal: { id: '22222222-2222-4222-8222-222222222222', type: 'goal', name: 'Meta' },
  text: { id: '44444444-4444-4444-8444-444444444444', type: 'text', name: 'Letreiro' },
  best_gift: { id: '55555555-5555-4555-8555-555555555555', type: 'best_gift', name: 'Maior presente' },
  image: { id: '66666666-6666-4666-8666-666666666666', type: 'image', name: 'Foto' },
};
type EditedType = keyof typeof widgetOf;

// What each type's editor shows for an event it has just been given, and the event it stores for it: the
// same thing, so the step does what the dialog showed (an image without a duration would show for 1 s).
const firstShown: Record<EditedType, { fields: Record<string, string>; event: Record<string, unknown> }> = {
  timer: { fields: { seconds: '5', Operation: 'Add' }, event: { duration: 5, operation: 'add' } },
  goal: { fields: { points: '1', Operation: 'Add' }, event: { points: 1, operation: 'add' } },
  text: { fields: { 'Execution Mode': 'Show And Hide', Duration: '5', Text: 'Hello' }, event: { duration: 5, executionMode: 'show_and_hide', text: 'Hello' } },
  best_gift: { fields: { Operation: 'Set' }, event: { operation: 'set' } },
  image: { fields: { 'Execution Mode': 'Show And Hide', Duration: '2' }, event: { duration: 2, executionMode: 'show_and_hide' } },
};

function expectFields(stepDialog: HTMLElement, fields: Record<string, string>) {
  const scope = within(stepDialog);
  for (const [name, shown] of Object.entries(fields)) {
    const field = scope.queryByRole('spinbutton', { name }) ?? scope.queryByRole('textbox', { name }) ?? scope.getByRole('combobox', { name });
    expect(field instanceof HTMLInputElement ? field.value : field.textContent, name).toBe(shown);
  }
}

async function chooseWidget(stepDialog: HTMLElement, name: string) {
  fireEvent.mouseDown(within(stepDialog).getByRole('combobox', { name: 'Widget' }));
  fireEvent.click(await screen.findByRole('option', { name }));
}

// The action's editor and its widget step's dialog, the step aimed at `target` with `widgets` listed.
async function openStepOf(target: EditedType, widgets: EditedType[] = [target]) {
  const { fake } = await showPage([action('a1', 'Rose', tree([widgetStep(widgetOf[target].id)]))]);
  const dialog = await openEditor('a1');
  await settle();
  const stepDialog = await openWidgetStep(fake, dialog, [target, ...widgets.filter((w) => w !== target)].map((w) => widgetOf[w]));
  return { fake, dialog, stepDialog };
}

describe('widget step dialog', () => {
  it.each(Object.keys(firstShown) as EditedType[])('saved at once, a %s step stores what its fields show', async (type) => {
    const { fake, dialog, stepDialog } = await openStepOf(type);
    expect(stepDialog).toHaveTextContent(`Edit Widget ${type}`);
    expectFields(stepDialog, firstShown[type].fields);
    expect(await saveWidgetStep(fake, dialog, stepDialog)).toEqual({ target: widgetOf[type].id, event: firstShown[type].event });
  });

  it.each([
    ['goal', 'best_gift'],
    ['timer', 'goal'],
    ['best_gift', 'timer'],
    ['text', 'image'],
    ['image', 'goal'],
  ] as [EditedType, EditedType][])('a target changed from a %s to a %s widget takes the new type\'s defaults and shows them', async (from, to) => {
    const { fake, dialog, stepDialog } = await openStepOf(from, [to]);
    await chooseWidget(stepDialog, widgetOf[to].name);
    expect(stepDialog).toHaveTextContent(`Edit Widget ${to}`);
    expectFields(stepDialog, firstShown[to].fields);
    expect(await saveWidgetStep(fake, dialog, stepDialog)).toEqual({ target: widgetOf[to].id, event: firstShown[to].event });
  });

  it('None keeps the event, and so does another widget of the same type', async () => {
    const other = { ...widgetOf.timer, id: '77777777-7777-4777-8777-777777777777', name: 'Outro relógio' };
    const { fake } = await showPage([action('a1', 'Rose', tree([widgetStep(widgetOf.timer.id)]))]);
    const dialog = await openEditor('a1');
    await settle();
    const stepDialog = await openWidgetStep(fake, dialog, [widgetOf.timer, other]);
    fireEvent.change(within(stepDialog).getByRole('spinbutton', { name: 'seconds' }), { target: { value: '9' } });
    fireEvent.mouseDown(within(stepDialog).getByRole('combobox', { name: 'Widget' }));
    fireEvent.click(await screen.findByRole('option', { name: 'None' }));
    await chooseWidget(stepDialog, other.name);
    expectFields(stepDialog, { seconds: '9', Operation: 'Add' });
    expect(await saveWidgetStep(fake, dialog, stepDialog)).toEqual({ target: other.id, event: { duration: 9, operation: 'add' } });
  });

  it.each([
    ['image', 'Duration', '-1', 'duration'],
    ['image', 'Duration', '', 'duration'],
    ['text', 'Duration', '-2', 'duration'],
    ['timer', 'seconds', '', 'duration'],
    ['timer', 'seconds', '-3', 'duration'],
    ['goal', 'points', '', 'points'],
  ] as [EditedType, string, string, string][])('a %s step\'s %s typed as %j is marked and Save refuses it until mended', async (type, name, text, key) => {
    const { fake, dialog, stepDialog } = await openStepOf(type);
    const field = within(stepDialog).getByRole('spinbutton', { name });
    fireEvent.change(field, { target: { value: text } });
    expect(field).toHaveAttribute('aria-invalid', 'true');
    const save = within(stepDialog).getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    fireEvent.click(save);
    await settle();
    expect(stepDialog).toBeInTheDocument();
    fireEvent.change(field, { target: { value: '7' } });
    expect(await saveWidgetStep(fake, dialog, stepDialog)).toEqual({ target: widgetOf[type].id, event: { ...firstShown[type].event, [key]: 7 } });
  });

  // The event was made for a widget that is gone, whose type the dialog cannot learn: its keys (a goal's
  // "add" and points) mean nothing to the widget chosen in its place.
  it.each(Object.keys(firstShown) as EditedType[])('a step whose widget was deleted starts from the defaults of the %s widget chosen then', async (to) => {
    const deleted = '33333333-3333-4333-8333-333333333333';
    const step = { i: { t: 'Widget', c: { target: deleted, event: { operation: 'add', points: 3 } } }, e: { repeat_count: 1 } };
    const { fake } = await showPage([action('a1', 'Rose', tree([step]))]);
    const dialog = await openEditor('a1');
    await settle();
    const stepDialog = await openStepDialog(fake, dialog.querySelector('[data-type="Widget"]') as HTMLElement, Object.values(widgetOf));
    expect(within(stepDialog).getByRole('combobox', { name: 'Widget' })).toHaveTextContent('None');
    await chooseWidget(stepDialog, widgetOf[to].name);
    expectFields(stepDialog, firstShown[to].fields);
    expect(await saveWidgetStep(fake, dialog, stepDialog)).toEqual({ target: widgetOf[to].id, event: firstShown[to].event });
  });
});

describe('long names', () => {
  it('cut a 5,000-character name with an ellipsis, whole on hover, in the row, the editor, the step and its target list', async () => {
    const widget = { ...widgetOf.timer, name: longName };
    const { fake } = await showPage([action('a1', longName, tree([widgetStep(widget.id)]))]);
    expectCut(within(row('a1')).getByText(longName));
    const dialog = await openEditor('a1');
    expectCut(within(dialog).getByText(`Edit Action (${longName})`), longName);
    await settle();
    const stepDialog = await openWidgetStep(fake, dialog, [widget]);
    expectCut(within(dialog.querySelector('[data-type="Widget"]') as HTMLElement).getByText(longName));
    expectCut(within(within(stepDialog).getByRole('combobox', { name: 'Widget' })).getByText(longName));
    fireEvent.mouseDown(within(stepDialog).getByRole('combobox', { name: 'Widget' }));
    expectCut(within(await screen.findByRole('option', { name: longName })).getByText(longName));
  });
});

describe('widget step row', () => {
  const kept = '11111111-1111-4111-8111-111111111111';
  const deleted = '33333333-3333-4333-8333-333333333333';
  it.each([
    ['a widget of the profile shows its type and name', kept, 'Relógio', false],
    ['a deleted widget is said to be gone', deleted, null, true],
  ])('%s', async (_name, target, shown, gone) => {
    const { fake } = await showPage([action('a1', 'Rose', tree([widgetStep(target)]))]);
    const dialog = await openEditor('a1');
    await settle();
    expect(fake.emitted.find((e) => e.event === 's::widgets::widget-list-all::get')?.listening.get('c::widgets::widget-list-all::post')).toBeGreaterThan(0);
    fake.publish('c::widgets::widget-list-all::post', [kept]);
    fake.publish(`c::widgets::widget::${kept}::post`, { id: kept, type: 'timer', name: 'Relógio' });
    const node = dialog.querySelector('[data-type="Widget"]') as HTMLElement;
    if (shown) expect(node).toHaveTextContent(shown);
    expect(within(node).queryByText(missingWidgetText) !== null).toBe(gone);
  });
});
