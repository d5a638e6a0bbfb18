// The Actions page in headless Chromium against the real program in browser mode: a tree built in the
// action editor (a delay, a keyboard step and a Random container) is saved, found unchanged after the
// page is reloaded, its run with ▶ turns the Stop button on and off through "executor::executing", and a
// row dragged by its handle moves in the back end's list; with a 5,000-character name the row and the
// editor keep their controls on the screen.
// Then the time to open the page with 500 actions is measured. Exit code 0 when every check passed.
//   node actions.mjs <program> [--screenshot <png>]
import { isDeepStrictEqual } from 'node:util';
import { checkPage, checks, eventually, optionOf, startProgram } from './program.mjs';

// The list draws only the rows in view: this scrolls it down half a view at a time, once every row in view
// shows its name (from the top again at its end), and resolves once `count` different rows were seen named.
const everyRowNamed = (target, count, timeout) =>
  target.evaluate(() => (window.__namedRows = new Set())).then(() =>
    target.waitForFunction((count) => {
      const box = document.querySelector('[data-page="actions"] [data-testid="action-list"]');
      if (!box) return false;
      const drawn = [...box.querySelectorAll('[data-action]')];
      for (const row of drawn) if (row.querySelector('p')) window.__namedRows.add(row.dataset.action);
      if (window.__namedRows.size >= count) return true;
      const view = box.getBoundingClientRect();
      const inView = drawn.filter((row) => {
        const at = row.getBoundingClientRect();
        return at.bottom > view.top && at.top < view.bottom;
      });
      if (inView.every((row) => row.querySelector('p'))) {
        box.scrollTop = box.scrollTop + box.clientHeight >= box.scrollHeight - 1 ? 0 : box.scrollTop + box.clientHeight / 2;
      }
      return false;
    }, count, { timeout, polling: 'raf' }));

const args = process.argv.slice(2);
const program = args[0];
const checked = checks();
const { check, failures } = checked;

// Stored credentials sign in at start, so the sign-in dialog never covers the page.
const app = await startProgram(program, { viewport: { width: 1280, height: 800 }, storedCredentials: true });
const { page, context, problems } = app;
await checkPage(app, checked, 'actions', async () => {
  // Asks the back end and waits for its answer (listening first).
  const backEnd = (event, payload, answer, timeout = 10000) => app.backEnd(event, payload, answer, timeout);
  const storedAction = (id) => backEnd('actions::action::req', id, `actions::${id}::action`);
  const openActionsPage = async () => {
    await page.locator('#vertical-tab-1').click();
    await page.locator('[data-page="actions"]').waitFor({ timeout: 15000 });
  };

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
  // Every click the page receives, in the capture phase: when a step menu stays open, this tells whether
  // the click on its entry reached the entry (the page did not act on it) or landed elsewhere.
  await page.evaluate(() => {
    window.__clicks = [];
    const describe = (element) => element ? `${element.tagName.toLowerCase()}[${element.getAttribute('role') ?? ''}] ${(element.textContent ?? '').trim().slice(0, 20)}` : 'none';
    window.addEventListener('click', (e) => window.__clicks.push(describe(e.target)), true);
  });
  const addToSelected = async (node, type) => {
    const before = await node.locator(`[data-type="${type}"]`).count();
    await node.getByTestId('node-toolbar').first().getByRole('button', { name: 'add' }).click();
    const entry = page.getByRole('menuitem', { name: type });
    await entry.click();
    // The outcome first: the new step in the tree, then the menu gone.
    const added = await eventually(async () => (await node.locator(`[data-type="${type}"]`).count()) > before, 30000);
    const closed = await page.getByRole('menu').waitFor({ state: 'detached', timeout: 30000 }).then(() => true, () => false);
    if (!added || !closed) {
      const seen = await page.evaluate(() => {
        const item = [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.getBoundingClientRect())[0];
        const at = item && document.elementFromPoint(item.x + item.width / 2, item.y + item.height / 2);
        return { clicks: window.__clicks.slice(-4), atFirstEntry: at ? `${at.tagName.toLowerCase()} ${(at.textContent ?? '').slice(0, 20)}` : 'none' };
      });
      throw new Error(`adding ${type}: step added ${Boolean(added)}, menu closed ${closed}; last clicks ${JSON.stringify(seen.clicks)}, at the first entry ${seen.atFirstEntry}`);
    }
  };
  // The add menu closed with Escape gives the focus back to its button: that brings no tooltip, which
  // would stay over the tree and take the clicks meant for the root node.
  const addButton = root.getByTestId('node-toolbar').first().getByRole('button', { name: 'add' });
  // By its role attribute: the closed menu may leave it hidden from the accessibility tree, not from sight.
  const addTip = page.locator('[role="tooltip"]').filter({ hasText: 'adiciona um novo elemento filho ao elemento atual' });
  await addButton.hover();
  await addTip.waitFor({ timeout: 10000 });
  const tipBox = await addTip.boundingBox();
  await addButton.click();
  await page.getByRole('menu').waitFor();
  await page.mouse.move(1, 1);  // away from the button: only its focus could show the tooltip now
  await page.keyboard.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'detached', timeout: 10000 });
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'add', null, { timeout: 10000 });
  // The tooltip of the hover may still be fading out (mounted, so visible to the locator); once it is gone,
  // one opened by that focus would come after its enter delay (0.1 s) and stay: 1 s without it is proof enough.
  const tipGone = async () => ((await addTip.count()) === 0 ? true : null);
  const tipShown = async () => ((await addTip.filter({ visible: true }).count()) > 0 ? true : null);
  check((await eventually(tipGone, 5000)) !== null && (await eventually(tipShown, 1000)) === null,
    'the add menu closed with Escape leaves no tooltip');
  const underTip = await page.evaluate(({ x, y }) => Boolean(document.elementFromPoint(x, y)?.closest('[role="tooltip"]')),
    { x: tipBox.x + tipBox.width / 2, y: tipBox.y + tipBox.height / 2 });
  check(!underTip, 'a click where the tooltip was reaches the tree');
  await addButton.hover();
  check((await eventually(tipShown, 10000)) !== null, 'hovering the add button again shows its tooltip');
  await page.mouse.move(1, 1);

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

  // Dragging the first row by its handle onto the third moves it there, here and in the back end.
  await page.evaluate(() => Promise.all([1, 2].map(() => window.__VORTIQ__.emit('actions::create::post', { i: { t: 'Delay', c: 1 } }))));
  await rows.nth(2).getByText('New Action').waitFor({ timeout: 30000 });
  const before = await rows.evaluateAll((found) => found.map((row) => row.dataset.action));
  const handle = await rows.first().getByLabel('drag').boundingBox();
  const target = await rows.nth(2).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  for (let step = 1; step <= 10; step += 1) {
    await page.mouse.move(handle.x + handle.width / 2, handle.y + ((target.y + target.height / 2 - handle.y) * step) / 10);
  }
  await page.mouse.up();
  const expected = [before[1], before[2], before[0]];
  await page.waitForFunction((ids) => [...document.querySelectorAll('[data-page="actions"] [data-action]')].map((row) => row.dataset.action).join() === ids.join(), expected, { timeout: 10000 })
    .catch(() => failures.push('the dragged row shows in third place'));
  const reordered = await backEnd('s::actions::action-list::get', null, 'c::actions::action-list::post');
  check(isDeepStrictEqual(reordered, expected), `the back end moved the action from 0 to 2: ${JSON.stringify(reordered)}`);

  // A 5,000-character name: the row keeps its buttons, and the editor's tree, settings and buttons stay on
  // the screen and take clicks; the name is cut, whole on hover.
  const longName = 'Nome muito longo de uma ação '.repeat(200).slice(0, 5000);
  const named = rows.first();
  const namedId = await named.getAttribute('data-action');
  await page.evaluate(([action, name]) => window.__VORTIQ__.emit('actions::action::put', { ...action, name }), [await storedAction(namedId), longName]);
  const shownName = named.locator(`[title="${longName}"]`);
  if (check(await shownName.waitFor({ timeout: 10000 }).then(() => true, () => false), 'the row shows the long name')) {
    const viewport = page.viewportSize();
    const onScreen = async (locator, what) => {
      const box = await locator.boundingBox();
      const inside = box !== null && box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height;
      const clickable = inside && await locator.click({ trial: true, timeout: 5000 }).then(() => true, () => false);
      check(clickable, `${what} is on the screen and takes clicks: ${JSON.stringify(box)}`);
    };
    await onScreen(named.getByLabel('drag'), 'the long-named row\'s drag handle');
    const nameBox = await shownName.boundingBox();
    check(nameBox && nameBox.x + nameBox.width <= viewport.width, `the row's name is cut at the screen's edge: ${JSON.stringify(nameBox)}`);
    await named.getByRole('button', { name: 'edit', exact: true }).click();
    await editor.waitFor();
    const title = editor.locator('h2').first();
    check((await title.getAttribute('title')) === longName, 'the editor\'s title shows the whole name on hover');
    const titleBox = await title.boundingBox();
    check(titleBox && titleBox.height < 100 && titleBox.x + titleBox.width <= viewport.width, `the editor's title keeps to one line: ${JSON.stringify(titleBox)}`);
    await onScreen(editor.locator('[data-node="root"]'), 'the step tree\'s root');
    await onScreen(editor.getByTestId('execution-panel').getByLabel('Repeat Count'), 'the settings\' Repeat Count');
    await onScreen(editor.getByRole('button', { name: 'Save' }), 'Save');
    await onScreen(editor.getByRole('button', { name: 'Cancel' }), 'Cancel');
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await editor.waitFor({ state: 'detached' });
  }

  // The time to open the page with 500 actions: from the tab's click to every row showing its name.
  await page.evaluate(() => Promise.all(Array.from({ length: 497 }, () => window.__VORTIQ__.emit('actions::create::post', { i: { t: 'Delay', c: 1 } }))));
  let list = null;
  for (let tries = 0; tries < 60 && list?.length !== 500; tries += 1) {
    list = await backEnd('s::actions::action-list::get', null, 'c::actions::action-list::post');
  }
  check(list?.length === 500, `500 actions stored (${list?.length})`);
  // A fresh window on another tab, once the shell's own caches have what they asked for: then only the
  // page's own work is timed.
  let lastFrame = Date.now();
  page.on('websocket', (socket) => socket.on('framereceived', () => (lastFrame = Date.now())));
  await page.reload();
  await page.waitForSelector('#vertical-tab-0');
  for (const started = Date.now(); Date.now() - lastFrame < 1000 && Date.now() - started < 60000;) await page.waitForTimeout(200);
  const openedAt = Date.now();
  await page.locator('#vertical-tab-1').click();
  await everyRowNamed(page, 500, 60000).catch(() => failures.push('the 500 actions show'));
  console.log(`measure: Actions page with 500 actions opened in the main window in ${Date.now() - openedAt} ms`);

  // The same page alone in the secondary window, where no shell caches ask beside it.
  await page.evaluate(() => window.__VORTIQ__.emit('actions::window::post'));
  const secondaryAddress = await app.addressOf('secondary', 10000);
  if (check(secondaryAddress, 'the secondary window opens')) {
    const secondary = await context.newPage();
    secondary.on('pageerror', (error) => problems.push(`secondary page error: ${error.message}`));
    const secondaryOpenedAt = Date.now();
    await secondary.goto(secondaryAddress);
    await everyRowNamed(secondary, 500, 60000).catch(() => failures.push('the secondary window shows the 500 actions'));
    console.log(`measure: the secondary window with 500 actions loaded and shown in ${Date.now() - secondaryOpenedAt} ms`);
    await secondary.close();
  }

  const screenshot = optionOf(args, '--screenshot');
  if (screenshot) await page.screenshot({ path: screenshot });
});
