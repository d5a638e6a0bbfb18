// The Actions page in headless Chromium against the real program in browser mode: a tree built in the
// action editor (a delay, a keyboard step and a Random container) is saved, found unchanged after the
// page is reloaded, and its run with ▶ turns the Stop button on and off through "executor::executing".
// Then the time to open the page with 500 actions is measured. Exit code 0 when every check passed.
//   node actions.mjs <program> [--screenshot <png>]
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { startIdentityProvider } from './identity_provider.mjs';

const args = process.argv.slice(2);
const program = args[0];
const option = (name) => {
  const at = args.indexOf(name);
  return at < 0 ? undefined : args[at + 1];
};
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
  return ok;
};

// Stored credentials sign in at start, so the sign-in dialog never covers the page.
const user = { email: 'streamer@example.com', password: 'correct horse', name: 'Loopback Streamer' };
const identity = await startIdentityProvider({ users: [user] });
const folder = mkdtempSync(join(tmpdir(), 'vortiq-actions-'));
for (const sub of ['data', 'data/auth', 'runtime', 'chromium']) mkdirSync(join(folder, sub));
writeFileSync(join(folder, 'data/auth/credentials.json'), JSON.stringify({ email: user.email, password: user.password }), { mode: 0o600 });

const child = spawn(program, [], {
  env: {
    ...process.env,
    VORTIQ_BROWSER: '1',
    VORTIQ_DATA_DIR: join(folder, 'data'),
    XDG_RUNTIME_DIR: join(folder, 'runtime'),
    VORTIQ_IDENTITY_URL: identity.url,
  },
  stdio: ['ignore', 'pipe', 'inherit'],
});
let printed = '';
child.stdout.on('data', (chunk) => (printed += chunk));
const address = await new Promise((resolve, reject) => {
  const look = () => /^vortiq: open (\S+)$/m.exec(printed)?.[1];
  const poll = setInterval(() => look() && done(resolve, look()), 50);
  const timer = setTimeout(() => done(reject, new Error('the program printed no address within 60 s')), 60000);
  const ended = (code) => done(reject, new Error(`the program ended with ${code} before printing its address`));
  const done = (fn, value) => {
    clearInterval(poll);
    clearTimeout(timer);
    child.off('exit', ended);
    fn(value);
  };
  child.on('exit', ended);
});

const context = await chromium.launchPersistentContext(join(folder, 'chromium'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run'],
});
try {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });

  // Asks the back end and waits for its answer (listening first).
  const backEnd = (event, payload, answer, timeout = 10000) =>
    page.evaluate(([event, payload, answer, timeout]) => new Promise((resolve) => {
      let stop = () => {};
      const timer = setTimeout(() => { stop(); resolve(null); }, timeout);
      window.__VORTIQ__.listen(answer, (e) => { clearTimeout(timer); stop(); resolve(e.payload); }).then((unlisten) => {
        stop = unlisten;
        window.__VORTIQ__.emit(event, payload);
      });
    }), [event, payload, answer, timeout]);
  const storedAction = (id) => backEnd('actions::action::req', id, `actions::${id}::action`);
  const openActionsPage = async () => {
    await page.locator('#vertical-tab-1').click();
    await page.locator('[data-page="actions"]').waitFor({ timeout: 15000 });
  };

  await page.goto(address);
  await page.waitForSelector('#vertical-tab-0');
  await openActionsPage();
  const rows = page.locator('[data-page="actions"] [data-action]');
  check((await rows.count()) === 0, 'a new profile has no actions');
  const stop = page.getByRole('button', { name: 'stop' });
  check(await stop.isDisabled(), 'with nothing running, Stop is disabled');

  // Build the tree: the root container gets a delay, a keyboard step and a Random container of two delays.
  await page.getByRole('button', { name: 'add', exact: true }).click();
  const editor = page.getByRole('dialog');
  await editor.getByText('Edit Action (New Action)').waitFor();
  const root = editor.locator('[data-node="root"]');
  const addToSelected = async (node, type) => {
    await node.getByTestId('node-toolbar').first().getByRole('button', { name: 'add' }).click();
    await page.getByRole('menuitem', { name: type }).click();
    await page.getByRole('menu').waitFor({ state: 'detached' });
  };
  await addToSelected(root, 'Delay');
  await addToSelected(root, 'Keyboard');
  await addToSelected(root, 'Container');
  const delay = root.locator('[data-type="Delay"]').first();
  await delay.getByLabel('Delay (secs)').fill('2');
  const random = root.locator('[data-type="Container"]');
  await random.click({ position: { x: 40, y: 10 } });
  await editor.getByRole('combobox', { name: 'Execution Method' }).click();
  await page.getByRole('option', { name: 'Random' }).click();
  await addToSelected(random, 'Delay');
  await addToSelected(random, 'Delay');
  const weights = random.getByRole('spinbutton', { name: 'weight' });
  check((await weights.count()) === 2, 'the Random container shows a weight per child');
  await weights.nth(1).fill('3');
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'detached', timeout: 10000 });
  await rows.first().getByText('New Action').waitFor({ timeout: 10000 });
  const actionId = await rows.first().getAttribute('data-action');
  const saved = await storedAction(actionId);
  const wanted = {
    i: { t: 'Container', c: { execution_method: { t: 'Sequence' }, instructions: [
      { i: { t: 'Delay', c: 2 } },
      { i: { t: 'Keyboard', c: { keys: ['ControlLeft', 'KeyF'], duration: 0.1 } } },
      { i: { t: 'Container', c: { execution_method: { t: 'Random', c: [1, 3] }, instructions: [{ i: { t: 'Delay', c: 1 } }, { i: { t: 'Delay', c: 1 } }] } } },
    ] } },
  };
  // Compare the tree without its configuration, which the back end writes out in full.
  const shape = (node) => node && ({ i: { t: node.i.t, c: node.i.t === 'Container'
    ? { execution_method: node.i.c.execution_method, instructions: node.i.c.instructions.map(shape) } : node.i.c } });
  check(isDeepStrictEqual(shape(saved?.instruction), wanted), `the saved tree as built: ${JSON.stringify(saved?.instruction)}`);

  // Reload: the page asks again and the editor shows the same tree.
  await page.reload();
  await openActionsPage();
  await rows.first().getByText('New Action').waitFor({ timeout: 10000 });
  check(isDeepStrictEqual(await storedAction(actionId), saved), 'the stored action is unchanged after the reload');
  await rows.first().getByRole('button', { name: 'edit', exact: true }).click();
  await editor.waitFor();
  const types = await editor.locator('[data-node="root"] [data-type]').evaluateAll((nodes) => nodes.map((n) => n.dataset.type));
  check(isDeepStrictEqual(types, ['Delay', 'Keyboard', 'Container', 'Delay', 'Delay']), `the editor shows the tree again: ${types}`);
  check(await editor.getByLabel('Delay (secs)').first().inputValue() === '2', 'the delay keeps its 2 s');
  check((await editor.getByRole('textbox', { name: 'Keys' }).inputValue()) === 'ControlLeft+F', 'the keyboard step shows ControlLeft+F');
  const shownWeights = await editor.getByRole('spinbutton', { name: 'weight' }).evaluateAll((fields) => fields.map((f) => f.value));
  check(isDeepStrictEqual(shownWeights, ['1', '3']), `the weights are shown again: ${shownWeights}`);
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'detached' });
  check(isDeepStrictEqual(await storedAction(actionId), saved), 'saving the unchanged tree stores the same action');

  // Run with ▶: the Stop button turns on while it runs and off when it ends.
  await page.evaluate(() => {
    const button = document.querySelector('[aria-label="stop"]');
    window.__stopStates = [button.disabled];
    new MutationObserver(() => window.__stopStates.push(button.disabled)).observe(button, { attributes: true, attributeFilter: ['disabled'] });
  });
  await rows.first().getByRole('button', { name: 'run' }).click();
  await page.waitForFunction(() => window.__stopStates.includes(false), null, { timeout: 15000 })
    .catch(() => failures.push('Stop turns on while the action runs'));
  await page.waitForFunction(() => window.__stopStates.at(-1) === true && window.__stopStates.includes(false), null, { timeout: 30000 })
    .catch(() => failures.push('Stop turns off when the action ends'));
  const states = await page.evaluate(() => window.__stopStates);
  check(isDeepStrictEqual(states, [true, false, true]), `Stop went disabled, enabled, disabled: ${states}`);

  // The time to open the page with 500 actions: from the tab's click to every row showing its name.
  await page.evaluate(() => Promise.all(Array.from({ length: 499 }, () => window.__VORTIQ__.emit('actions::create::post', { i: { t: 'Delay', c: 1 } }))));
  const list = await backEnd('s::actions::action-list::get', null, 'c::actions::action-list::post');
  check(list?.length === 500, `500 actions stored (${list?.length})`);
  await page.locator('#vertical-tab-2').click();
  await page.locator('[data-page="events"]').waitFor();
  const openedAt = Date.now();
  await page.locator('#vertical-tab-1').click();
  await page.waitForFunction(() => document.querySelectorAll('[data-page="actions"] [data-action] input, [data-page="actions"] [data-action] p').length >= 500, null, { timeout: 60000 })
    .catch(() => failures.push('the 500 actions show'));
  console.log(`measure: Actions page with 500 actions opened in ${Date.now() - openedAt} ms`);

  const screenshot = option('--screenshot');
  if (screenshot) await page.screenshot({ path: screenshot });
  const violations = await page.evaluate(() => window.__violations);
  check(violations.length === 0, `no policy violation: ${violations.join('; ')}`);
  check(problems.length === 0, problems.join('\n'));
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await context.close();
  child.kill('SIGKILL');
  await identity.close();
  rmSync(folder, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('actions: all checks passed');
