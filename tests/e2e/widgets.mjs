// The Widgets page in headless Chromium against the real program in browser mode, with an overlay page of
// screen 1 open beside it: a goal widget is created on screen 1, dragged on the editor canvas (and snapped
// to the screen's edge), its new bounds are stored and drawn by the overlay page, its colours are edited
// without undoing the drag, and it is duplicated and deleted. Exit code 0 when every check passed.
//   node widgets.mjs <program> [--screenshot <png>]
import { checkPage, checks, startProgram } from './program.mjs';

const [program, ...options] = process.argv.slice(2);
const screenshot = options[0] === '--screenshot' ? options[1] : undefined;
const checked = checks();
const { check, failures } = checked;

const app = await startProgram(program);
const { page, context, problems, backEnd } = app;
const waitFor = async (what, fn, timeout = 20000) => {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
};
await checkPage(app, checked, 'widgets', async () => {
  const stored = (id) => backEnd('s::widgets::widget::get', id, `c::widgets::widget::${id}::post`);

  // The overlay page of screen 1, as a broadcasting program would load it.
  const overlay = await context.newPage();
  overlay.on('pageerror', (error) => problems.push(`overlay page error: ${error.message}`));
  await overlay.goto('http://localhost:8102/widgets/index.html?screen=1');
  await overlay.waitForFunction(() => document.body.dataset.connected === 'true', null, { timeout: 30000 });

  const opened = Date.now();
  await page.locator('#vertical-tab-3').click();
  const panel = page.locator('[data-page="widgets"]');
  await panel.waitFor();
  await page.locator('[data-testid="screen-size-label"]').waitFor();
  console.log(`measure: Widgets tab clicked to its page shown with the canvas ${Date.now() - opened} ms`);

  // Screen 1; its dot is green while the overlay page above is connected.
  await page.getByRole('combobox', { name: 'Screen' }).click();
  const screenOne = page.getByRole('option', { name: 'Screen 1' });
  await waitFor('screen 1 shown online', async () => (await screenOne.locator('[data-online]').getAttribute('data-online')) === 'true')
    .catch((error) => failures.push(String(error)));
  await screenOne.click();
  await waitFor('the editor on screen 1', async () => (await backEnd('s::widgets::screen::get', null, 'c::widgets::screen::post')) === 1);

  // A goal widget, created on screen 1.
  await page.getByRole('button', { name: 'Add Widget' }).click();
  const create = page.getByRole('dialog');
  await create.getByText('Goal', { exact: true }).click();
  await create.getByRole('button', { name: 'Create' }).click();
  const row = page.locator('[data-widget-row]');
  await row.first().waitFor();
  const id = await row.first().getAttribute('data-widget-row');
  const created = await stored(id);
  check(created?.type === 'goal' && created?.screen === 1, `a goal widget on screen 1: ${JSON.stringify(created)}`);
  await overlay.locator(`.frame[data-id="${id}"][data-type="goal"]`).waitFor({ timeout: 20000 })
    .catch(() => failures.push('the overlay page of screen 1 draws the new widget'));

  // Select it, then drag its box on the canvas.
  await row.first().click();
  await page.locator('.handler_default').first().waitFor({ timeout: 10000 });
  const scale = await backEnd('s::screen::screen-scale::get', null, 'c::screen::screen-scale::post');
  const box = page.locator(`[data-widget-box="${id}"]`);
  const drag = async (dx, dy) => {
    const rect = await box.boundingBox();
    const x = rect.x + rect.width / 2;
    const y = rect.y + rect.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    // The frame takes the first move as the gesture's start: make that one a pixel and come back, so the
    // whole distance counts.
    await page.mouse.move(x + 1, y);
    await page.mouse.move(x, y);
    for (let i = 1; i <= 10; i += 1) await page.mouse.move(x + (dx * i) / 10, y + (dy * i) / 10);
    await page.mouse.up();
  };
  const before = created.bounds.transform;
  await drag(47, 31);
  const translate = (transform) => /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(transform ?? '')?.slice(1).map(Number);
  const [x0, y0] = translate(before) ?? [0, 0];
  const moved = await waitFor('the dragged bounds stored', async () => {
    const now = await stored(id);
    return translate(now?.bounds?.transform)?.[0] > x0 ? now : null;
  });
  const [x1, y1] = translate(moved.bounds.transform);
  // Snapping may pull an edge by up to 3 canvas pixels.
  check(Math.abs(x1 - x0 - 47 / scale) <= 4 / scale && Math.abs(y1 - y0 - 31 / scale) <= 4 / scale,
    `the drag is stored in screen pixels (scale ${scale}): ${before} -> ${moved.bounds.transform}`);
  check(/^translate\([-\d.]+px, [-\d.]+px\) scale\([-\d.]+, [-\d.]+\) rotate\([-\d.]+deg\)$/.test(moved.bounds.transform),
    `the stored transform has the canvas's form: ${moved.bounds.transform}`);
  // The browser keeps four decimals of a style's numbers.
  await overlay.waitForFunction(([id, transform]) => {
    const numbers = (text) => (text ?? '').match(/-?[\d.]+/g)?.map(Number) ?? [];
    const drawn = numbers(document.querySelector(`.frame[data-id="${id}"]`)?.style.transform);
    const wanted = numbers(transform);
    return drawn.length === wanted.length && drawn.every((n, i) => Math.abs(n - wanted[i]) < 0.001);
  }, [id, moved.bounds.transform], { timeout: 10000 })
    .catch(async () => failures.push(`the overlay page of screen 1 draws the widget at its new place: ${moved.bounds.transform} vs ${
      await overlay.evaluate((id) => document.querySelector(`.frame[data-id="${id}"]`)?.style.transform, id)}`));

  // Dropped 2 canvas pixels from the screen's left edge, the frame snaps it onto the edge.
  const screenBox = await page.locator('[data-testid="screen-box"]').boundingBox();
  const widgetRect = await box.boundingBox();
  await drag(screenBox.x + 2 - widgetRect.x, 0);
  // Every step of a gesture is stored as it goes: wait for the drop's own bounds, not a step on the way.
  const leftEdge = (bounds) => {
    const sx = Number(/scale\(([-\d.]+)/.exec(bounds.transform)?.[1] ?? 1);
    return translate(bounds.transform)[0] + (bounds.width * (1 - Math.abs(sx))) / 2;
  };
  let latest = moved;
  const snapped = await waitFor('the snapped bounds stored', async () => {
    const now = await stored(id);
    if (now?.bounds?.transform && now.bounds.transform !== moved.bounds.transform) latest = now;
    return latest !== moved && Math.abs(leftEdge(latest.bounds)) < 0.5 / scale ? latest : null;
  }).catch(() => latest);
  const { width, height } = snapped.bounds;
  const left = leftEdge(snapped.bounds);
  check(Math.abs(left) < 0.5 / scale, `the left edge snapped to the screen's (left ${left}, ${snapped.bounds.transform})`);

  if (screenshot) await page.screenshot({ path: screenshot });

  // Colours, through the edit dialog: the drag stays.
  await row.first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Edit' }).click();
  const edit = page.getByRole('dialog');
  await edit.getByLabel('Bar Color').fill('rgb(255, 0, 0)');
  await edit.getByLabel('Text Color').fill('rgb(0, 128, 0)');
  await edit.getByRole('button', { name: 'Save' }).click();
  await edit.waitFor({ state: 'detached' });
  const coloured = await waitFor('the colours stored', async () => {
    const now = await stored(id);
    return now?.setup?.settings?.barColor === 'rgb(255, 0, 0)' ? now : null;
  });
  check(coloured.setup.settings.textColor === 'rgb(0, 128, 0)', `the text colour stored: ${JSON.stringify(coloured.setup)}`);
  check(coloured.bounds.transform === snapped.bounds.transform, `Save kept the drag: ${coloured.bounds.transform}`);
  await overlay.waitForFunction((id) => document.querySelector(`.frame[data-id="${id}"]`)?.innerHTML.includes('rgb(255, 0, 0)'), id, { timeout: 10000 })
    .catch(() => failures.push('the overlay page draws the new bar colour'));

  // Duplicate, then delete the copy and the widget.
  await row.first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Duplicate' }).click();
  await waitFor('two rows', async () => (await row.count()) === 2);
  const copy = (await row.evaluateAll((rows) => rows.map((r) => r.getAttribute('data-widget-row')))).find((other) => other !== id);
  const copied = await stored(copy);
  check(copied?.bounds?.transform === coloured.bounds.transform && copied?.setup?.settings?.barColor === 'rgb(255, 0, 0)',
    `the copy has the same bounds and setup: ${JSON.stringify(copied)}`);
  for (const gone of [copy, id]) {
    await page.locator(`[data-widget-row="${gone}"]`).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.locator(`[data-widget-row="${gone}"]`).waitFor({ state: 'detached', timeout: 10000 })
      .catch(() => failures.push(`the row of ${gone} goes after Delete`));
  }
  await overlay.waitForFunction(() => document.querySelectorAll('.frame[data-id]').length === 0, null, { timeout: 10000 })
    .catch(() => failures.push('the overlay page draws nothing once both are deleted'));
  const list = await backEnd('s::widgets::widget-list::get', null, 'c::widgets::widget-list::post');
  check(Array.isArray(list) && list.length === 0, `screen 1 holds no widget: ${JSON.stringify(list)}`);
});
