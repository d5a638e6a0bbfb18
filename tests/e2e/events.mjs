// The Events page in headless Chromium against the real program in browser mode: a gift trigger made in
// the page's editor on a new action, the action chosen in its row, the trigger fired by Simulate Event
// and the event seen in the Live page's log. Exit code 0 when every check passed.
//   node events.mjs <program>
import { eventually, startProgram } from './program.mjs';

const program = process.argv[2];
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
  return ok;
};

const app = await startProgram(program);
const { page, backEnd } = app;
try {
  const actions = await backEnd('actions::create::post', null, 'c::actions::action-list::post');
  const actionId = actions?.at(-1);
  check(typeof actionId === 'string', `a new action was made (${JSON.stringify(actions)})`);

  console.log(`measure: Events tab clicked to its page shown ${await app.openTab(2, 'events')} ms`);

  await page.getByRole('button', { name: 'new trigger' }).click();
  const editor = page.getByRole('dialog');
  await editor.getByText('Edit Event').waitFor();
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'detached' });
  const row = page.locator('[data-trigger]').first();
  await row.waitFor({ timeout: 10000 });
  const triggerId = await row.getAttribute('data-trigger');
  const stored = await backEnd('s::triggers::trigger::get', triggerId, `c::triggers::trigger::${triggerId}::post`);
  const sorted = (object) => JSON.stringify(Object.fromEntries(Object.entries(object ?? {}).sort(([a], [b]) => (a < b ? -1 : 1))));
  check(sorted(stored?.filter) === sorted({ gift: 5655, amount: 1, sub_type: 'gift', type: 'tiktok' }) && stored?.active === true,
    `the new trigger holds the gift defaults and is active: ${JSON.stringify(stored)}`);
  check((await row.getByText('1x').count()) === 1, 'the row shows the amount');

  // The action chosen in the row's selector becomes the trigger's target.
  await row.getByRole('combobox').click();
  await page.getByRole('option', { name: 'New Action' }).click();
  await page.keyboard.press('Escape');
  const targeted = await page.waitForFunction(
    ([id, action]) => new Promise((resolve) => {
      window.__VORTIQ__.listen(`c::triggers::trigger::${id}::post`, (e) => resolve(e.payload.target?.includes(action) ? e.payload : null))
        .then(() => window.__VORTIQ__.emit('s::triggers::trigger::get', id));
    }),
    [triggerId, actionId],
    { timeout: 10000 },
  ).then((handle) => handle.jsonValue(), () => null);
  check(targeted !== null && targeted.active === true && targeted.filter?.gift === 5655,
    `the trigger targets the action and keeps the rest: ${JSON.stringify(targeted)}`);

  // The row's play button runs the action itself; Simulate Event fires the trigger through the back end.
  await row.getByRole('button', { name: 'simulate' }).click();
  await page.keyboard.press('Control+g');
  const simulate = page.getByRole('dialog');
  await simulate.getByText('Simulate Event').waitFor();
  await simulate.getByRole('button', { name: 'gift' }).click();
  await simulate.getByRole('button', { name: 'Simulate' }).click();
  await simulate.getByRole('button', { name: 'Close' }).click();
  await simulate.waitFor({ state: 'detached' });

  await app.openTab(0, 'live');
  const logged = page.locator('[data-testid="triggered-event"]').first();
  const seen = await logged.waitFor({ timeout: 10000 }).then(() => true, () => false);
  if (check(seen, 'the Live page logs the triggered gift')) {
    check((await logged.getByTestId('triggered-actions').textContent()) === 'New Action', 'the log names the action it started');
  }

  // Back on the Events page the row comes from the back end again, with its target.
  await app.openTab(2, 'events');
  await page.locator(`[data-trigger="${triggerId}"]`).waitFor({ timeout: 10000 });
  check((await page.locator(`[data-trigger="${triggerId}"]`).getByText('New Action').count()) === 1, 'the row shows its action again');

  // Two more triggers, then the first row dragged by its handle onto the third: the back end's list is
  // reordered as [0, 2] asks, and the page shows that order.
  for (let n = 0; n < 2; n += 1) await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'like', amount: 200 }, 'triggers::trigger-list::post');
  await page.locator('[data-trigger]').nth(2).waitFor({ timeout: 10000 });
  const before = await page.locator('[data-trigger]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-trigger')));
  const handle = await page.locator('[data-trigger]').first().getByRole('button', { name: 'move' }).boundingBox();
  const target = await page.locator('[data-trigger]').nth(2).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2 + 10, { steps: 3 });
  await page.mouse.move(handle.x + handle.width / 2, target.y + target.height / 2 + 5, { steps: 12 });
  await page.mouse.up();
  const expected = [before[1], before[2], before[0]];
  const reordered = await page.waitForFunction(
    (expected) => new Promise((resolve) => {
      window.__VORTIQ__.listen('triggers::trigger-list::post', (e) => resolve(JSON.stringify(e.payload) === JSON.stringify(expected) ? e.payload : null))
        .then(() => window.__VORTIQ__.emit('triggers::trigger-list::req'));
    }),
    expected,
    { timeout: 10000 },
  ).then(() => true, () => false);
  check(reordered, `the first of three dragged onto the third gives ${JSON.stringify(expected)}`);
  const shown = await page.locator('[data-trigger]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-trigger')));
  check(JSON.stringify(shown) === JSON.stringify(expected), `the page shows the new order: ${JSON.stringify(shown)}`);

  // By keyboard, with the pointer away from every handle: the first row's handle focused, picked up with
  // Space, moved one row down and dropped with Space gives [0, 1].
  // Each key waits for what the drag announced after the one before it, as a person watching the row would:
  // picked up (and over its own place), then over the next row.
  await page.mouse.move(1, 1);
  const announced = (text) =>
    page.locator('[id^="DndLiveRegion"]', { hasText: text }).waitFor({ state: 'attached', timeout: 5000 }).then(() => true, () => false);

  await page.locator('[data-trigger]').first().getByRole('button', { name: 'move' }).focus();
  await page.keyboard.press('Space');
  check(await announced(expected[0]), 'Space on the focused handle picks the row up');
  // The drag library hears the keys of a drag from the task after the pick-up on (else the Space that picked
  // the row up would drop it at once), and the page runs a key before a task that waits: one task of the
  // page's queued now runs after it.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await page.keyboard.press('ArrowDown');
  check(await announced(`over droppable area ${expected[1]}`), 'ArrowDown moves the picked-up row over the next one');
  await page.keyboard.press('Space');
  const byKeys = [expected[1], expected[0], expected[2]];
  const movedByKeys = await eventually(async () => {
    const listed = await backEnd('triggers::trigger-list::req', undefined, 'triggers::trigger-list::post');
    return JSON.stringify(listed) === JSON.stringify(byKeys);
  }, 10000);
  check(movedByKeys, `the first row moved down by keyboard gives ${JSON.stringify(byKeys)}`);

  // A comment filter takes the row's free width: it is cut only when the row has no room left for it.
  const comment = 'palavras mágicas';
  await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'comment', comment }, 'triggers::trigger-list::post');
  const commentText = page.locator('[data-trigger]').last().locator(`[title="${comment}"]`);
  await commentText.waitFor({ timeout: 10000 });
  const cut = await eventually(() => commentText.evaluate((e) => ({ shown: e.clientWidth, whole: e.scrollWidth })), 5000);
  check(cut && cut.whole <= cut.shown, `the comment is shown whole: ${JSON.stringify(cut)}`);

  check(app.problems.length === 0, app.problems.join('\n'));
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await app.close();
}
if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('events page: all checks passed');
