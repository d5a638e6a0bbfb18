// The Settings page against the real program in browser mode, with a loopback stand-in offering version
// 1.2.0: the version line offers the update, the user id and the stop hotkey are stored in the
// configuration file, and the service is asked for the newest version on the first display only.
//   node settings.mjs <program> [--screenshot <png>]
import { join } from 'node:path';
import { checks, eventually, optionOf, readJson, startProgram } from './program.mjs';

const args = process.argv.slice(2);
const { check, finish, failures } = checks(optionOf(args, '--require'));
const run = await startProgram(args[0], { latest: '1.2.0' });
const { page, emitsNamed } = run;
const configFile = join(run.dataDir, 'vortiq-config.json');
const stored = (key) => readJson(configFile)?.[key];

try {
  const settings = page.locator('[data-page="settings"]');
  const opened = await run.openTab(6, 'settings', () => settings.getByTestId('program-version').filter({ hasText: 'v1.1.8' }).waitFor());
  console.log(`measure: Settings page drawn with the program version ${opened} ms after its tab's click`);

  await settings.getByTestId('update-available').waitFor({ timeout: 20000 })
    .catch(() => failures.push('the offered version 1.2.0 shows as an update'));
  check((await settings.getByRole('button', { name: 'Update' }).count()) === 1, 'the "Update" button is offered for a later version');
  check(run.remote.requests.some((r) => r.method === 'GET' && r.url === '/v1/client/versions'), 'the service was asked for the versions');
  check((await settings.getByText('Integração').count()) === 1, 'the integrations line');

  const uniqueId = settings.getByLabel('Unique Id');
  await uniqueId.pressSequentially('streamer_e2e');
  check((await uniqueId.inputValue()) === 'streamer_e2e', `the user id field keeps fast typing: ${await uniqueId.inputValue()}`);
  check((await eventually(() => stored('user_uniqueid') === 'streamer_e2e')) !== null,
    `the user id reaches the configuration file: ${JSON.stringify(readJson(configFile))}`);

  // Key presses of the input hook, as the back end publishes them, while the field has the focus.
  const stopKeys = settings.getByLabel('Stop Actions');
  await stopKeys.focus();
  await page.evaluate(async () => {
    await window.__VORTIQ__.emit('input-key-press', 'ControlLeft');
    await window.__VORTIQ__.emit('input-key-press', 'KeyQ');
  });
  await page.waitForFunction(() => document.activeElement?.value === 'ControlLeft+Q', null, { timeout: 10000 })
    .catch(() => failures.push('the stop hotkey field shows the captured combination'));
  const hotkey = await eventually(() => JSON.stringify(stored('hotkey_stop_actions')) === '["ControlLeft","KeyQ"]');
  check(hotkey !== null, `the stop hotkey reaches the configuration file: ${JSON.stringify(stored('hotkey_stop_actions'))}`);
  await stopKeys.blur();

  // A second display asks for the kept answer again, not the service.
  await run.openTab(0, 'live');
  await run.openTab(6, 'settings', () => settings.getByTestId('update-available').waitFor());
  check((await emitsNamed('settings::api::latest::req')).length === 1, 'the service is asked once per window');
  check((await emitsNamed('settings::latest::req')).length === 2, 'the kept answer is asked on each display');
  check((await settings.getByLabel('Unique Id').inputValue()) === 'streamer_e2e', 'the stored user id shows again');
  check((await settings.getByLabel('Stop Actions').inputValue()) === 'ControlLeft+Q', 'the stored stop hotkey shows again');
  const screenshot = optionOf(args, '--screenshot');
  if (screenshot) await page.screenshot({ path: screenshot });
  check(run.problems.length === 0, run.problems.join('\n'));
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await run.close();
}
finish('settings page');
