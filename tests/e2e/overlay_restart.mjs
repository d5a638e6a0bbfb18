// An overlay page of screen 0 left open, as a broadcasting program keeps its browser source, while the
// real program restarts on the same data folder: the page reconnects by itself, draws the widgets from the
// restarted program's data (which starts afresh: a goal at 10 shows 0 again) and drops a widget that the
// restarted program no longer lists. Exit code 0 when every check passed.
//   node overlay_restart.mjs <program>
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checks, eventually, readJson, startProgram } from './program.mjs';

const [program] = process.argv.slice(2);
const { check, failures, finish } = checks();

const app = await startProgram(program);
const { page, context, problems, backEnd } = app;
const profileFile = (dataDir) => {
  const current = readJson(join(dataDir, 'profiles', 'config.json'))?.current;
  return current ? join(dataDir, 'profiles', current, 'config.json') : null;
};
try {
  const overlay = await context.newPage();
  overlay.on('pageerror', (error) => failures.push(`overlay page error: ${error.message}`));
  await overlay.goto('http://127.0.0.1:8102/widgets/index.html?screen=0');
  await overlay.waitForFunction(() => document.body.dataset.connected === 'true', null, { timeout: 30000 });
  const label = (id) => overlay.evaluate((id) => document.querySelector(`.frame[data-id="${id}"] .goal-label`)?.textContent ?? null, id);
  const drawn = (id) => overlay.evaluate((id) => document.querySelector(`.frame[data-id="${id}"][data-type]`) !== null, id);

  // A goal and a text widget on screen 0, the editor's screen; the goal one step of 10 on.
  const create = (typeAndSetup) => backEnd('widgets::widget::post', typeAndSetup, 'widget::created');
  const goal = await create(['goal', null]);
  const text = await create(['text', { settings: { defaultText: 'Olá', defaultState: 'show' }, assets: {} }]);
  check(typeof goal === 'string' && typeof text === 'string', `two widgets created: ${goal}, ${text}`);
  check(await eventually(async () => (await label(goal)) === '0 / 200'), `the new goal drawn at 0: ${await label(goal)}`);
  await page.evaluate((goal) => window.__VORTIQ__.emit('executor::execute',
    { i: { t: 'Widget', c: { event: { points: 10 }, target: goal } } }), goal);
  check(await eventually(async () => (await label(goal)) === '10 / 200'), `the goal drawn at 10: ${await label(goal)}`);
  check(await eventually(() => drawn(text)), 'the text widget drawn');
  const saved = await eventually(() => {
    const file = profileFile(app.dataDir);
    const widgets = file ? readJson(file)?.widgets : null;
    return Array.isArray(widgets) && widgets.length === 2 ? { file, widgets } : null;
  });
  check(saved !== null, 'both widgets saved in the profile');
  check(problems.length === 0, problems.join('\n'));
  await page.close();

  // Restarted with the text widget gone from the profile: deleted while the page was away.
  await app.restart(() => {
    writeFileSync(saved.file, JSON.stringify({ ...readJson(saved.file), widgets: saved.widgets.filter((w) => w.id !== text) }));
  });
  check(await eventually(async () => (await label(goal)) === '0 / 200', 60000),
    `after the restart the page draws the restarted program's goal: ${await label(goal)}`);
  check(await eventually(async () => !(await drawn(text)), 60000), 'the widget deleted while the page was away is gone');
  check(await overlay.evaluate(() => document.body.dataset.connected) === 'true', 'the page reconnected by itself');
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await app.close();
}
finish('overlay page across a restart');
