import { describe, expect, it, vi } from 'vitest';

// Whole dialogs in a loaded test run: slow, not stuck.
vi.setConfig({ testTimeout: 30000 });
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import WidgetsPage from './WidgetsPage';
import { dropMove } from './WidgetListPanel';
import { Notifications } from '../../ipc/notifications';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';
import type { Widget } from '../../lib/records';
import { expectCut, longName } from '../../test/longNames';

const record = (id: string, extra: Partial<Widget> = {}): Widget => ({
  id,
  type: 'goal',
  name: `Widget ${id}`,
  screen: 0,
  bounds: { transform: 'translate(10px, 20px) scale(1, 1) rotate(0deg)', width: 100, height: 50, x: 0, y: 0, scale: 1 },
  setup: { settings: { barColor: 'blue', barBackgroundColor: 'cyan', textColor: 'white', items: [{ amount: 200 }], target: [] }, assets: {} },
  ...extra,
});

async function openPage(records: Widget[] = [record('a'), record('b'), record('c')]) {
  const fake = installFakeChannel();
  render(
    <>
      <WidgetsPage />
      <Notifications />
    </>,
  );
  await settle();
  fake.publish('c::widgets::widget-list::post', records.map((r) => r.id));
  await settle();
  for (const r of records) fake.publish(`c::widgets::widget::${r.id}::post`, r);
  return fake;
}

const row = (name: string) => screen.getByText(name).closest('[data-widget-row]') as HTMLElement;
const lastPut = (fake: FakeChannel) => fake.emittedNamed('widgets::widget::put').at(-1) as Widget;

async function choose(fake: FakeChannel, name: string, ...entries: string[]) {
  fireEvent.contextMenu(row(name), { clientX: 40, clientY: 50 });
  for (const entry of entries) fireEvent.click(await screen.findByRole('menuitem', { name: entry }));
  await settle();
  return fake;
}

describe('Widgets page', () => {
  it('listens before it asks for the list, the screen, the selection, the online screens and each widget', async () => {
    const fake = await openPage([record('a')]);
    for (const [ask, answer] of [
      ['s::widgets::widget-list::get', 'c::widgets::widget-list::post'],
      ['s::widgets::screen::get', 'c::widgets::screen::post'],
      ['s::screen::selected-widget::get', 'c::screen::selected-widget::post'],
      ['s::screen::online-list::get', 'c::screen::online-list::post'],
      ['s::screen::screen-size::get', 'c::screen::screen-size::post'],
      ['s::screen::screen-scale::get', 'c::screen::screen-scale::post'],
    ]) {
      const sent = fake.emitted.find((e) => e.event === ask);
      expect(sent?.listening.get(answer), ask).toBeGreaterThan(0);
    }
    const get = fake.emitted.find((e) => e.event === 's::widgets::widget::get');
    expect(get?.payload).toBe('a');
    expect(get?.listening.get('c::widgets::widget::a::post')).toBe(1);
  });

  it('shows a row only once its record came, in list order, and follows a renewed list without asking again', async () => {
    const fake = installFakeChannel();
    render(<WidgetsPage />);
    await settle();
    fake.publish('c::widgets::widget-list::post', ['a', 'b']);
    await settle();
    fake.publish('c::widgets::widget::b::post', record('b'));
    expect(screen.queryByText('Widget a')).toBeNull();
    fake.publish('c::widgets::widget::a::post', record('a'));
    const names = within(screen.getByTestId('widget-list')).getAllByText(/^Widget /).map((e) => e.textContent);
    expect(names).toEqual(['Widget a', 'Widget b']);

    // The back end publishes the same list after every bounds update: nothing is asked again.
    const asked = fake.emittedNamed('s::widgets::widget::get').length;
    fake.publish('c::widgets::widget-list::post', ['a', 'b']);
    await settle();
    expect(fake.emittedNamed('s::widgets::widget::get')).toHaveLength(asked);
    fake.publish('c::widgets::widget-list::post', ['b']);
    await settle();
    expect(screen.queryByText('Widget a')).toBeNull();
    expect(fake.listeners('c::widgets::widget::a::post')).toBe(0);
  });

  it('selects on click, toggles visibility and lock without selecting, absent flags counting as visible and unlocked', async () => {
    const fake = await openPage([record('a', { bounds: { transform: '', width: 1, height: 1 } })]);
    fireEvent.click(row('Widget a'));
    expect(fake.emittedNamed('s::screen::selected-widget::post')).toEqual(['a']);

    fireEvent.click(within(row('Widget a')).getByRole('button', { name: 'Hide' }));
    expect(lastPut(fake).bounds).toMatchObject({ isVisible: false });
    fireEvent.click(within(row('Widget a')).getByRole('button', { name: 'Lock' }));
    // The lock goes out before the back end showed the hide: it carries the hide along.
    expect(lastPut(fake).bounds).toMatchObject({ isVisible: false, isLocked: true });
    expect(fake.emittedNamed('s::screen::selected-widget::post')).toEqual(['a']);

    fake.publish('c::screen::selected-widget::post', 'a');
    expect(row('Widget a')).toHaveStyle({ outline: '3px solid white' });
  });

  it('cuts a 5,000-character name with an ellipsis, whole on hover, beside its visibility and lock', async () => {
    await openPage([record('a', { name: longName })]);
    expectCut(within(row(longName)).getByText(longName));
    expect(within(row(longName)).getByRole('button', { name: 'Hide' })).toBeInTheDocument();
  });

  it('applies the menu entries: delete, duplicate, move, reset position; dismissing chooses nothing', async () => {
    const fake = await openPage([record('a', { bounds: { transform: 'translate(10px, 20px) scale(2, 2) rotate(45deg)', width: 100, height: 50 } })]);
    await choose(fake, 'Widget a', 'Delete');
    expect(fake.emittedNamed('widgets::widget::delete')).toEqual(['a']);
    await choose(fake, 'Widget a', 'Duplicate');
    expect(fake.emittedNamed('widgets::widget::duplicate::post')).toEqual(['a']);
    await choose(fake, 'Widget a', 'Reset Position');
    expect(lastPut(fake).bounds?.transform).toBe('translate(50px, 25px) scale(2, 2) rotate(45deg)');
    fake.publish('c::widgets::widget::a::post', lastPut(fake));
    await choose(fake, 'Widget a', 'Move', 'Screen 3');
    expect(lastPut(fake)).toMatchObject({ id: 'a', screen: 3, bounds: { transform: 'translate(50px, 25px) scale(2, 2) rotate(45deg)' } });

    const puts = fake.emittedNamed('widgets::widget::put').length;
    fireEvent.contextMenu(row('Widget a'), { clientX: 1, clientY: 1 });
    fireEvent.keyDown(await screen.findByRole('menu'), { key: 'Escape' });
    await settle();
    expect(fake.emittedNamed('widgets::widget::put')).toHaveLength(puts);
  });

  it('renames in place through the menu and sends the new name', async () => {
    const fake = await openPage([record('a')]);
    await choose(fake, 'Widget a', 'Rename');
    const field = await screen.findByDisplayValue('Widget a');
    fireEvent.change(field, { target: { value: 'Meta' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(lastPut(fake)).toMatchObject({ id: 'a', name: 'Meta', type: 'goal' });
  });

  it('sets the screen, shows which screens are online, and copies the link of the current screen', async () => {
    const fake = await openPage([]);
    fake.publish('c::widgets::screen::post', 2);
    fake.publish('c::screen::online-list::post', [2, 5]);
    fake.answer('plugin:clipboard-manager|write_text', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Copy Link' }));
    await settle();
    expect(fake.invoked.at(-1)).toEqual({
      command: 'plugin:clipboard-manager|write_text',
      args: { text: 'http://localhost:8102/widgets/index.html?screen=2' },
    });
    expect(await screen.findByText('Link Copied')).toBeInTheDocument();

    fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Screen' }));
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual([0, 1, 2, 3, 4, 5, 6, 7].map((n) => `Screen ${n}`));
    expect(options.map((o) => o.querySelector('[data-online]')?.getAttribute('data-online'))).toEqual(
      ['false', 'false', 'true', 'false', 'false', 'true', 'false', 'false'],
    );
    fireEvent.click(options[6]);
    expect(fake.emittedNamed('s::widgets::screen::post')).toEqual([6]);
  });

  it('orders by the positions of the dragged row and the row it was dropped on', () => {
    const ids = ['a', 'b', 'c', 'd', 'e'];
    expect(dropMove(ids, 'c', 'a')).toEqual([2, 0]);
    expect(dropMove(ids, 'a', 'e')).toEqual([0, 4]);
    expect(dropMove(ids, 'c', 'c')).toBeNull();
    expect(dropMove(ids, 'c', null)).toBeNull();
  });

  it('draws the canvas at 1080x1920 until a size comes, and a click beside every widget clears the selection', async () => {
    const fake = await openPage([record('a', { bounds: { transform: 'translate(10px, 20px) scale(1, 1) rotate(0deg)', width: 100, height: 50, isLocked: true } })]);
    expect(screen.getByTestId('screen-size-label')).toHaveTextContent('1080x1920');
    expect(await screen.findByTitle('overlay')).toHaveAttribute('src', 'http://localhost:8102/widgets/index.html?handler=true');
    fake.publish('c::screen::screen-scale::post', 0.5);
    const box = document.getElementById('a')!;
    expect(box.style.transform).toBe('translate(5px, 10px) scale(1, 1) rotate(0deg)');
    expect(box.style.width).toBe('50px');
    // A locked widget takes no pointer input; the press falls to the canvas.
    expect(box.style.pointerEvents).toBe('none');
    fireEvent.click(screen.getByTestId('editor-canvas'));
    expect(fake.emittedNamed('s::screen::selected-widget::post')).toEqual([null]);
    fake.publish('c::screen::screen-size::post', { width: 1920, height: 1080 });
    expect(screen.getByTestId('screen-size-label')).toHaveTextContent('1920x1080');
  });

  it('draws a newly chosen screen at its own size, asked for, never at the previous screen\'s', async () => {
    const fake = await openPage([]);
    const label = () => screen.getByTestId('screen-size-label');
    fake.publish('c::screen::screen-size::post', { width: 1920, height: 1080 });
    expect(label()).toHaveTextContent('1920x1080');
    const asked = fake.emittedNamed('s::screen::screen-size::get').length;
    // Screen 7 has no page that reported a size: nothing is published for it.
    fake.publish('c::widgets::screen::post', 7);
    await settle();
    expect(label()).toHaveTextContent('1080x1920');
    expect(fake.emittedNamed('s::screen::screen-size::get').length).toBe(asked + 1);
    fake.publish('c::screen::screen-size::post', { width: 1280, height: 720 });
    expect(label()).toHaveTextContent('1280x720');
    // A screen without widgets gets its picture too, after a while.
    expect(await screen.findByTitle('overlay', {}, { timeout: 5000 })).toHaveAttribute('width', '1280');
  });

  it("draws a long list's first rows at once and the rest a few a frame, and loads the overlay page once its rows are drawn", async () => {
    const records = Array.from({ length: 60 }, (_, i) => record(`w${i}`));
    const fake = await openPage([]);
    fake.publish('c::widgets::widget-list::post', records.map((r) => r.id));
    await settle();
    fake.publishTogether(records.map((r) => [`c::widgets::widget::${r.id}::post`, r] as const));
    const rows = () => document.querySelectorAll('[data-widget-row]').length;
    const boxes = () => document.querySelectorAll('[data-widget-box]').length;
    // The first rows at once, in list order.
    expect(rows()).toBeGreaterThanOrEqual(5);
    expect(rows()).toBeLessThan(records.length);
    expect(within(screen.getByTestId('widget-list')).getAllByText(/^Widget /)[0]).toHaveTextContent('Widget w0');
    expect(boxes()).toBeLessThan(records.length);
    expect(screen.queryByTitle('overlay')).toBeNull();
    // The overlay page comes once every box is drawn.
    expect(await screen.findByTitle('overlay')).toBeInTheDocument();
    expect(boxes()).toBe(records.length);
    await waitFor(() => expect(rows()).toBe(records.length));
    expect(row('Widget w59')).toBeInTheDocument();
  });

  it('selects a visible, unlocked widget on the press itself', async () => {
    const fake = await openPage([record('a')]);
    fireEvent.mouseDown(document.getElementById('a')!);
    expect(fake.emittedNamed('s::screen::selected-widget::post')).toEqual(['a']);
    fireEvent.mouseUp(document.getElementById('a')!);
  });
});
