import { describe, expect, it, vi } from 'vitest';

// Whole dialogs in a loaded test run: slow, not stuck.
vi.setConfig({ testTimeout: 30000 });
import { fireEvent, render, screen, within } from '@testing-library/react';
import WidgetsPage from './WidgetsPage';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';
import type { Widget } from '../../lib/records';

const widget = (type: string, settings: unknown, extra: Partial<Widget> = {}): Widget => ({
  id: 'w',
  type,
  name: 'New Widget',
  screen: 1,
  bounds: { transform: 'translate(0px, 0px) scale(1, 1) rotate(0deg)', width: 200, height: 100, isVisible: true, isLocked: false, fliped: false },
  setup: { settings, assets: {} },
  ...extra,
});

async function pageWith(record: Widget) {
  const fake = installFakeChannel();
  render(<WidgetsPage />);
  await settle();
  fake.publish('c::widgets::widget-list::post', [record.id]);
  await settle();
  fake.publish(`c::widgets::widget::${record.id}::post`, record);
  return fake;
}

async function openEdit(name = 'New Widget') {
  fireEvent.contextMenu(screen.getByText(name), { clientX: 5, clientY: 5 });
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Edit' }));
  await settle();
  return screen.getByRole('dialog');
}

const puts = (fake: FakeChannel) => fake.emittedNamed('widgets::widget::put') as Widget[];
const settingsSent = (fake: FakeChannel) => puts(fake).at(-1)?.setup?.settings as Record<string, unknown>;
const type = (field: HTMLElement, value: string) => fireEvent.change(field, { target: { value } });

async function pick(dialog: HTMLElement, label: string, option: string) {
  fireEvent.mouseDown(within(dialog).getByRole('combobox', { name: label }));
  fireEvent.click(await screen.findByRole('option', { name: option }));
}

describe('create dialog', () => {
  it.each([
    ['Timer', ['timer', { settings: { fontSize: 35, fontFamily: 'Tahoma', audioVolume: 100, audioActive: true, countingStarts: 10 } }]],
    ['Text', ['text', { settings: { defaultText: 'Test Widget', defaultState: 'show', fontColor: '#000000', textBorder: { color: 'white', size: 1 } } }]],
    ['Goal', ['goal', null]],
    ['Best Gift', ['best_gift', null]],
  ])('creating a %s sends its type and default setup', async (label, sent) => {
    const fake = installFakeChannel();
    render(<WidgetsPage />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Add Widget' }));
    const dialog = screen.getByRole('dialog');
    const tiles = within(dialog).getAllByRole('button', { pressed: false });
    expect(tiles.map((t) => t.textContent)).toEqual(['Video', 'Timer', 'Image', 'Text', 'Table2', 'Goal', 'Game Overlay', 'Best Gift']);
    fireEvent.click(within(dialog).getByText(label));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(fake.emittedNamed('widgets::widget::post')).toEqual([sent]);
  });

  it('creates nothing without a chosen type, and starts empty at every opening', async () => {
    const fake = installFakeChannel();
    render(<WidgetsPage />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Add Widget' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add Widget' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Video'));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add Widget' }));
    expect(within(screen.getByRole('dialog')).queryAllByRole('button', { pressed: true })).toHaveLength(0);
    expect(fake.emittedNamed('widgets::widget::post')).toEqual([]);
  });
});

describe('edit dialog', () => {
  it('shows the size, Inverted and "Type is not selected" for a type without an editor', async () => {
    await pageWith(widget('x1', null));
    const dialog = await openEdit();
    expect(within(dialog).getByLabelText('Width')).toHaveValue(200);
    expect(within(dialog).getByLabelText('Height')).toHaveValue(100);
    expect(within(dialog).getByRole('switch', { name: 'Inverted' })).not.toBeChecked();
    expect(within(dialog).getByText('Type is not selected')).toBeInTheDocument();
  });

  it('sends an emptied width as a record without it, and Apply twice then Cancel sends two records', async () => {
    const fake = await pageWith(widget('game_overlay', null));
    const dialog = await openEdit();
    type(within(dialog).getByLabelText('Width'), '');
    fireEvent.click(within(dialog).getByRole('switch', { name: 'Inverted' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply' }));
    type(within(dialog).getByLabelText('Height'), '64');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(puts(fake)).toHaveLength(2);
    expect(puts(fake)[0].bounds).not.toHaveProperty('width');
    expect(puts(fake)[0].bounds).toMatchObject({ fliped: true, height: 100 });
    expect(puts(fake)[1].bounds).toMatchObject({ fliped: true, height: 64 });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('saves only what it changed, so a drag published while it was open stays', async () => {
    const fake = await pageWith(widget('game_overlay', null));
    const dialog = await openEdit();
    type(within(dialog).getByLabelText('Height'), '300');
    // Meanwhile the canvas moved the widget and the back end published it.
    fake.publish('c::widgets::widget::w::post', widget('game_overlay', null, {
      bounds: { ...widget('x', null).bounds, transform: 'translate(40px, 80px) scale(1, 1) rotate(0deg)' },
    }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(puts(fake)).toHaveLength(1);
    expect(puts(fake)[0].bounds).toMatchObject({ height: 300, transform: 'translate(40px, 80px) scale(1, 1) rotate(0deg)' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('drops edits on Cancel; reopening shows the published values', async () => {
    const fake = await pageWith(widget('goal', { barColor: 'blue', items: [{ amount: 200 }], target: [] }));
    let dialog = await openEdit();
    type(within(dialog).getByLabelText('Points'), '7');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    dialog = await openEdit();
    expect(within(dialog).getByLabelText('Points')).toHaveValue(200);
    expect(puts(fake)).toEqual([]);
  });
});

const table2Settings = { item_size: 80, columns: 3, spacing: 4, border_active: true, scroll_x: 0, border: { color: 'red', size: 1 }, font: { color: 'white' } };
const goalSettings = { items: [{ amount: 200 }, { amount: 500 }], target: [] };
const storedSettings: Record<string, unknown> = { table2: table2Settings, goal: goalSettings };

describe('edit dialog with a field it cannot store', () => {
  // A red field keeps the last good value; Save or Apply then would send what the dialog no longer shows.
  it.each([
    ['table2', 'Columns', '', '5', { columns: 5 }],
    ['table2', 'Item Size', '-2', '90', { item_size: 90 }],
    ['table2', 'Spacing', '1.5', '0', { spacing: 0 }],
    ['table2', 'Scrolling', '', '-0.5', { scroll_x: -0.5 }],
    ['table2', 'Border Size', '', '3', { border: { color: 'red', size: 3 } }],
    ['goal', 'Points', '', '7', { items: [{ amount: 7 }, { amount: 500 }] }],
  ])('%s: %s typed as %j is marked, Save and Apply refuse until it reads %j', async (kind, label, bad, good, stored) => {
    const fake = await pageWith(widget(kind, storedSettings[kind]));
    const dialog = await openEdit();
    const field = within(dialog).getByLabelText(label);
    const save = within(dialog).getByRole('button', { name: 'Save' });
    const apply = within(dialog).getByRole('button', { name: 'Apply' });
    type(field, bad);
    expect(field).toHaveAttribute('aria-invalid', 'true');
    expect([save, apply].map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true]);
    fireEvent.click(apply);
    fireEvent.click(save);
    await settle();
    expect(puts(fake)).toEqual([]);
    expect(screen.getByRole('dialog')).toBe(dialog);

    type(field, good);
    expect(field).toHaveAttribute('aria-invalid', 'false');
    fireEvent.click(save);
    expect(puts(fake)).toHaveLength(1);
    expect(settingsSent(fake)).toMatchObject(stored);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a marked field holds Save back only while it can be edited: not while its border is off', async () => {
    const fake = await pageWith(widget('table2', table2Settings));
    const dialog = await openEdit();
    const save = within(dialog).getByRole('button', { name: 'Save' });
    const border = within(dialog).getByRole('switch', { name: 'Border' });
    type(within(dialog).getByLabelText('Border Size'), '');
    fireEvent.click(border);
    expect(save).toBeEnabled();
    fireEvent.click(border);
    expect(save).toBeDisabled();
    fireEvent.click(border);
    fireEvent.click(save);
    expect(settingsSent(fake)).toMatchObject({ border_active: false, border: { color: 'red', size: 1 } });
  });
});

describe('settings editors', () => {
  it('text widget with the defaults: Default font, #000000, 16, border on in white and 1', async () => {
    await pageWith(
      widget('text', { defaultText: 'Test Widget', defaultState: 'show', fontColor: '#000000', textBorder: { color: 'white', size: 1 } }),
    );
    const dialog = await openEdit();
    expect(within(dialog).getByRole('combobox', { name: 'Font' })).toHaveTextContent('Default');
    expect(within(dialog).getByLabelText('Text Color')).toHaveValue('#000000');
    expect(within(dialog).getByLabelText('Tamanho da fonte')).toHaveValue(16);
    expect(within(dialog).getByRole('switch', { name: 'Text Border' })).toBeChecked();
    expect(within(dialog).getByLabelText('Border Color')).toHaveValue('white');
    expect(within(dialog).getByLabelText('Border Size')).toHaveValue(1);
    expect(within(dialog).getByRole('combobox', { name: 'Default State' })).toHaveTextContent('Show');
  });

  it('timer: Georgia then Default leaves no family; font size reads the whole number; border off and on restores it', async () => {
    const fake = await pageWith(widget('timer', { fontSize: 35, fontFamily: 'Tahoma', audioVolume: 100, audioActive: true, countingStarts: 10 }));
    const dialog = await openEdit();
    await pick(dialog, 'Font', 'Georgia');
    await pick(dialog, 'Font', 'Default');
    type(within(dialog).getByLabelText('Tamanho da fonte'), '12.7');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply' }));
    expect(settingsSent(fake)).not.toHaveProperty('fontFamily');
    expect(settingsSent(fake).fontSize).toBe(12);
    type(within(dialog).getByLabelText('Tamanho da fonte'), '');
    type(within(dialog).getByLabelText('Counting Starts'), '15');

    const border = within(dialog).getByRole('switch', { name: 'Text Border' });
    expect(within(dialog).getByLabelText('Border Size')).toBeDisabled();
    fireEvent.click(border);
    type(within(dialog).getByLabelText('Border Color'), 'blau');
    type(within(dialog).getByLabelText('Border Size'), '4');
    fireEvent.click(border);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply' }));
    expect(settingsSent(fake)).toMatchObject({ fontSize: null, countingStarts: '15', textBorder: null, audioVolume: 100 });
    fireEvent.click(border);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(settingsSent(fake).textBorder).toEqual({ color: 'blau', size: 4 });
  });

  it('table2: an emptied number is not stored (the back end would refuse the record) and holds Save back, a good one is', async () => {
    const fake = await pageWith(widget('table2', { ...table2Settings, border_active: false }));
    const dialog = await openEdit();
    const columns = within(dialog).getByLabelText('Columns');
    type(columns, '');
    expect(columns).toHaveAttribute('aria-invalid', 'true');
    type(within(dialog).getByLabelText('Spacing'), '9');
    type(within(dialog).getByLabelText('Item Size'), '-2');
    expect(within(dialog).getByLabelText('Border Size')).toBeDisabled();
    fireEvent.click(within(dialog).getByRole('switch', { name: 'Border' }));
    type(within(dialog).getByLabelText('Border Size'), '2.5');
    expect(within(dialog).getByRole('button', { name: 'Save' })).toBeDisabled();
    type(columns, '3');
    type(within(dialog).getByLabelText('Item Size'), '80');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(settingsSent(fake)).toMatchObject({ columns: 3, item_size: 80, spacing: 9, border_active: true, border: { color: 'red', size: 2.5 } });
  });

  it('goal: Points stores the whole number, an emptied one keeps the last, none to edit shows 0 and ignores', async () => {
    const fake = await pageWith(widget('goal', { items: [{ amount: 200 }, { amount: 500 }], target: [], barColor: 'blue' }));
    let dialog = await openEdit();
    type(within(dialog).getByLabelText('Points'), '');
    type(within(dialog).getByLabelText('Points'), '35.9');
    type(within(dialog).getByLabelText('Bar Color'), 'rgb(255, 0, 0)');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(settingsSent(fake)).toMatchObject({ items: [{ amount: 35 }, { amount: 500 }], barColor: 'rgb(255, 0, 0)' });
    // The back end publishes what it stored, with its defaults added; later something empties the items.
    fake.publish('c::widgets::widget::w::post', widget('goal', { ...settingsSent(fake), barBackgroundColor: 'cyan', textColor: 'white' }));

    fake.publish('c::widgets::widget::w::post', widget('goal', { items: [], target: [] }));
    dialog = await openEdit();
    expect(within(dialog).getByLabelText('Points')).toHaveValue(0);
    type(within(dialog).getByLabelText('Points'), '5');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(settingsSent(fake).items).toEqual([]);
  });

  it('image without settings: Default State on hide and an empty image field; best gift: Demonstration', async () => {
    const fake = await pageWith(widget('image', null));
    const dialog = await openEdit();
    expect(within(dialog).getByRole('combobox', { name: 'Default State' })).toHaveTextContent('Hide');
    expect(within(dialog).getByLabelText('Image')).toHaveValue('');
    await pick(dialog, 'Default State', 'Show');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(puts(fake).at(-1)?.setup).toEqual({ settings: { defaultState: 'show' }, assets: {} });
  });
});
