// The main window's shell in headless Chromium against the real program in browser mode: it loads with no
// console error and no policy violation, its tabs switch, Simulate Event reaches the back end, and (where
// the build has the back ends for them) a matched trigger answers with "event_triggered" and the sign-in
// dialog signs in at a loopback identity provider. Exit code 0 when every check passed.
//   node shell.mjs <program> [--screenshot <png>] [--require account,triggers]
// A case whose back end is missing is skipped with a line saying so, unless --require names it.
import { checkPage, checks, optionOf, startProgram } from './program.mjs';

const args = process.argv.slice(2);
const program = args[0];
const checked = checks(optionOf(args, '--require'));
const { check, skip, failures } = checked;

// When the back end first takes an event the page sent (the reply to its first emit), noted before the
// page's own scripts run.
const app = await startProgram(program, {
  viewport: { width: 800, height: 600 },
  signIn: false,
  initScript: () => {
    if (window.top !== window) return;
    const Native = window.WebSocket;
    const emits = new Set();
    window.WebSocket = class extends Native {
      constructor(...params) {
        super(...params);
        this.addEventListener('message', (e) => {
          // Messages queued at once come as one array.
          for (const message of [JSON.parse(String(e.data))].flat()) {
            if (window.__firstEventAt === undefined && message.kind === 'reply' && message.ok && emits.has(message.id)) {
              window.__firstEventAt = Date.now();
            }
          }
        });
      }
      send(text) {
        const message = JSON.parse(text);
        if (message.cmd === 'plugin:event|emit') emits.add(message.id);
        super.send(text);
      }
    };
  },
});
const { page, context, problems, identity, user, backEnd } = app;
await checkPage(app, checked, 'shell', async () => {
  await page.waitForFunction(() => window.__firstEventAt !== undefined, null, { timeout: 30000 });
  const firstEventAt = await page.evaluate(() => window.__firstEventAt);
  console.log(`measure: program start to its address ${app.timings.address} ms; ` +
    `page opened to its first event taken by the back end ${firstEventAt - app.openedAt} ms`);

  // Sign-in first: with an account back end and no stored credentials the dialog opens by itself.
  const status = page.getByTestId('login-status');
  const answered = await page
    .waitForFunction(() => document.querySelector('[data-testid="login-status"]')?.textContent !== 'Aguardado Status...', null, { timeout: 5000 })
    .then(() => true, () => false);
  if (!answered) {
    skip('account', 'sign-in at the loopback identity provider');
  } else {
    const dialog = page.getByRole('dialog');
    await dialog.waitFor({ timeout: 10000 });
    check((await dialog.getByRole('button', { name: 'Cancel' }).count()) === 0, 'no Cancel without stored credentials');
    await dialog.getByLabel('Email').fill(user.email);
    await dialog.getByLabel('Password').fill(user.password);
    await dialog.getByRole('button', { name: 'Login' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30000 }).catch(() => failures.push('the sign-in dialog closes after a good sign-in'));
    await page.getByText(user.name).waitFor({ timeout: 10000 }).catch(() => failures.push('the account area shows the signed-in name'));
    check((await status.textContent()) === '', `no login-state line once logged (${await status.textContent()})`);
    check(identity.requests.some((r) => r.method === 'POST' && r.url === '/oauth/token'), 'the identity provider got the grant');
  }

  // Tabs switch, one page at a time.
  const pages = ['live', 'actions', 'events', 'widgets', 'integrations', 'profiles', 'settings'];
  const tabs = page.getByRole('tab');
  check((await tabs.count()) === 7, 'seven tabs');
  for (const [n, name] of [...pages.entries()].reverse()) {
    await page.locator(`#vertical-tab-${n}`).click();
    await page.locator(`#vertical-tabpanel-${n} [data-page="${name}"]`).waitFor({ timeout: 10000 })
      .catch(() => failures.push(`tab ${n} shows the ${name} page`));
    check((await page.locator('[data-page]').count()) === 1, `only the ${name} page is shown`);
    check((await page.locator(`#vertical-tab-${n}`).getAttribute('aria-selected')) === 'true', `tab ${n} is selected`);
  }

  // What the page emits passes through the back end's event hub and comes back to listening pages.
  await page.evaluate(() => {
    window.__seen = { 'tiktok::event': [], 'event_triggered': [] };
    return Promise.all(Object.keys(window.__seen).map((name) => window.__VORTIQ__.listen(name, (e) => window.__seen[name].push(e.payload))));
  });
  const triggers = await backEnd('triggers::trigger-list::req', null, 'triggers::trigger-list::post');
  const actions = await backEnd('s::actions::action-list::get', null, 'c::actions::action-list::post');
  let actionId = null;
  if (triggers !== null && actions !== null) {
    const actions = await backEnd('actions::create::post', null, 'c::actions::action-list::post');
    actionId = actions?.at(-1) ?? null;
    // A like trigger counts the event's likes against its amount, as one made in the editor does.
    const list = await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'like', amount: 1 }, 'triggers::trigger-list::post');
    const triggerId = list?.at(-1);
    const trigger = triggerId && (await backEnd('s::triggers::trigger::get', triggerId, `c::triggers::trigger::${triggerId}::post`));
    if (check(actionId && trigger, 'an action and a like trigger were made')) {
      await backEnd('triggers::trigger::post', { ...trigger, target: [actionId] }, `c::triggers::trigger::${triggerId}::post`);
    }
  }

  await page.keyboard.press('Control+g');
  const simulate = page.getByRole('dialog');
  await simulate.getByText('Simulate Event').waitFor();
  await simulate.getByRole('button', { name: 'like' }).click();
  await simulate.getByRole('button', { name: 'Simulate' }).click();
  await page.waitForFunction(() => window.__seen['tiktok::event'].length > 0, null, { timeout: 10000 })
    .catch(() => failures.push('the simulated event came back through the back end'));
  const [sent] = await page.evaluate(() => window.__seen['tiktok::event']);
  check(sent?.[0]?.sub_type === 'like' && /^[0-9a-f-]{36}$/.test(sent?.[0]?.payload?.userId ?? '') && sent[0].payload.repeatCount === 1 && sent[0].payload.likeCount === 1,
    `the simulated like as sent: ${JSON.stringify(sent)}`);
  if (triggers === null || actions === null) {
    skip(triggers === null ? 'triggers' : 'profiles', 'Simulate Event answered with "event_triggered"');
  } else {
    await page.waitForFunction(() => window.__seen.event_triggered.length > 0, null, { timeout: 10000 })
      .catch(() => failures.push('"event_triggered" arrives for the like'));
    const [triggered] = await page.evaluate(() => window.__seen.event_triggered);
    // Entries are [count, [action ids], per-user state].
    const [entry] = triggered?.actions ?? [];
    check(triggered?.type === 'tiktok' && triggered?.payload?.sub_type === 'like' && entry?.[0] === 1 &&
      Array.isArray(entry?.[1]) && entry[1].includes(actionId), `"event_triggered" names the action: ${JSON.stringify(triggered)}`);
  }
  await simulate.getByRole('button', { name: 'Close' }).click();
  await simulate.waitFor({ state: 'detached' });

  // The secondary window: the Actions page alone, no tabs and no toasts.
  await page.evaluate(() => window.__VORTIQ__.emit('actions::window::post'));
  const secondaryAddress = await app.addressOf('secondary', 5000);
  if (!secondaryAddress) {
    skip('profiles', 'the secondary window opened from the main window');
  } else {
    const secondary = await context.newPage();
    secondary.on('pageerror', (error) => problems.push(`secondary page error: ${error.message}`));
    await secondary.goto(secondaryAddress);
    await secondary.locator('#main_container [data-page="actions"]').waitFor({ timeout: 10000 })
      .catch(() => failures.push('the secondary window shows the Actions page'));
    check((await secondary.getByRole('tab').count()) === 0, 'the secondary window has no tabs');
    check((await secondary.locator('.Toastify').count()) === 0, 'the secondary window has no toasts');
    await secondary.close();
  }

  await page.locator('#vertical-tab-0').click();
  await page.locator('[data-page="live"]').waitFor();
  const screenshot = optionOf(args, '--screenshot');
  if (screenshot) await page.screenshot({ path: screenshot });
});
