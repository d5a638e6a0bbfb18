// The Live page against the real program in browser mode: the connect field is stored in the
// configuration file and its text goes out with "tiktok::connect" after the first-connection warning;
// a matched trigger shows in the event log, also when it came while another tab was shown.
//   node live.mjs <program> [--screenshot <png>] [--require live]
import { join } from 'node:path';
import { checks, eventually, optionOf, readJson, startProgram } from './program.mjs';

const args = process.argv.slice(2);
const { check, skip, finish, failures } = checks(optionOf(args, '--require'));
const run = await startProgram(args[0]);
const { page, backEnd, emitsNamed } = run;
const configFile = join(run.dataDir, 'vortiq-config.json');
const stored = (key) => readJson(configFile)?.[key];

try {
  const live = page.locator('[data-page="live"]');
  const opened = await run.openTab(0, 'live', () => live.getByRole('button', { name: 'TikTok' }).waitFor());
  console.log(`measure: program start to its address ${run.timings.address} ms; page opened to the shell drawn ${run.timings.shell} ms; ` +
    `Live page drawn ${opened} ms after its tab's click`);

  // A page's messages are taken in the order it sent them, also where emits skip the window loop: emits
  // sent right behind a listen that is not awaited all reach that listener, in order.
  const heard = await page.evaluate(() => new Promise((resolve) => {
    const got = [];
    window.__VORTIQ__.listen('e2e::order', (event) => {
      got.push(event.payload);
      if (got.length === 20) resolve(got);
    });
    for (let i = 0; i < 20; i += 1) window.__VORTIQ__.emit('e2e::order', i);
    setTimeout(() => resolve(got), 10000);
  }));
  check(JSON.stringify(heard) === JSON.stringify([...Array(20).keys()]),
    `emits behind a listen reach it, in order: ${JSON.stringify(heard)}`);

  // Typed names are stored at once, keystroke by keystroke, and saved to the configuration file.
  const name = live.getByPlaceholder('@ do streamer');
  await name.pressSequentially('@streamer_e2e');
  check((await name.inputValue()) === '@streamer_e2e', 'the connect field keeps what was typed');
  const posts = (await emitsNamed('s::config::value::post')).filter(([key]) => key === 'connect_live_uniqueid');
  check(posts.length === '@streamer_e2e'.length && posts.at(-1)[1] === '@streamer_e2e', `one store per keystroke: ${JSON.stringify(posts.at(-1))}`);
  check((await eventually(() => stored('connect_live_uniqueid') === '@streamer_e2e')) !== null,
    `the name reaches ${configFile}: ${JSON.stringify(readJson(configFile))}`);
  await live.getByPlaceholder('@ url do widget').fill('http://127.0.0.1:9/embed/e2e-widget');
  check((await live.getByPlaceholder('@ url do widget').getAttribute('type')) === 'password', 'the widget address is masked');

  // Coming back asks again: the fields show what the back end stored.
  await run.openTab(6, 'settings');
  await run.openTab(0, 'live');
  await page.waitForFunction(() => document.querySelector('input[placeholder="@ do streamer"]')?.value === '@streamer_e2e', null, { timeout: 10000 })
    .catch(() => failures.push('the connect field shows the stored name after a change of tab'));

  // First connection: the warning, "Não mostrar novamente" ticked, "Entendi" stores false and connects.
  const liveState = await backEnd('s::tiktok::connected::get', null, 'c::tiktok::connected::post');
  await page.evaluate(() => {
    window.__states = [];
    window.__notes = [];
    return Promise.all([
      window.__VORTIQ__.listen('c::tiktok::connected::post', (e) => window.__states.push(e.payload)),
      window.__VORTIQ__.listen('notification::notify', (e) => window.__notes.push(e.payload)),
    ]);
  });
  await live.getByRole('button', { name: 'TikTok' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Aviso de Primeira Conexão').waitFor({ timeout: 10000 })
    .catch(() => failures.push('the first-connection warning opens on the first connect'));
  check((await emitsNamed('tiktok::connect')).length === 0, 'nothing connects before "Entendi"');
  await dialog.getByLabel('Não mostrar novamente').check();
  await dialog.getByRole('button', { name: 'Entendi' }).click();
  await dialog.waitFor({ state: 'detached' });
  check(JSON.stringify(await emitsNamed('tiktok::connect')) === '["@streamer_e2e"]', `"tiktok::connect" carries the typed name: ${JSON.stringify(await emitsNamed('tiktok::connect'))}`);
  check((await eventually(() => stored('first_connect_live_warning') === false)) !== null, 'the warning is stored as not to be shown again');

  if (liveState === null) {
    skip('live', 'the live room connection follows "tiktok::connect"');
  } else {
    // The back end answers the connect: the state moves on, or (where no live window can be shown, as in
    // browser mode) it says why and stays "Disconnected".
    const answered = await eventually(() => page.evaluate(() => window.__states.length > 0 || window.__notes.length > 0), 15000);
    check(answered !== null, 'the live back end answers "tiktok::connect"');
    const button = live.getByRole('button', { name: 'TikTok' });
    if ((await button.getAttribute('data-state')) !== 'Disconnected') {
      await button.click();
      check((await eventually(async () => (await emitsNamed('tiktok::disconnect')).length === 1, 5000)) !== null, 'a second click disconnects');
    }
  }
  // The warning is not shown again.
  const connects = (await emitsNamed('tiktok::connect')).length;
  if ((await live.getByRole('button', { name: 'TikTok' }).getAttribute('data-state')) === 'Disconnected') {
    await live.getByRole('button', { name: 'TikTok' }).click();
    check((await eventually(async () => (await emitsNamed('tiktok::connect')).length === connects + 1, 5000)) !== null, 'the next click connects at once');
    check((await page.getByRole('dialog').count()) === 0, 'no warning the second time');
  }

  // The event log: a like matched by a trigger, sent while the Settings tab is shown.
  const actions = await backEnd('actions::create::post', null, 'c::actions::action-list::post');
  const actionId = actions?.at(-1);
  const triggers = await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'like' }, 'triggers::trigger-list::post');
  const triggerId = triggers?.at(-1);
  const trigger = triggerId && (await backEnd('s::triggers::trigger::get', triggerId, `c::triggers::trigger::${triggerId}::post`));
  if (check(actionId && trigger, 'an action and a like trigger were made')) {
    await backEnd('triggers::trigger::post', { ...trigger, target: [actionId] }, `c::triggers::trigger::${triggerId}::post`);
    await run.openTab(6, 'settings');
    // Ahead of it in its batch, a comment cut inside an emoji: JSON.stringify sends half a surrogate pair.
    const cut = await page.evaluate(() =>
      Promise.race([
        window.__VORTIQ__.emit('tiktok::event', [
          { sub_type: 'comment', payload: { uniqueId: 'viewer_cut', userId: 'u0', comment: 'linda ' + String.fromCharCode(0xd83d) } },
          { sub_type: 'like', payload: { uniqueId: 'viewer_e2e', userId: 'u1', repeatCount: 1 } },
        ]).then(() => 'answered', (error) => `refused: ${error}`),
        new Promise((resolve) => setTimeout(() => resolve('never answered'), 10000)),
      ]));
    check(cut === 'answered', `a batch holding a comment cut inside an emoji is answered (${cut})`);
    await backEnd('s::actions::action-list::get', null, 'c::actions::action-list::post');
    await run.openTab(0, 'live');
    const row = live.getByTestId('triggered-event').first();
    await row.getByText('viewer_e2e').waitFor({ timeout: 10000 }).catch(() => failures.push('the like shows in the log after coming back to the tab'));
    await row.getByTestId('triggered-actions').filter({ hasText: 'New Action' }).waitFor({ timeout: 10000 })
      .catch(() => failures.push('the log names the started action'));
  }
  const screenshot = optionOf(args, '--screenshot');
  if (screenshot) await page.screenshot({ path: screenshot });
  check(run.problems.length === 0, run.problems.join('\n'));

  // Two termination signals 10 ms apart: the program still ends with 0, and what it had not saved yet
  // (an action made just before) is on disk.
  const made = (await backEnd('actions::create::post', null, 'c::actions::action-list::post'))?.at(-1);
  const ended = await run.endBySignals(10);
  check(ended?.code === 0, `two signals 10 ms apart end the program with 0 (${JSON.stringify(ended)})`);
  const profiles = readJson(join(run.dataDir, 'profiles', 'config.json'));
  const profile = profiles && readJson(join(run.dataDir, 'profiles', profiles.current, 'config.json'));
  check(made && profile?.actions?.some((a) => a.id === made), 'the action made just before the signals is saved');
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await run.close();
}
finish('live page');
