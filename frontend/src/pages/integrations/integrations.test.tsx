import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import IntegrationsPage from './IntegrationsPage';
import { compareVersions, rowControls, standbyStatus, withBusyMessage, withBusyProgress, type Manifest } from './integrationRecords';
import { resetPageRun } from './pageRun';
import { compilePage, createResolver, IntegrationPageHost, pageLoadFailedText, pageLoadingText, PageErrorBoundary } from './pageHost';
import { settingsPageCheckFailedText, settingsPageMissingText } from './IntegrationSettingsDialog';
import { join } from './framework/path';
import { installFakeChannel, settle, type FakeChannel } from '../../test/fakeChannel';

vi.setConfig({ testTimeout: 30000 });

const manifest = (namespace: string, extra: Partial<Manifest> = {}): Manifest => ({
  namespace,
  name: namespace.toUpperCase(),
  version: '1.0.0',
  flags: [],
  ...extra,
});

describe('integration records', () => {
  it.each([
    ['1.10.0', '1.2.0', 1],
    ['1.2.0', '1.2.0', 0],
    ['1.2', '1.2.0', 0],
    ['0.9.9', '1.0.0', -1],
    ['1.0.0-beta', '1.0.0-alpha', 1],
  ])('orders version %s against %s', (a, b, order) => {
    expect(Math.sign(compareVersions(a, b))).toBe(order);
  });

  it.each([
    ['standby', { t: 'Standby' }, false, { deploy: true, execute: true, stop: false, settings: true, uninstall: true }],
    ['deploying', { t: 'Deploying', c: ['e1', 'obs'] }, false, { deploy: false, execute: true, stop: false, settings: true, uninstall: false }],
    ['uninstalling', { t: 'Uninstalling', c: ['e1', 'obs'] }, false, { deploy: false, execute: true, stop: false, settings: false, uninstall: false }],
    ['run by another', { t: 'Executing', c: [['other', 'e1']] }, false, { deploy: false, execute: true, stop: false, settings: true, uninstall: false }],
    ['run itself', { t: 'Executing', c: [['other', 'e1'], ['obs', 'e2']] }, false, { deploy: false, execute: false, stop: true, settings: true, uninstall: false }],
    ['downloading', { t: 'Standby' }, true, { deploy: false, execute: true, stop: false, settings: true, uninstall: true }],
  ])('derives the controls of a row: %s', (_, busy, downloading, expected) => {
    const controls = rowControls({
      namespace: 'obs',
      manifest: manifest('obs'),
      status: { busy: busy as never, deployed: true },
      configArrived: true,
      storeManifest: null,
      downloading,
    });
    expect(controls).toEqual({ ...expected, update: false });
  });

  it('offers an update only for a newer store version and no download under way', () => {
    const base = { namespace: 'obs', manifest: manifest('obs', { version: '1.2.0' }), status: standbyStatus, configArrived: true };
    expect(rowControls({ ...base, storeManifest: manifest('obs', { version: '1.10.0' }), downloading: false }).update).toBe(true);
    expect(rowControls({ ...base, storeManifest: manifest('obs', { version: '1.10.0' }), downloading: true }).update).toBe(false);
    expect(rowControls({ ...base, storeManifest: manifest('obs', { version: '1.2.0' }), downloading: false }).update).toBe(false);
    expect(rowControls({ ...base, manifest: manifest('lib', { flags: ['dependency'] }), storeManifest: null, downloading: false }).settings).toBe(false);
  });

  it('keeps the busy display until both progress and message are cleared', () => {
    let display = withBusyMessage(null, 'baixando');
    expect(display).toEqual({ message: 'baixando' });
    display = withBusyProgress(display, 40);
    expect(display).toEqual({ message: 'baixando', progress: 40 });
    display = withBusyMessage(display, null);
    expect(display).toEqual({ progress: 40 });
    expect(withBusyProgress(display, null)).toBeNull();
    expect(withBusyMessage(withBusyMessage(null, 'a'), null)).toBeNull();
    expect(withBusyProgress(withBusyMessage(null, 'a'), null)).toEqual({ message: 'a' });
  });
});

async function installed(fake: FakeChannel, manifests: Manifest[], config: unknown = {}) {
  fake.publish('c::integrations::installed-integrations::post', manifests.map((m) => m.namespace));
  await settle();
  for (const m of manifests) fake.publish(`integration::${m.namespace}::manifest`, m);
  await settle();
  for (const m of manifests) fake.publish(`integration::${m.namespace}::user-config`, config);
  await settle();
}

const rowOf = (ns: string) => document.querySelector(`[data-integration="${ns}"]`) as HTMLElement;

describe('integrations page', () => {
  beforeEach(() => {
    resetPageRun();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
  });
  afterEach(() => vi.useRealTimers());

  it('asks for each installed manifest once listening, and shows rows sorted, libraries on demand', async () => {
    const fake = installFakeChannel();
    render(<IntegrationsPage />);
    await settle();
    expect(fake.emittedNamed('s::integrations::installed-integrations::get')).toHaveLength(1);
    await installed(fake, [manifest('zeta'), manifest('alpha'), manifest('lib', { flags: ['dependency'] })]);
    const ask = fake.emitted.find((e) => e.event === 'integration::manifest::req' && e.payload === 'zeta')!;
    expect(ask.listening.get('integration::zeta::manifest')).toBe(1);
    const shown = () => [...document.querySelectorAll('[data-integration]')].map((e) => e.getAttribute('data-integration'));
    expect(shown()).toEqual(['alpha', 'zeta']);
    fireEvent.click(screen.getByRole('button', { name: 'libraries' }));
    await settle();
    // A row shown anew asks for its configuration again.
    fake.publish('integration::lib::user-config', {});
    expect(shown()).toEqual(['alpha', 'lib', 'zeta']);
    // A library keeps the places of stop, execute and settings but shows only deploy and uninstall.
    const lib = rowOf('lib');
    const button = (name: string) => lib.querySelector(`button[aria-label="${name}"]`);
    expect(button('execute')).toHaveStyle({ visibility: 'hidden' });
    expect(button('settings')).toHaveStyle({ visibility: 'hidden' });
    expect(button('deploy')).toBeVisible();
    expect(button('uninstall')).toBeVisible();
    fireEvent.change(screen.getByPlaceholderText('Pesquisar'), { target: { value: 'ZE' } });
    expect(shown()).toEqual(['zeta']);
  });

  it('sends one search 300 ms after the last keystroke, and the empty text again on a later display', async () => {
    const fake = installFakeChannel();
    const page = render(<IntegrationsPage />);
    await settle();
    act(() => vi.advanceTimersByTime(300));
    expect(fake.emittedNamed('integrations::api::search-integration::post')).toEqual(['']);
    const field = screen.getByPlaceholderText('Pesquisar');
    fireEvent.change(field, { target: { value: 'o' } });
    act(() => vi.advanceTimersByTime(200));
    fireEvent.change(field, { target: { value: 'ob' } });
    act(() => vi.advanceTimersByTime(299));
    expect(fake.emittedNamed('integrations::api::search-integration::post')).toEqual(['']);
    act(() => vi.advanceTimersByTime(1));
    expect(fake.emittedNamed('integrations::api::search-integration::post')).toEqual(['', 'ob']);
    page.unmount();
    render(<IntegrationsPage />);
    await settle();
    act(() => vi.advanceTimersByTime(300));
    expect(fake.emittedNamed('integrations::api::search-integration::post')).toEqual(['', 'ob', '']);
    // The store check goes once in a run, however often the page is shown.
    expect(fake.emittedNamed('integrations::api::fetch-updates::req')).toHaveLength(1);
  });

  it('shows no row until the configuration arrives, then the buttons or the busy display', async () => {
    const fake = installFakeChannel();
    render(<IntegrationsPage />);
    await settle();
    fake.publish('c::integrations::installed-integrations::post', ['obs']);
    await settle();
    fake.publish('integration::obs::manifest', manifest('obs'));
    await settle();
    expect(rowOf('obs')).toBeNull();
    const ask = fake.emitted.find((e) => e.event === 'integration::user-config::req')!;
    expect(ask.listening.get('integration::obs::user-config')).toBe(1);
    expect(fake.emittedNamed('s::integration::busy::get')).toEqual(['obs']);
    fake.publish('integration::obs::user-config', null);
    expect(within(rowOf('obs')).getByRole('button', { name: 'execute' })).toBeEnabled();

    fake.publish('integration::obs::busy-progress', 42.6);
    expect(within(rowOf('obs')).getByText('43%')).toBeInTheDocument();
    expect(within(rowOf('obs')).queryByRole('button', { name: 'execute' })).toBeNull();
    fake.publish('integration::obs::busy-progress', -1);
    expect(within(rowOf('obs')).queryByText('43%')).toBeNull();
    expect(rowOf('obs').querySelector('[data-busy] .MuiCircularProgress-indeterminate')).not.toBeNull();
    fake.publish('integration::obs::busy-message', 'Instalando');
    fake.publish('integration::obs::busy-progress', null);
    expect(within(rowOf('obs')).getByText('Instalando')).toBeInTheDocument();
    fake.publish('integration::obs::busy-message', null);
    expect(within(rowOf('obs')).getByRole('button', { name: 'deploy' })).toBeEnabled();

    fake.publish('c::integration::busy::obs::post', { busy: { t: 'Executing', c: [['obs', 'e1']] }, deployed: true });
    fireEvent.click(within(rowOf('obs')).getByRole('button', { name: 'stop' }));
    expect(within(rowOf('obs')).queryByRole('button', { name: 'execute' })).toBeNull();
    expect(fake.emittedNamed('integration::quit::post')).toEqual(['obs']);
  });

  it('offers the store update and uninstalls with the data when asked', async () => {
    const fake = installFakeChannel();
    render(<IntegrationsPage />);
    await settle();
    await installed(fake, [manifest('obs', { version: '1.2.0' })]);
    expect(fake.emittedNamed('integrations::api::manifest::req')).toEqual(['obs']);
    fake.publish('integration::obs::api::manifest::post', manifest('obs', { version: '1.10.0' }));
    expect(within(rowOf('obs')).getByText('v1.10.0')).toBeInTheDocument();
    fireEvent.click(within(rowOf('obs')).getByRole('button', { name: 'update' }));
    expect(fake.emittedNamed('integration::update::post')).toEqual(['obs']);

    fireEvent.click(within(rowOf('obs')).getByRole('button', { name: 'uninstall' }));
    expect(screen.getByText('Are you sure you want to uninstall OBS?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Delete ingration data' }));
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall' }));
    expect(fake.emittedNamed('integration::uninstall::req')).toEqual([['obs', true]]);
  });

  it('lists store packages not installed, and disables a download button while its download runs', async () => {
    const fake = installFakeChannel();
    render(<IntegrationsPage />);
    await settle();
    expect(fake.emittedNamed('integrations::api::searched-manifest-list::req')).toHaveLength(1);
    await installed(fake, [manifest('obs')]);
    fake.publish('integrations::api::searched-manifest-list::post', { data: [manifest('obs'), manifest('vts'), manifest('spotify')] });
    const store = () => [...document.querySelectorAll('[data-store-package]')].map((e) => e.getAttribute('data-store-package'));
    expect(store()).toEqual(['vts', 'spotify']);
    const install = () => within(document.querySelector('[data-store-package="vts"]') as HTMLElement).getByRole('button', { name: 'install' });
    fireEvent.click(install());
    expect(fake.emittedNamed('integrations::download::post')).toEqual(['vts']);
    fake.publish('integration::vts::download-progress::post', 0);
    expect(install()).toBeDisabled();
    fake.publish('integration::vts::download-progress::post', 55);
    expect(screen.getByText('55%')).toBeInTheDocument();
    fake.publish('integration::vts::download-progress::post', 100);
    expect(install()).toBeDisabled();
    fake.publish('integration::vts::download-progress::post', null);
    expect(install()).toBeEnabled();
    await installed(fake, [manifest('obs'), manifest('vts')]);
    expect(store()).toEqual(['spotify']);
  });

  it('opens the settings page only when the package has one, says so when it has none, and saves the configuration as edited', async () => {
    const fake = installFakeChannel();
    const present = new Set(['./integrations/installed/obs/front/Main.jsx']);
    fake.answer('plugin:fs|exists', (args) => present.has(String(args?.path)));
    render(<IntegrationsPage />);
    await settle();
    await installed(fake, [manifest('obs'), manifest('vts')], { port: 4455 });
    fireEvent.click(within(rowOf('vts')).getByRole('button', { name: 'settings' }));
    const missing = await screen.findByText(settingsPageMissingText, undefined, { timeout: 15000 });
    expect(missing.closest('[data-settings-page-missing]')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByText(settingsPageMissingText)).toBeNull(), { timeout: 15000 });
    fireEvent.click(within(rowOf('obs')).getByRole('button', { name: 'settings' }));
    await screen.findByText('Edit Widget', undefined, { timeout: 15000 });
    expect(fake.invoked.filter((c) => c.command === 'plugin:fs|exists').map((c) => c.args)).toEqual([
      { path: './integrations/installed/vts/front/Main.jsx', options: { baseDir: 14 } },
      { path: './integrations/installed/obs/front/Main.jsx', options: { baseDir: 14 } },
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(fake.emittedNamed('integration::user-config::post')).toEqual([['obs', { port: 4455 }]]);
  });
});

describe('integration settings page host', () => {
  it('compiles markup to createElement calls, sends every import through the resolver and names the module', async () => {
    const code = await compilePage(
      'const { Button } = await import("@mui/material");\nexport default function Main({ value }) { return <Button important>{value.port}</Button>; }',
      './Main.jsx',
    );
    const lines = code.split('\n');
    expect(lines[0]).toBe('const React = await importMap("react")');
    expect(code).toContain('await importMap("@mui/material")');
    expect(code).toContain('React.createElement(Button');
    expect(code).toContain('importMapant: true');
    expect(lines[lines.length - 1]).toBe('//# sourceURL=integration/Main.jsx');
    expect(code).not.toMatch(/import(?!Map)/);
  });

  it('resolves the fixed names to one module each, reads package files from the front folder, and refuses other names', async () => {
    const fake = installFakeChannel();
    fake.answer('plugin:fs|read_text_file', () => {
      throw 'no such file';
    });
    const resolve = createResolver('obs');
    const react = await resolve('react');
    expect(react.createElement).toBeTypeOf('function');
    expect(await resolve('react')).toBe(react);
    expect((await resolve('@/components')).DiscreetTextField).toBeDefined();
    expect((await resolve('uuid')).v4).toBeTypeOf('function');
    await expect(resolve('lodash')).rejects.toThrow('Module not found: lodash');
    await expect(resolve('./parts/Form.jsx')).rejects.toBe('no such file');
    expect(fake.invoked.at(-1)).toEqual({
      command: 'plugin:fs|read_text_file',
      args: { path: 'integrations/installed/obs/front/parts/Form.jsx', options: { baseDir: 14 } },
    });
  });

  it('gives a page a file module that writes only inside its own integration folder', async () => {
    const fake = installFakeChannel();
    fake.answer('plugin:path|resolve_directory', () => '/data');
    fake.answer('plugin:fs|write_file', () => null);
    fake.answer('plugin:fs|mkdir', () => null);
    const fsModule = (await createResolver('obs')('@vortiq/plugin-fs')) as unknown as typeof import('./framework/fs');
    const appData = { baseDir: 14 };
    const cases: Array<[string, () => Promise<unknown>, unknown]> = [
      ['text in its folder', () => fsModule.writeTextFile('integrations/installed/obs/config.json', '{}', appData),
        { command: 'plugin:fs|write_file', args: { path: 'integrations/installed/obs/config.json', options: appData, data: '{}' } }],
      ['bytes by absolute path', () => fsModule.writeFile('/data/integrations/installed/obs/a.bin', new Uint8Array([1, 255])),
        { command: 'plugin:fs|write_file', args: { path: '/data/integrations/installed/obs/a.bin', options: {}, data: [1, 255] } }],
      ['a folder', () => fsModule.mkdir('integrations/installed/obs/cache', { baseDir: 14, recursive: true }),
        { command: 'plugin:fs|mkdir', args: { path: 'integrations/installed/obs/cache', options: { baseDir: 14, recursive: true } } }],
      ['another integration', () => fsModule.writeTextFile('integrations/installed/obs2/x', '', appData), null],
      ['out by ..', () => fsModule.writeTextFile('integrations/installed/obs/../other/x', '', appData), null],
      ['its folder itself', () => fsModule.mkdir('integrations/installed/obs', appData), null],
      ['outside by absolute path', () => fsModule.writeTextFile('/data/vortiq-config.json', '', {}), null],
    ];
    for (const [what, run, expected] of cases) {
      fake.invoked.length = 0;
      if (expected === null) {
        await expect(run(), what).rejects.toThrow('obs may write only inside its own folder');
        expect(fake.invoked.filter((call) => call.command !== 'plugin:path|resolve_directory'), what).toEqual([]);
      } else {
        await run();
        expect(fake.invoked.at(-1), what).toEqual(expected);
      }
    }
    expect(fsModule.readTextFile).toBeTypeOf('function');
  });

  it.each([
    [['integrations/installed', 'obs', 'front', './Main.jsx'], 'integrations/installed/obs/front/Main.jsx'],
    [['integrations/installed', 'obs', 'front', '/lib/a.jsx'], 'integrations/installed/obs/front/lib/a.jsx'],
    [['integration', '.\\Main.jsx'], 'integration/Main.jsx'],
    [['/data', 'a', '..', 'b'], '/data/b'],
  ])('joins %j as %s', (parts, joined) => {
    expect(join(...parts)).toBe(joined);
  });

  it.each([
    ['a file that cannot be read', () => { throw 'no such file'; }, 'no such file'],
    ['a file that does not compile', () => 'export default function Main( {', 'Unexpected token'],
  ])('shows why %s could not be loaded instead of an empty dialog', async (_what, read, reason) => {
    const fake = installFakeChannel();
    fake.answer('plugin:fs|read_text_file', read);
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      render(<IntegrationPageHost basePath="./Main.jsx" namespace="obs" value={{}} onChange={() => undefined} />);
      const shown = await screen.findByText(pageLoadFailedText);
      expect(shown.closest('[data-page-error]')).toHaveTextContent(reason);
      expect(quiet).toHaveBeenCalledWith(expect.stringContaining('did not load'), expect.anything());
    } finally {
      quiet.mockRestore();
    }
  });

  it('shows that the page is loading while its module has not loaded, for as long as that takes', async () => {
    const fake = installFakeChannel();
    fake.answer('plugin:fs|read_text_file', () => new Promise(() => undefined));  // as a top-level await that never ends
    render(<IntegrationPageHost basePath="./Main.jsx" namespace="obs" value={{}} onChange={() => undefined} />);
    const loading = await screen.findByText(pageLoadingText, undefined, { timeout: 15000 });
    expect(loading.closest('[data-page-loading]')).toHaveAttribute('role', 'status');
    await settle();
    expect(screen.getByText(pageLoadingText)).toBeInTheDocument();
    expect(screen.queryByText(pageLoadFailedText)).toBeNull();
  });

  it('tells why the settings page could not be looked for', async () => {
    const fake = installFakeChannel();
    fake.answer('plugin:fs|exists', () => {
      throw 'permission denied';
    });
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      render(<IntegrationsPage />);
      await settle();
      await installed(fake, [manifest('obs')]);
      fireEvent.click(within(rowOf('obs')).getByRole('button', { name: 'settings' }));
      const told = await screen.findByText(settingsPageCheckFailedText, undefined, { timeout: 15000 });
      expect(told.closest('[data-settings-page-missing]')).toHaveTextContent('permission denied');
    } finally {
      quiet.mockRestore();
    }
  });

  it('contains a page that fails while drawing and shows its error', () => {
    const Broken = () => {
      throw new Error('value.items is undefined');
    };
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      render(
        <div>
          <p>rest of the window</p>
          <PageErrorBoundary>
            <Broken />
          </PageErrorBoundary>
        </div>,
      );
    } finally {
      quiet.mockRestore();
    }
    expect(screen.getByText('rest of the window')).toBeInTheDocument();
    expect(screen.getByText('value.items is undefined')).toBeInTheDocument();
  });
});
