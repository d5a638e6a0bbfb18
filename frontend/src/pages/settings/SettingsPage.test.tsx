import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';
import { newSettingsWindowState, SettingsView, type SettingsWindowState } from './SettingsPage';
import { isNewerVersion } from './version';

describe('version comparison', () => {
  it.each([
    ['1.2.0', '1.1.8', true],
    ['1.1.9', '1.1.8', true],
    ['2.0.0', '1.9.9', true],
    ['1.1.10', '1.1.9', true],
    ['v1.2.0', '1.1.8', true],
    ['1.1.8', '1.1.8', false],
    ['1.0.0', '1.1.8', false],
    ['1.1.7', '1.1.8', false],
    ['1.2.0-beta.1', '1.1.8', true],
    ['1.2.0-beta.1', '1.2.0', false],
    ['1.2.0', '1.2.0-beta.1', true],
    ['1.2.0-beta.2', '1.2.0-beta.10', false],
    ['1.2.0-rc.1', '1.2.0-beta.1', true],
    ['latest', '1.1.8', false],
    ['', '1.1.8', false],
  ])('%s is newer than %s: %s', (candidate, current, newer) => expect(isNewerVersion(candidate, current)).toBe(newer));
});

async function showSettings(fake: FakeChannel, kept: SettingsWindowState = newSettingsWindowState(), version = '1.1.8') {
  fake.answer('plugin:app|version', () => version);
  const view = render(<SettingsView kept={kept} />);
  await settle();
  return view;
}

const updateButton = () => screen.queryByRole('button', { name: 'Update' });
const progress = () => screen.queryByRole('progressbar');

// Role queries over MUI trees are slow on a loaded machine; the default 5 s is too tight there.
describe('Settings page', () => {
  it('listens, then asks for every value; the service is asked for the newest version on the first display only', async () => {
    const fake = installFakeChannel();
    const kept = newSettingsWindowState();
    const first = await showSettings(fake, kept);
    const asked = fake.emitted.filter((e) => e.event === 'config::value::req');
    expect(asked.map((e) => e.payload).sort()).toEqual(['hotkey_stop_actions', 'user_uniqueid']);
    for (const ask of asked) expect(ask.listening.get(`config::value::${ask.payload}`)).toBe(1);
    const latest = fake.emitted.find((e) => e.event === 'settings::latest::req')!;
    expect(latest.listening.get('settings::latest::post')).toBe(1);
    expect(latest.listening.get('settings::update-state::post')).toBe(1);
    expect(fake.emittedNamed('settings::api::latest::req')).toHaveLength(1);
    expect(fake.emittedNamed('settings::update-state::post::req')).toEqual([]);
    expect(fake.emittedNamed('s::command-executor::socket-status::get')).toHaveLength(1);
    expect(fake.invoked.map((c) => c.command)).toEqual(['plugin:app|version']);

    first.unmount();
    fake.clear();
    // The kept version shows at once while it is asked again.
    fake.answer('plugin:app|version', () => new Promise(() => {}));
    render(<SettingsView kept={kept} />);
    expect(screen.getByTestId('program-version')).toHaveTextContent('v1.1.8');
    await settle();
    expect(fake.emittedNamed('settings::latest::req')).toHaveLength(1);
    expect(fake.emittedNamed('settings::api::latest::req')).toEqual([]);
    expect(fake.invoked.map((c) => c.command)).toEqual(['plugin:app|version']);
  });

  it.each([
    ['the same version', { latest: '1.1.8' }, 'up-to-date', false],
    ['no answer yet', null, 'up-to-date', false],
    ['a newer version', { latest: '1.2.0' }, 'update-available', true],
    // Only a later version is offered: an older or unreadable one is not an update.
    ['an older version', { latest: '1.0.3' }, 'up-to-date', false],
    ['an unreadable version', { latest: 'soon' }, 'up-to-date', false],
  ])('with %s the mark is %s', async (_, latest, mark, offered) => {
    const fake = installFakeChannel();
    await showSettings(fake);
    if (latest) fake.publish('settings::latest::post', latest);
    expect(screen.getByTestId(mark)).toBeInTheDocument();
    expect(screen.getByTestId('program-version')).toHaveTextContent('v1.1.8');
    expect(updateButton() !== null).toBe(offered);
  });

  it('follows an update from the button to its progress and back to idle', async () => {
    const fake = installFakeChannel();
    await showSettings(fake);
    fake.publish('settings::latest::post', { latest: '1.2.0' });
    fake.clear();
    fireEvent.click(updateButton()!);
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual([['settings::update::post', undefined]]);

    fake.publish('settings::update-state::post', [1]);
    expect(progress()).not.toHaveAttribute('aria-valuenow');
    expect(updateButton()).not.toBeNull();
    fake.publish('settings::update-state::post', [2, 40]);
    expect(progress()).toHaveAttribute('aria-valuenow', '40');
    expect(updateButton()).toBeNull();
    fake.publish('settings::update-state::post', [0]);
    expect(progress()).toBeNull();
    expect(updateButton()).not.toBeNull();
  });

  it('shows an update as available until the program version is known', async () => {
    const fake = installFakeChannel();
    let answer: (version: string) => void = () => {};
    fake.answer('plugin:app|version', () => new Promise<string>((resolve) => (answer = resolve)));
    render(<SettingsView kept={newSettingsWindowState()} />);
    await settle();
    fake.publish('settings::latest::post', { latest: '1.1.8' });
    expect(screen.getByTestId('update-available')).toBeInTheDocument();
    expect(updateButton()).toBeNull();
    answer('1.1.8');
    await settle();
    expect(screen.getByTestId('up-to-date')).toBeInTheDocument();
  });

  it('shows the user id as the back end echoes it, and typing is never undone by a late echo', async () => {
    const fake = installFakeChannel();
    await showSettings(fake);
    const field = screen.getByLabelText('Unique Id');
    fake.publish('config::value::user_uniqueid', null);
    expect(field).toHaveValue('');
    fake.publish('config::value::user_uniqueid', 'ana');
    expect(field).toHaveValue('ana');
    fake.clear();
    fireEvent.change(field, { target: { value: 'anab' } });
    fireEvent.change(field, { target: { value: 'anabe' } });
    expect(fake.emittedNamed('config::value::post')).toEqual([['user_uniqueid', 'anab'], ['user_uniqueid', 'anabe']]);
    fake.publish('config::value::user_uniqueid', 'anab');
    expect(field).toHaveValue('anabe');
    fake.publish('config::value::user_uniqueid', 'anabe');
    expect(field).toHaveValue('anabe');
    // Changed elsewhere: the echo is the truth.
    fake.publish('config::value::user_uniqueid', 'bia');
    expect(field).toHaveValue('bia');
  });

  it('records the stop hotkey from the input hook and shows the stored one', async () => {
    const fake = installFakeChannel();
    await showSettings(fake);
    const field = screen.getByLabelText('Stop Actions');
    fake.publish('config::value::hotkey_stop_actions', null);
    expect(field).toHaveValue('');
    fake.publish('config::value::hotkey_stop_actions', ['ControlLeft', 'KeyK']);
    expect(field).toHaveValue('ControlLeft+K');
    fake.publish('config::value::hotkey_stop_actions', []);
    expect(field).toHaveValue('');

    fireEvent.focus(field);
    await settle();
    fake.clear();
    fake.publish('input-key-press', 'ControlLeft');
    fake.publish('input-key-press', 'KeyQ');
    expect(fake.emittedNamed('config::value::post')).toEqual([
      ['hotkey_stop_actions', ['ControlLeft']],
      ['hotkey_stop_actions', ['ControlLeft', 'KeyQ']],
    ]);
    expect(field).toHaveValue('ControlLeft+Q');
  });

  it('colours the integrations plug by the socket status', async () => {
    const fake = installFakeChannel();
    await showSettings(fake);
    const plug = screen.getByTestId('integrations-connected');
    expect(plug).toHaveAttribute('data-connected', 'false');
    fake.publish('c::command-executor::socket-status::post', true);
    expect(plug).toHaveAttribute('data-connected', 'true');
    expect(screen.getByText('Integração')).toBeInTheDocument();
  });
});
