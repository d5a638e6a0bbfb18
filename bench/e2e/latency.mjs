// From a click on "Simulate" in the program's window to the "execute" its overlay page receives, end to end:
// the real program in browser mode, its window in headless Chromium (as the page tests open it) and an
// overlay page of the same screen, a gift trigger whose action runs one step on a widget. Both pages read
// the same clock (Date.now), so a page's receipt time is comparable to the click's.
//   node bench/e2e/latency.mjs <program> [clicks] [pause ms] [goal|image] [front|behind|own]
// "goal" changes a counter (acknowledged at once); "image" shows a picture for a second.
// Where the overlay page is: "front" (default) a second page of the window's browser, with the window's
// page brought back to the front; "behind" the same, left behind the overlay page, which was opened last:
// headless Chromium then draws no frame of the window's page, and every click of the driver waits for
// frames that do not come; "own" a browser of its own, as a broadcasting program shows it.
// Prints, per click, the time from the driver's click to the overlay's "execute" and from the click event
// the page got to it; then p50 and the largest of the later clicks (the first is shown apart).
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';
import { startProgram } from '../../tests/e2e/program.mjs';

const [program, clicksText = '12', pauseText = '700', kind = 'goal', place = 'front'] = process.argv.slice(2);
const clicks = Number(clicksText);
const pause = Number(pauseText);
if (!program || !(clicks > 1) || !['goal', 'image'].includes(kind) || !['front', 'behind', 'own'].includes(place)) {
  console.error('usage: node latency.mjs <program> [clicks > 1] [pause ms] [goal|image] [front|behind|own]');
  process.exit(2);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const percentile = (values, p) => values[Math.min(values.length - 1, Math.floor(values.length * p))];

const app = await startProgram(program);
const { page, context, backEnd } = app;
const own = place === 'own'
  ? await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--headless', '--no-sandbox', '--disable-gpu'] })
  : null;
const emit = (event, payload) => page.evaluate(([event, payload]) => window.__VORTIQ__.emit(event, payload), [event, payload]);
const framesPerSecond = (p) => p.evaluate(() => new Promise((resolve) => {
  let frames = 0;
  const end = performance.now() + 1000;
  const tick = () => {
    if (performance.now() >= end) return resolve(frames);
    frames += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  setTimeout(() => resolve(frames), 1500);  // a page that draws nothing still answers
}));
let code = 0;
try {
  const screen = await backEnd('s::widgets::screen::get', null, 'c::widgets::screen::post');
  const overlay = own ? await own.newPage() : await context.newPage();
  await overlay.addInitScript(() => {
    window.__executes = [];
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          if (typeof e.data === 'string' && e.data.includes('"execute"')) window.__executes.push(Date.now());
        });
      }
    };
  });
  await overlay.goto(`http://127.0.0.1:8102/widgets/index.html?screen=${screen}`);
  await overlay.waitForFunction(() => document.body.dataset.connected === 'true', null, { timeout: 30000 });

  const widget = await backEnd('widgets::widget::post', [kind, null], 'widget::created');
  const event = kind === 'goal' ? { operation: 'add', points: 1 } : { executionMode: 'show_and_hide', duration: 1 };
  await emit('actions::create::post', { i: { t: 'Widget', c: { event, target: widget } } });
  const actions = await backEnd('s::actions::action-list::get', null, 'c::actions::action-list::post');
  const triggers = await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'gift', gift: 5655, amount: 1 },
    'triggers::trigger-list::post');
  const triggerId = triggers.at(-1);
  const trigger = await backEnd('s::triggers::trigger::get', triggerId, `c::triggers::trigger::${triggerId}::post`);
  await backEnd('triggers::trigger::post', { ...trigger, target: [actions.at(-1)], active: true },
    `c::triggers::trigger::${triggerId}::post`);

  await page.evaluate(() => {
    window.__clicks = [];
    document.addEventListener('click', (e) => {
      if (e.target instanceof Element && e.target.closest('button')?.textContent === 'Simulate') window.__clicks.push(Date.now());
    }, true);
  });
  if (place === 'front') await page.bringToFront();
  console.log(`the window's page draws ${await framesPerSecond(page)} frames/s; the overlay page ${await framesPerSecond(overlay)}`);
  await page.keyboard.press('Control+g');
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Simulate Event').waitFor();
  await dialog.getByRole('button', { name: 'gift' }).click();
  const button = dialog.getByRole('button', { name: 'Simulate', exact: true });

  const fromDriver = [];
  const fromEvent = [];
  for (let n = 0; n < clicks; n += 1) {
    const asked = Date.now();
    await button.click();
    await overlay.waitForFunction((n) => window.__executes.length > n, n, { timeout: 30000, polling: 20 });
    const [clicked, received] = await Promise.all([
      page.evaluate((n) => window.__clicks[n], n),
      overlay.evaluate((n) => window.__executes[n], n),
    ]);
    fromDriver.push(received - asked);
    fromEvent.push(received - clicked);
    console.log(`click ${n + 1}: ${received - asked} ms from the driver's click, ${received - clicked} ms from the click event`);
    await sleep(pause);
  }
  const summary = (values) => {
    const later = values.slice(1).sort((a, b) => a - b);
    return `first ${values[0]} ms, later p50 ${percentile(later, 0.5)} ms, max ${later.at(-1)} ms`;
  };
  console.log(`browser mode, ${kind} widget, overlay page ${place}, ${clicks} clicks, click to overlay "execute":`);
  console.log(`  from the driver's click: ${summary(fromDriver)}`);
  console.log(`  from the click event:    ${summary(fromEvent)}`);
} catch (error) {
  console.error(error && error.stack ? error.stack : error);
  code = 1;
} finally {
  await own?.close();
  await app.close();
}
process.exit(code);
