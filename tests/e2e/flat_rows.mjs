// The rows of the long lists (the Actions, Events and Widgets pages, the Live page's log) in the real
// program's main window, at rest: no element of a row, nor a box drawn before or after one, paints a
// shadow, a transparency, a filter or a transform, clips what it holds to rounded corners, or holds a
// ripple; nor does a bar beside a list (the shell's tabs, the pages' tool bars) cast a shadow over it. The
// window draws its pages in software, where each of these is a layer or a mask of its own to paint, for
// every row in view at every scroll frame. Exit code 0 when every check passed.
//   node flat_rows.mjs <program>
import { checkPage, checks, startProgram } from './program.mjs';

// What the element at `selector` (the sheet around it, with `sheet`) and, with `inside`, everything in it
// paints that is more than a flat box.
function layeredEffects([selector, sheet, inside]) {
  const found = document.querySelector(selector);
  const row = sheet ? found.closest('.MuiPaper-root') : found;
  const effects = [];
  const flat = { 'box-shadow': 'none', filter: 'none', 'backdrop-filter': 'none', transform: 'none' };
  for (const element of inside ? [row, ...row.querySelectorAll('*')] : [row]) {
    for (const pseudo of [null, '::before', '::after']) {
      const style = getComputedStyle(element, pseudo);
      if (pseudo && style.content === 'none') continue;
      const name = `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}${pseudo ?? ''}`;
      for (const [property, none] of Object.entries(flat)) {
        const value = style.getPropertyValue(property);
        if (value && value !== none) effects.push(`${name} ${property}: ${value}`);
      }
      if (Number(style.opacity) < 1) effects.push(`${name} opacity: ${style.opacity}`);
      // A clip (overflow, or paint containment) of a box with a rounded corner is a rounded mask.
      const clips = style.overflowX !== 'visible' || style.overflowY !== 'visible' || /strict|content|paint/.test(style.contain);
      const corners = ['top-left', 'top-right', 'bottom-right', 'bottom-left'].map((corner) => style.getPropertyValue(`border-${corner}-radius`));
      if (clips && corners.some((radius) => parseFloat(radius) > 0)) effects.push(`${name} clips to rounded corners (${corners.join(' ')})`);
    }
    if (element.classList.contains('MuiTouchRipple-root')) effects.push(`${element.tagName.toLowerCase()}.MuiTouchRipple-root: a ripple at rest`);
  }
  return effects;
}

const app = await startProgram(process.argv[2]);
const { check, failures, finish } = checks();
await checkPage(app, { check, failures, finish }, 'flat rows', async () => {
  const { page, backEnd } = app;
  // An action, an active trigger that starts it, and a live event it matched, logged on the Live page.
  const actionId = (await backEnd('actions::create::post', null, 'c::actions::action-list::post'))?.at(-1);
  const triggerId = (await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'like' }, 'triggers::trigger-list::post'))?.at(-1);
  const trigger = triggerId && (await backEnd('s::triggers::trigger::get', triggerId, `c::triggers::trigger::${triggerId}::post`));
  if (!check(actionId && trigger, 'an action and a like trigger were made')) return;
  await backEnd('triggers::trigger::post', { ...trigger, active: true, target: [actionId] }, `c::triggers::trigger::${triggerId}::post`);
  await page.evaluate(() => window.__VORTIQ__.emit('tiktok::event', [{ sub_type: 'like', payload: { uniqueId: 'viewer', userId: 'u1', repeatCount: 1 } }]));
  // A widget, on the screen the Widgets page shows first.
  await page.evaluate(() => window.__VORTIQ__.emit('widgets::widget::post', ['text', null]));

  // Each page's rows, and the bar beside its list found by a control of its own (the Widgets page's list is
  // in a column of its own beside the canvas: the column's sheet, found by a row).
  for (const [tab, name, row, bar] of [
    [1, 'actions', '[data-action] p', 'button[aria-label="add"]'],
    [2, 'events', '[data-trigger]', 'button[aria-label="new trigger"]'],
    [0, 'live', '[data-testid="triggered-event"]', null],
    [3, 'widgets', '[data-widget-row]', '[data-widget-row]'],
  ]) {
    await app.openTab(tab, name);
    const selector = `[data-page="${name}"] ${row}`;
    if (!check(await page.locator(selector).first().waitFor({ timeout: 10000 }).then(() => true, () => false), `${name}: a row is shown`)) continue;
    // At rest: the pointer over none of them, nothing moving.
    await page.mouse.move(0, 0);
    await page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: 10000 }).catch(() => {});
    const rowOf = name === 'actions' ? `[data-page="actions"] [data-action]:has(p)` : selector;
    const effects = await page.evaluate(layeredEffects, [rowOf, false, true]);
    check(effects.length === 0, `${name}: a row paints only flat boxes, not ${effects.join('; ')}`);
    if (bar) {
      const cast = await page.evaluate(layeredEffects, [`[data-page="${name}"] ${bar}`, true, false]);
      check(cast.length === 0, `${name}: the bar beside the list casts no shadow over it, not ${cast.join('; ')}`);
    }
  }
  const cast = await page.evaluate(layeredEffects, ['#vertical-tab-0', true, false]);
  check(cast.length === 0, `the shell's tabs cast no shadow over the page beside them, not ${cast.join('; ')}`);
});
