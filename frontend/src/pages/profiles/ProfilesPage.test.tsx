import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';
import { Notifications } from '../../ipc/notifications';
import ProfilesPage from './ProfilesPage';
import { dropMove, isProfileImage, readOffer } from './profileList';

const ids = ['p1', 'p2', 'p3', 'p4', 'p5'];

describe('profile list logic', () => {
  it.each([
    ['the third of five onto the first', 'p3', 'p1', { list: ['p3', 'p1', 'p2', 'p4', 'p5'], from: 2, to: 0 }],
    ['the first onto the last', 'p1', 'p5', { list: ['p2', 'p3', 'p4', 'p5', 'p1'], from: 0, to: 4 }],
    ['a row onto itself', 'p2', 'p2', null],
    ['a cancelled drag', 'p2', null, null],
    ['onto a row that left the list', 'p2', 'gone', null],
  ])('drops %s', (_, dragged, over, move) => expect(dropMove(ids, dragged, over)).toEqual(move));

  it('keeps only .jpg, .png and .jpeg pictures, in that exact case', () => {
    expect(['a.png', 'b.PNG', 'c.gif', 'd.jpeg', 'e.jpg', 'png', 'f.png.txt'].filter(isProfileImage)).toEqual(['a.png', 'd.jpeg', 'e.jpg']);
  });

  it('reads the integrations offer, leaving out what is malformed', () => {
    expect(readOffer([['Pack', [['Intro', '/p/intro.zip'], ['bad']]], 'junk', [3, []]])).toEqual([['Pack', [['Intro', '/p/intro.zip']]]]);
    expect(readOffer(null)).toEqual([]);
  });
});

async function showProfiles(fake: FakeChannel, names: Record<string, string> = { p1: 'Main', p2: 'Stream', p3: 'Tests' }) {
  const view = render(<ProfilesPage />);
  await settle();
  fake.publish('c::profiles::profile-list::post', Object.keys(names));
  fake.publish('c::profiles::current::post', Object.keys(names)[0]);
  await settle();
  for (const [id, name] of Object.entries(names)) fake.publish(`profile::${id}::name`, name);
  return view;
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-profile="${id}"]`);
const rowIds = () => [...document.querySelectorAll('[data-testid="profile-list"] [data-profile]')].map((e) => e.getAttribute('data-profile'));

async function openMenu(id: string) {
  fireEvent.click(within(row(id)!).getByRole('button', { name: 'profile menu' }));
  return screen.findByRole('menu');
}

// Role queries over MUI trees are slow on a loaded machine; the default 5 s is too tight there.
describe('Profiles page', () => {
  afterEach(() => vi.useRealTimers());

  it('lists the profiles once their names arrive, listening before asking, and switches the current one', async () => {
    const fake = installFakeChannel();
    await showProfiles(fake);
    expect(fake.emittedNamed('s::profiles::profile-list::get')).toHaveLength(1);
    expect(fake.emittedNamed('s::profiles::current::get')).toHaveLength(1);
    expect(fake.emittedNamed('integrations::profile-list::req')).toHaveLength(1);
    const asked = fake.emitted.filter((e) => e.event === 'profile::name::req');
    expect(asked.map((e) => e.payload)).toEqual(['p1', 'p2', 'p3']);
    for (const ask of asked) expect(ask.listening.get(`profile::${ask.payload}::name`)).toBe(1);
    expect(rowIds()).toEqual(['p1', 'p2', 'p3']);
    expect(within(row('p1')!).getByRole('button', { name: 'current profile' })).toHaveAttribute('aria-pressed', 'true');

    fake.clear();
    fireEvent.click(within(row('p2')!).getByRole('button', { name: 'current profile' }));
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([['s::profiles::current::post', 'p2']]);
    expect(within(row('p2')!).getByRole('button', { name: 'current profile' })).toHaveAttribute('aria-pressed', 'true');
    expect(within(row('p1')!).getByRole('button', { name: 'current profile' })).toHaveAttribute('aria-pressed', 'false');
  });

  it('renames through the name field', async () => {
    const fake = installFakeChannel();
    await showProfiles(fake);
    fireEvent.mouseEnter(within(row('p2')!).getByText('Stream'));
    fireEvent.click(within(row('p2')!).getByRole('button', { name: 'edit text' }));
    const input = within(row('p2')!).getByRole('textbox');
    fireEvent.change(input, { target: { value: 'Stream 2' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(fake.emittedNamed('profile::name::post')).toEqual([['p2', 'Stream 2']]);
  });

  // A file written before such names were refused: its profile must stay reachable to be mended.
  it.each([
    ['empty', ''],
    ['invisible', '\u200b\u3164'],
  ])('shows a profile stored with an %s name under a stand-in, to rename, export, merge or delete it', async (_, stored) => {
    const fake = installFakeChannel();
    await showProfiles(fake, { p1: 'Main', p2: stored, p3: 'Tests' });
    expect(rowIds()).toEqual(['p1', 'p2', 'p3']);
    expect(within(row('p2')!).getByText('(sem nome)')).toBeInTheDocument();
    fireEvent.click(within(row('p2')!).getByRole('button', { name: 'Exportar o Perfil' }));
    expect(fake.emittedNamed('profiles::profile::export::req')).toEqual(['p2']);

    fireEvent.click(within(await openMenu('p1')).getByRole('menuitem', { name: 'Merge' }));
    const submenu = await screen.findByRole('menu', { name: 'Merge with' });
    await settle();
    for (const [id, name] of Object.entries({ p1: 'Main', p2: stored, p3: 'Tests' })) fake.publish(`profile::${id}::name`, name);
    expect(within(submenu).getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Main', '(sem nome)', 'Tests']);
    fireEvent.keyDown(submenu, { key: 'Escape' });
    fireEvent.keyDown(await screen.findByRole('menu'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());

    fireEvent.click(within(await openMenu('p2')).getByRole('menuitem', { name: 'Delete' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Tem certeza que deseja deletar (sem nome)?')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    fireEvent.click(within(row('p2')!).getByRole('button', { name: 'edit text' }));
    const input = within(row('p2')!).getByRole('textbox');
    expect(input).toHaveValue('');
    fireEvent.change(input, { target: { value: 'Recuperado' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(fake.emittedNamed('profile::name::post')).toEqual([['p2', 'Recuperado']]);
  });

  it.each([
    ['empty', ''],
    ['blank', '   '],
    ['blank beyond ASCII', '\u00a0\t\u3000'],
    ['zero-width', '\u200b\u200c\u200d\u2060'],
    ['Hangul filler', '\u3164'],
    ['braille blank', '\u2800'],
    ['soft hyphen and U+180E', '\u00ad\u180e'],
    ['control character', '\u0001\u007f\u009f'],
    ['tag space', '\u{e0020}'],
  ])('refuses an %s name without sending it, says why, and the field keeps the old name', async (_, typed) => {
    const fake = installFakeChannel();
    render(<Notifications />);
    await showProfiles(fake);
    const rename = (value: string) => {
      fireEvent.mouseEnter(within(row('p2')!).getByText('Stream'));
      fireEvent.click(within(row('p2')!).getByRole('button', { name: 'edit text' }));
      const input = within(row('p2')!).getByRole('textbox');
      expect(input).toHaveValue('Stream');
      fireEvent.change(input, { target: { value } });
      fireEvent.keyDown(input, { key: 'Enter' });
    };
    rename(typed);
    expect(fake.emittedNamed('profile::name::post')).toEqual([]);
    expect((await screen.findByText('O nome do perfil não pode ficar vazio')).closest('.Toastify__toast')).toHaveClass(
      'Toastify__toast--error',
    );
    expect(within(row('p2')!).getByText('Stream')).toBeInTheDocument();
    rename('Stream 2');  // the next edit starts from the kept name
    expect(fake.emittedNamed('profile::name::post')).toEqual([['p2', 'Stream 2']]);
  });

  it('deletes only after "Deletar Perfil" is confirmed, and never the last profile', async () => {
    const fake = installFakeChannel();
    const view = await showProfiles(fake);
    fireEvent.click(within(await openMenu('p2')).getByRole('menuitem', { name: 'Delete' }));
    let dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Deletar Perfil')).toBeInTheDocument();
    expect(within(dialog).getByText('Tem certeza que deseja deletar Stream?')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.emittedNamed('profiles::delete::post')).toEqual([]);

    fireEvent.click(within(await openMenu('p2')).getByRole('menuitem', { name: 'Delete' }));
    dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Ok' }));
    expect(fake.emittedNamed('profiles::delete::post')).toEqual(['p2']);
    view.unmount();

    const alone = installFakeChannel();
    await showProfiles(alone, { p1: 'Main' });
    const menu = await openMenu('p1');
    expect(within(menu).getByRole('menuitem', { name: 'Delete' })).toHaveAttribute('aria-disabled', 'true');
  });

  it('duplicates, and merges with any profile of the list, its own included', async () => {
    const fake = installFakeChannel();
    await showProfiles(fake);
    fireEvent.click(within(await openMenu('p3')).getByRole('menuitem', { name: 'Duplicate' }));
    expect(fake.emittedNamed('profiles::duplicate::post')).toEqual(['p3']);
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());

    fireEvent.click(within(await openMenu('p3')).getByRole('menuitem', { name: 'Merge' }));
    const submenu = await screen.findByRole('menu', { name: 'Merge with' });
    await settle();
    for (const [id, name] of Object.entries({ p1: 'Main', p2: 'Stream', p3: 'Tests' })) fake.publish(`profile::${id}::name`, name);
    expect(within(submenu).getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Main', 'Stream', 'Tests']);
    fireEvent.click(within(submenu).getByRole('menuitem', { name: 'Tests' }));
    expect(fake.emittedNamed('profiles::merge::post')).toEqual([['p3', 'p3']]);
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  });

  it('creates, imports from a file, and exports', async () => {
    const fake = installFakeChannel();
    await showProfiles(fake);
    fake.clear();
    fireEvent.click(screen.getByRole('button', { name: 'new profile' }));
    fireEvent.click(screen.getByRole('button', { name: 'importar um perfil do arquivos locais' }));
    fireEvent.click(within(row('p2')!).getByRole('button', { name: 'Exportar o Perfil' }));
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([
      ['profiles::create::req', undefined],
      ['profiles::import-gui::post', undefined],
      ['profiles::profile::export::req', 'p2'],
    ]);
  });

  it('scrolls to the end when the list grows, not when it shrinks', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const fake = installFakeChannel();
    render(<ProfilesPage />);
    await settle();
    const area = screen.getByTestId('profile-list');
    let scrolledTo: number | null = null;
    Object.defineProperty(area, 'scrollHeight', { configurable: true, get: () => 900 });
    Object.defineProperty(area, 'scrollTop', { configurable: true, get: () => 0, set: (v: number) => (scrolledTo = v) });
    const publishList = async (list: string[]) => {
      fake.publish('c::profiles::profile-list::post', list);
      await act(async () => vi.advanceTimersByTime(100));
    };
    await publishList(['p1', 'p2']);
    expect(scrolledTo).toBeNull();
    await publishList(['p1', 'p2', 'p3']);
    expect(scrolledTo).toBe(900);
    scrolledTo = null;
    await publishList(['p1', 'p3']);
    expect(scrolledTo).toBeNull();
  });

  it('offers the integrations profiles in a panel that is collapsed at first', async () => {
    const fake = installFakeChannel();
    await showProfiles(fake);
    fake.publish('integrations::profile-list', [
      ['Pack A', [['Intro', '/packs/a/intro.zip']]],
      ['Pack B', [['Raid', '/packs/b/raid.zip'], ['Outro', '/packs/b/outro.zip']]],
    ]);
    expect(screen.queryByText('Pack A')).toBeNull();
    expect(screen.getByText('Importar Perfil')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'expand import panel' }));
    expect(await screen.findAllByTestId('offered-group')).toHaveLength(2);
    fake.clear();
    fireEvent.click(screen.getByRole('button', { name: 'import Raid' }));
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([['profiles::import::post', '/packs/b/raid.zip']]);
  });

  it('shows the description with the profile pictures, edits it, and Cancel asks for the stored text again', async () => {
    const fake = installFakeChannel();
    fake.answer('plugin:path|resolve_directory', () => '/data');
    fake.answer('plugin:path|join', (args) => (args?.paths as string[]).join('/'));
    fake.answer('plugin:fs|read_dir', (args) =>
      args?.path === '/data/profiles/p2/images' ? [{ name: 'a.png' }, { name: 'b.PNG' }, { name: 'c.gif' }] : Promise.reject('no folder'),
    );
    await showProfiles(fake);
    fake.clear();
    fireEvent.click(within(row('p2')!).getByRole('button', { name: 'Informacoes sobre o perfil' }));
    await settle();
    const ask = fake.emitted.find((e) => e.event === 'profile::description::req')!;
    expect(ask.payload).toBe('p2');
    expect(ask.listening.get('profile::p2::description')).toBe(1);
    // Drawn once the description is there.
    expect(screen.queryByRole('dialog')).toBeNull();
    fake.publish('profile::p2::description', 'Para as lives de sexta');
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByTestId('profile-description')).toHaveTextContent('Para as lives de sexta');
    await waitFor(() => expect(dialog.querySelectorAll('img')).toHaveLength(1));
    expect(dialog.querySelector('img')!.getAttribute('src')).toBe(fake.convertFileSrc('/data/profiles/p2/images/a.png'));

    fireEvent.click(within(dialog).getByRole('button', { name: 'Edit' }));
    fireEvent.change(within(dialog).getByLabelText('Profile Description'), { target: { value: 'rascunho' } });
    fake.clear();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([['profile::description::req', 'p2']]);

    fireEvent.click(within(dialog).getByRole('button', { name: 'Edit' }));
    fireEvent.change(within(dialog).getByLabelText('Profile Description'), { target: { value: 'Lives de sábado' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(fake.emittedNamed('profile::description::post')).toEqual([['p2', 'Lives de sábado']]);
  });

  it('leaves the dialog without pictures when the folder cannot be read', async () => {
    const fake = installFakeChannel();
    await showProfiles(fake);
    fireEvent.click(within(row('p1')!).getByRole('button', { name: 'Informacoes sobre o perfil' }));
    await settle();
    fake.publish('profile::p1::description', '');
    const dialog = await screen.findByRole('dialog');
    await settle();
    expect(dialog.querySelectorAll('img')).toHaveLength(0);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});
