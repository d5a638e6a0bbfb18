// The pages with a large profile: the real program in browser mode, a profile of 5,000 actions (each a
// container of a keyboard step, a delay, a web-hook and a widget step), 2,000 gift triggers and 200 widgets
// written into a temporary data folder, and the main window in headless Chromium (Debian's), as a user
// with a big set-up sees it. Measured, once the shell has what it asked for at start:
//   - the Actions and Events pages: the tab's click to the first row shown (goal 500 ms), the longest task
//     while the page opens (goal 100 ms); the frame times with nothing to do (what this browser gives at
//     best); then scrolling the list a frame at a time: frame times (goal 95 % under 33 ms), the page's
//     main-thread work per frame and the longest task;
//   - a row's menu and editor on the Actions page and a row's action picker on the Events page: the click
//     to it shown, and the longest task meanwhile;
//   - on the Actions page: Save of a new action in the editor to its row shown (goal 200 ms) and the
//     longest task meanwhile; 100 actions made through the page's channel, one after the other, as its Save
//     sends them, until the page has them all (goal under 5 s; stopped after 120 s);
//   - the Profiles tab clicked from the Events page: shown, and no crash of the page;
//   - the Widgets page, as the Actions and Events pages (200 widgets);
//   - the Live page while 50 live events/s arrive for 10 s: the CPU the main page's renderer spends (its
//     main thread's task time) beside the program's own (utime + stime). The events come from outside the
//     main page, as the live window's do: browser mode cannot show the live site's window, so they are
//     handed in on a bridge connection of the secondary window (opened for it, and heard by no page),
//     5 each 100 ms; the main page only hears what the program sends it. Measured after a first batch and
//     its one-off toast, so the figures are of the steady stream.
//   node bench/pages/pages.mjs <vortiq executable> [--json file] [--cpu-profile file] [--only-live]
//                              [--actions-cpu-profile file] [--events-cpu-profile file] [--live-trace file]
//                              [--scroll-trace prefix]
// --cpu-profile profiles the main page on the Live page; --actions-cpu-profile from the Actions tab's
// click to the last of the 100 actions made; --events-cpu-profile from the Events tab's click to the end
// of its scroll; --live-trace writes a Chromium trace (the timeline's categories) of the Live page's part,
// for the trace viewer; --scroll-trace one of each page's scroll, in <prefix>-actions.json,
// <prefix>-events.json and <prefix>-widgets.json.
// All on loopback; ends by itself and kills the program. Needs the npm packages of tests/e2e and bench/live
// (scripts/install-deps installs both). The program's ports are fixed, so one run at a time.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { optionOf, startProgram } from '../../tests/e2e/program.mjs';
import { connectBridge } from '../live/bridge_client.mjs';

const args = process.argv.slice(2);
const program = args[0];
const ACTIONS = 5000;
const TRIGGERS = 2000;
const WIDGETS = 200;
const TYPES = ['best_gift', 'game_overlay', 'goal', 'image', 'table', 'table2', 'text', 'timer', 'video', 'x1'];
const hex = (i, width) => i.toString(16).padStart(width, '0');
const uuid = (kind, i) => `${kind}${hex(i, 7)}-0000-4000-8000-${hex(i, 12)}`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Compact, with only the members that must be given, as the profile benchmark writes it; the program reads
// it from the profiles folder at start.
function bigProfile() {
  const actions = Array.from({ length: ACTIONS }, (_, i) => ({
    id: uuid('a', i),
    name: `action ${i}`,
    icon: null,
    instruction: {
      e: { repeat_count: 1, combo: { t: 'MaxCombo', c: 3 } },
      i: {
        t: 'Container',
        c: {
          execution_method: { t: 'Sequence' },
          instructions: [
            { e: { repeat_count: 2 }, i: { t: 'Keyboard', c: { keys: ['KeyA', 'ShiftLeft'], duration: 0.1 } } },
            { e: { repeat_count: 1 }, i: { t: 'Delay', c: 0.5 } },
            { e: { repeat_count: 1 }, i: { t: 'Webhook', c: { url: `http://127.0.0.1:9/hook?action=${i}` } } },
            { e: { repeat_count: 1 }, i: { t: 'Widget', c: { event: { t: 'Add', c: 1 }, target: uuid('c', i % WIDGETS) } } },
          ],
        },
      },
    },
  }));
  const events = Array.from({ length: TRIGGERS }, (_, i) => ({
    id: uuid('b', i),
    active: true,
    target: [uuid('a', i % ACTIONS)],
    filter: { type: 'tiktok', sub_type: 'gift', gift: 5000 + i, amount: { min: 1, max: 100 }, cooldown: 5 },
  }));
  const widgets = Array.from({ length: WIDGETS }, (_, i) => ({ type: TYPES[i % 10], name: `widget ${i}`, id: uuid('c', i), screen: i % 7 }));
  return { name: 'Big', description: 'bench', id: uuid('e', 1), version: '2.1.0', actions, events, widgets };
}

// In the page before its own scripts: long tasks, frames received on the bridge's socket, and a frame clock.
function recorders() {
  if (window.top !== window) return;
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.__lastFrame = performance.now();
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (e) => {
        window.__lastFrame = performance.now();
        // A frame holds one message, or the array of those sent at once; counted without parsing them.
        if (window.__countEvents && typeof e.data === 'string') {
          const count = (name) => (window.__countEvents[name] = (window.__countEvents[name] ?? 0) + 1);
          count('(frames)');
          for (const [, kind, name] of e.data.matchAll(/\{"kind":"(reply|event)"(?:,"event":"([^"]*)")?/g)) count(kind === 'reply' ? 'reply' : name);
        }
      });
    }
  };
}

const quantile = (sorted, q) => (sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]);
const round = (n) => (Number.isFinite(n) ? Math.round(n) : n);

const app = await startProgram(program, {
  prepare: (dataDir) => {
    const folder = join(dataDir, 'profiles', uuid('e', 1));
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'config.json'), JSON.stringify(bigProfile()));
  },
  storedCredentials: true,
  viewport: { width: 1280, height: 800 },
  initScript: recorders,
});
const { page } = app;
const results = {};
let crashed = false;
page.on('crash', () => (crashed = true));
const pageNow = () => page.evaluate(() => performance.now());
const longestSince = (from) => page.evaluate((from) => Math.max(0, ...window.__longTasks.filter(([at]) => at >= from).map(([, d]) => d)), from);
// Until no frame arrived on the page's socket for `quiet` ms (at most `limit` ms); how long that took.
async function settled(quiet, limit) {
  const started = Date.now();
  await page.waitForFunction((quiet) => performance.now() - window.__lastFrame > quiet, quiet, { timeout: limit, polling: 200 }).catch(() => {});
  return Date.now() - started;
}
const report = (what, value, unit = 'ms') => {
  results[what] = value;
  console.log(`${what}: ${typeof value === 'number' ? round(value) : value}${typeof value === 'number' ? ` ${unit}` : ''}`);
};

// The list box of the page shown: its element that scrolls.
const listOf = (name) =>
  page.evaluate((name) => {
    const root = document.querySelector(`[data-page="${name}"]`);
    const box = [...root.querySelectorAll('*')].find((e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight);
    if (!box) return false;
    box.setAttribute('data-bench-list', name);
    return true;
  }, name);

// The frame times seen for `ms`: with `name`, scrolling that page's list 300 px a frame; without, with
// nothing to do (what the browser gives here, the floor of the scroll's).
const frameTimes = (name, ms) =>
  page.evaluate(
    ([name, ms]) =>
      new Promise((resolve) => {
        const box = name === null ? null : document.querySelector(`[data-bench-list="${name}"]`);
        const frames = [];
        const start = performance.now();
        let last = start;
        const step = (now) => {
          frames.push(now - last);
          last = now;
          if (box) box.scrollTop = box.scrollTop + box.clientHeight >= box.scrollHeight - 1 ? 0 : box.scrollTop + 300;
          if (now - start < ms) requestAnimationFrame(step);
          else resolve(frames.slice(1));
        };
        requestAnimationFrame(step);
      }),
    [name, ms],
  );

// Once `selector` is in the page: ms since `from` (NaN past `timeout`). Through a locator, which keeps no
// handle: a handle holds its element, and the rows of the pages left, for the rest of the run.
const shownAfter = (selector, from, timeout) =>
  page.locator(selector).first().waitFor({ timeout }).then(() => Date.now() - from, () => NaN);

async function openPage(tab, name, firstRow) {
  const from = await pageNow();
  const clicked = Date.now();
  await page.locator(`#vertical-tab-${tab}`).click();
  const shown = await shownAfter(`[data-page="${name}"] ${firstRow}`, clicked, 180000);
  report(`${name}: first row after the tab click`, shown);
  const rest = await settled(1000, 180000);
  report(`${name}: page settled after the first row`, rest);
  report(`${name}: longest task while opening`, await longestSince(from));
  if (!(await listOf(name))) {
    report(`${name}: scrolling`, 'no list that scrolls');
    return;
  }
  const idle = (await frameTimes(null, 1000)).sort((a, b) => a - b);
  report(`${name}: idle frames under 33 ms`, (idle.filter((f) => f < 33).length / Math.max(1, idle.length)) * 100, '%');
  report(`${name}: idle frame p95`, quantile(idle, 0.95));
  const scrollFrom = await pageNow();
  const traced = optionOf(args, '--scroll-trace') ? await startedTrace() : null;
  const busyBefore = await mainThreadSeconds();
  const frames = (await frameTimes(name, 3000)).sort((a, b) => a - b);
  const busy = (await mainThreadSeconds()) - busyBefore;
  if (traced) writeFileSync(`${optionOf(args, '--scroll-trace')}-${name}.json`, JSON.stringify({ traceEvents: await traced() }));
  report(`${name}: scroll frames`, frames.length, 'frames');
  // Less bound to the frame clock than the share of frames: what a frame costs the page's main thread.
  report(`${name}: main thread's work per scroll frame`, (busy * 1000) / Math.max(1, frames.length));
  report(`${name}: scroll frames under 33 ms`, (frames.filter((f) => f < 33).length / Math.max(1, frames.length)) * 100, '%');
  report(`${name}: scroll frame p95`, quantile(frames, 0.95));
  report(`${name}: scroll frame max`, frames.at(-1));
  report(`${name}: longest task while scrolling`, await longestSince(scrollFrom));
  await page.evaluate((name) => (document.querySelector(`[data-bench-list="${name}"]`).scrollTop = 0), name);
}

// The page's main thread's task time so far (s).
let metricsSession = null;
async function mainThreadSeconds() {
  if (!metricsSession) {
    metricsSession = await page.context().newCDPSession(page);
    await metricsSession.send('Performance.enable');
  }
  const { metrics } = await metricsSession.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration')?.value ?? NaN;
}

// A CPU profile of the page from now on, sampled every 200 µs; the session's Profiler.stop gives it.
async function startedProfiler() {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  return cdp;
}

// The timeline's categories traced from now on, for the trace viewer; the function returned ends the trace
// and gives its events.
const TRACED = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'toplevel'];
async function startedTrace() {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: TRACED } });
  return async () => {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await complete;
    await cdp.detach();
    return events;
  };
}

// Add, then Save in the editor, as a mouse click at the button's place found beforehand: no query of the
// page runs from the click on (a query by role walks the whole page, in the page's own thread, each time
// it is polled). Resolves once clicked; `closed` once the editor is gone. The new id arrives on the list
// the page hears.
async function saveNewAction() {
  await page.getByRole('button', { name: 'add', exact: true }).click();
  const editor = page.getByRole('dialog');
  await editor.getByText('Edit Action (New Action)').waitFor({ timeout: 60000 });
  const button = await editor.getByRole('button', { name: 'Save' }).boundingBox();
  const from = await pageNow();
  const saved = Date.now();
  await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
  return { from, saved, closed: () => page.locator('[role="dialog"]').waitFor({ state: 'detached', timeout: 60000 }) };
}

// A click on the first row's control `control` (a mouse click at its place, found beforehand) until
// `shown` is in the page: ms, and the longest task meanwhile; Escape closes what it opened.
async function clickShows(name, what, control, shown) {
  // The list was just scrolled back to its top: its rows there drawn first.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await settled(500, 60000);
  const box = await page.locator(control).first().boundingBox();
  const from = await pageNow();
  const clicked = Date.now();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  report(`${name}: ${what} shown after the click`, await shownAfter(shown, clicked, 60000));
  await settled(500, 60000);
  report(`${name}: longest task while ${what} opens`, await longestSince(from));
  await page.keyboard.press('Escape');
  // Until its layer has faded out, which would take the next click.
  await page.waitForFunction(() => document.querySelector('.MuiModal-root') === null, null, { timeout: 60000 }).catch(() => {});
  await settled(500, 60000);
}

try {
  report('shell settled after start', await settled(2000, 300000));

  // --only-live: straight to the Live page's figures.
  if (!args.includes('--only-live')) {
    const actionsProfile = optionOf(args, '--actions-cpu-profile');
    const actionsCdp = actionsProfile ? await startedProfiler() : null;
    await openPage(1, 'actions', '[data-action] p');
    await clickShows('actions', "a row's menu", '[data-action] button[aria-label="menu"]', '[role="menu"]');
    await clickShows('actions', "a row's editor", '[data-action] button[aria-label="edit"]', '[role="dialog"] .MuiDialogTitle-root');
    // A saved action's row: the id the back end appends, shown with its name.
    await page.evaluate(() =>
      window.__VORTIQ__.listen('c::actions::action-list::post', (e) => (window.__lastListed = e.payload.at(-1))).then(() => (window.__lastListed = null)),
    );
    const { from, saved, closed } = await saveNewAction();
    const rowShown = await page
      .waitForFunction(() => window.__lastListed && document.querySelector(`[data-action="${window.__lastListed}"] p`), null, { timeout: 120000, polling: 'raf' })
      .then(() => Date.now() - saved, () => NaN);
    report('actions: saved action\'s row shown after Save', rowShown);
    await closed();
    await settled(1000, 120000);
    report('actions: longest task while saving', await longestSince(from));

    const listed = await page.evaluate(() => window.__lastListed);
    const madeFrom = Date.now();
    const made = await page.evaluate(async (limit) => {
      const started = performance.now();
      let made = 0;
      for (; made < 100 && performance.now() - started < limit; made += 1) {
        await new Promise((resolve) => {
          let stop = null;
          window.__VORTIQ__.listen('c::actions::action-list::post', () => {
            if (stop) stop();
            resolve();
          }).then((unlisten) => {
            stop = unlisten;
            return window.__VORTIQ__.emit('actions::create::post', { i: { t: 'Delay', c: 1 }, e: { repeat_count: 1 } });
          });
        });
      }
      return made;
    }, 120000);
    await settled(500, 120000);
    report('actions: actions made through the page', made, 'actions');
    report('actions: time to make them, until the page is quiet', Date.now() - madeFrom - 500);
    report('actions: the last one differs from the one listed before', (await page.evaluate(() => window.__lastListed)) !== listed ? 'yes' : 'no');
    if (actionsCdp) writeFileSync(actionsProfile, JSON.stringify((await actionsCdp.send('Profiler.stop')).profile));

    const eventsProfile = optionOf(args, '--events-cpu-profile');
    const eventsCdp = eventsProfile ? await startedProfiler() : null;
    await openPage(2, 'events', '[data-trigger]');
    if (eventsCdp) writeFileSync(eventsProfile, JSON.stringify((await eventsCdp.send('Profiler.stop')).profile));
    await clickShows('events', "a row's action picker", '[data-trigger] [role="combobox"]', '[role="option"]');
    const profilesFrom = await pageNow();
    const profilesClicked = Date.now();
    await page.locator('#vertical-tab-5').click();
    const profilesShown = await shownAfter('[data-page="profiles"]', profilesClicked, 60000);
    report('profiles: tab shown after the click from the Events page', profilesShown);
    await settled(1000, 60000);
    report('profiles: longest task while opening', await longestSince(profilesFrom));
    await openPage(3, 'widgets', '[data-widget-row]');
  }

  // The Live page while live events arrive as the live site's window hands them in.
  await page.evaluate(() => window.__VORTIQ__.emit('actions::window::post'));
  const sideAddress = await app.addressOf('secondary', 10000);
  if (!sideAddress) throw new Error('the secondary window printed no address');
  const liveSide = await connectBridge(sideAddress, 'secondary');
  // `count` events from the live side, 5 each 100 ms, the first numbered `from`; resolves once the program
  // has taken them all in.
  let sent = 0;
  const sendEvents = async (count) => {
    const started = Date.now();
    for (let n = 0; n < count; await sleep(Math.max(0, started + (n / 5) * 100 - Date.now()))) {
      for (let k = 0; k < 5 && n < count; k += 1, n += 1, sent += 1) {
        const payload = { giftId: 5000 + (sent % TRIGGERS), userId: `fan${sent}`, uniqueId: `fan${sent}`, repeatCount: 1, diamondCount: 1, repeatEnd: true };
        liveSide.emitNow('tiktok::event', [{ sub_type: 'gift', payload }]);
      }
    }
    for (const waited = Date.now(); liveSide.replies < sent && Date.now() - waited < 60000;) await sleep(50);
  };
  // Until the page runs no animation: the tab click's ripple and indicator, a toast (shown 5 s).
  const stillAnimated = () => page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: 20000, polling: 100 }).catch(() => {});
  await page.locator('#vertical-tab-0').click();
  await shownAfter('[data-page="live"]', Date.now(), 60000);
  // A first batch before the measure: the first runs of the profile's actions warn once, in a toast, that
  // browser mode presses no keys; the measure is of the steady stream, after the toast has gone.
  await sendEvents(5);
  await settled(1000, 60000);
  await stillAnimated();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // The renderer main thread's task time, and the script, style and layout parts of it (seconds).
  const PARTS = ['TaskDuration', 'ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration'];
  const taskSeconds = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries([...PARTS, 'JSHeapUsedSize'].map((name) => [name, metrics.find((m) => m.name === name)?.value ?? NaN]));
  };
  const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  const programSeconds = () => {
    const stat = readFileSync(`/proc/${app.pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / ticks;
  };
  // What the earlier pages left to collect is collected before the measure, which is of the live stream.
  report('live: main page\'s script heap before a collection', (await taskSeconds()).JSHeapUsedSize / 2 ** 20, 'MiB');
  await cdp.send('HeapProfiler.collectGarbage');
  const profile = optionOf(args, '--cpu-profile');
  if (profile) await cdp.send('Profiler.enable').then(() => cdp.send('Profiler.start'));
  const trace = optionOf(args, '--live-trace');
  const traced = trace ? await startedTrace() : null;
  await page.evaluate(() => (window.__countEvents = {}));
  const before = { page: await taskSeconds(), program: programSeconds(), at: Date.now() };
  const takenBefore = liveSide.replies - liveSide.failures;
  await sendEvents(500);
  report('live: events the program took in', liveSide.replies - liveSide.failures - takenBefore, 'events');
  await settled(1000, 60000);
  const after = { page: await taskSeconds(), program: programSeconds(), at: Date.now() };
  if (profile) writeFileSync(profile, JSON.stringify((await cdp.send('Profiler.stop')).profile));
  if (traced) writeFileSync(trace, JSON.stringify({ traceEvents: await traced() }));
  const seconds = (after.at - before.at) / 1000;
  const heard = Object.entries(await page.evaluate(() => window.__countEvents)).sort((a, b) => b[1] - a[1]).slice(0, 8);
  report('live: messages the page received, most first', heard.map(([name, n]) => `${name} ${n}`).join(', '));
  report('live: main page CPU while 50 events/s arrive', ((after.page.TaskDuration - before.page.TaskDuration) / seconds) * 1000, 'ms/s');
  report('live: of it script, style, layout',
    PARTS.slice(1).map((name) => `${round(((after.page[name] - before.page[name]) / seconds) * 1000)}`).join(', ') + ' ms/s');
  report('live: main page\'s script heap after it', before.page.JSHeapUsedSize / 2 ** 20, 'MiB');
  report('live: program CPU meanwhile', ((after.program - before.program) / seconds) * 1000, 'ms/s');
  report('live: events logged on the page', await page.locator('[data-testid="triggered-event"]').count(), 'rows');
  liveSide.close();

  report('page crashed', crashed ? 'yes' : 'no');
  report('page still answers', await Promise.race([page.evaluate(() => 'yes'), sleep(10000).then(() => 'no')]));
} catch (error) {
  console.error(String(error && error.stack ? error.stack : error));
  results.error = String(error);
} finally {
  await app.close();
}
const json = optionOf(args, '--json');
if (json) writeFileSync(json, JSON.stringify(results, null, 2));
