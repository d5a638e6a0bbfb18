// The pages with a large profile: the real program in browser mode, a profile of 5,000 actions (each a
// container of a keyboard step, a delay, a web-hook and a widget step), 2,000 gift triggers and 200 widgets
// written into a temporary data folder, and the main window in two engines, one after the other, each
// against a program of its own: headless Chromium (Debian's, through Playwright) and WebKitGTK, the
// engine of the program's own window (its MiniBrowser through WebKitWebDriver, on an Xvfb display,
// without accelerated compositing as the window draws its pages). The same measures in both, reported
// side by side at the end; run it on two cores as a user's machine may have them:
//   taskset -c 0,1 node bench/pages/pages.mjs <vortiq executable> [--engine chromium|webkit|both]
//       [--json file] [--screenshots prefix] [--only-live] [--editors]
//       [--cpu-profile file] [--actions-cpu-profile file] [--events-cpu-profile file] [--live-trace file]
//       [--scroll-trace prefix]
// Measured, once the shell has what it asked for at start, each click a mouse click at its control's place:
//   - the Actions, Events and Widgets pages: the tab's click to the first row in the page and to the frame
//     after it was drawn (goal 500 ms), the longest gap between frames until the page is quiet (goal
//     100 ms); the frame times with nothing to do (what the engine gives at best); then scrolling the list
//     a frame at a time: frame times (goal 95 % under 33 ms) and the web processes' CPU per frame;
//   - a row's menu and editor on the Actions page and a row's action picker on the Events page: the click
//     to it drawn (an editor with its fields), and the longest gap between frames meanwhile;
//   - on the Actions page: Save of a new action in the editor to its row drawn, and the longest gap
//     between frames meanwhile; 100 actions made through the page's channel, one after the other, as its
//     Save sends them, until the page has them all (goal under 5 s; stopped after 120 s);
//   - the Profiles tab clicked from the Events page: drawn, and the longest gap between frames;
//   - a trigger's editor (its row's menu, Edit) and a widget's editor (its row's context menu, Edit): the
//     click on Edit to the editor drawn, and the longest gap between frames meanwhile;
//   - the editors' warm-ups the window did by the end (each editor drawn once, hidden, while the window is
//     quiet): each one's drawing to the frame after it (and its longest task, in Chromium), and when it
//     began, from the shell's settling;
//   --editors: only the pages' opening, the editors and Save, without the scrolls, the 100 actions and the
//     Live page (a short run for the editors' figures);
//   - the Live page while 50 live events/s arrive for 10 s: the CPU of the page's web processes beside the
//     program's own (utime + stime; goal: the web processes' below the program's). The events come from
//     outside the main page, as the live window's do: browser mode cannot show the live site's window, so
//     they are handed in on a bridge connection of the secondary window (opened for it, and heard by no
//     page), 5 each 100 ms; the main page only hears what the program sends it. Measured after a first
//     batch and its one-off toast, so the figures are of the steady stream. Before the stream, the same
//     CPU figures for 10 s with nothing arriving.
// Chromium adds what only its DevTools give: the longest task (the page's main thread) beside each gap,
// the main thread's work per scroll frame, the Live page's script, style and layout parts and its script
// heap. --cpu-profile profiles the main page on the Live page; --actions-cpu-profile from the Actions
// tab's click to the last of the 100 actions made; --events-cpu-profile the Events tab's opening and
// scroll; --live-trace writes a trace (the timeline's categories) of the Live page's part, for the trace
// viewer; --scroll-trace one of each page's scroll, in <prefix>-actions.json, <prefix>-events.json and
// <prefix>-widgets.json; all of these in Chromium only. --screenshots writes each page as Chromium drew it,
// in <prefix>-chromium-<page>.png (WebKitWebDriver gives none without compositing).
// All on loopback; ends by itself and kills the program. Needs the npm packages of tests/e2e and bench/live
// and Debian's webkit2gtk-driver and xvfb (scripts/install-deps installs them). The program's ports are
// fixed, so one run at a time.
import { readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { launchProgram, optionOf, startProgram } from '../../tests/e2e/program.mjs';
import { chromiumDriver, webkitDriver } from './engines.mjs';
import { TRIGGERS, writeBigProfile } from './profile.mjs';
import { connectBridge } from '../live/bridge_client.mjs';

const args = process.argv.slice(2);
const program = args[0];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// In the page, before its own scripts (Chromium) or once it loaded (WebKitGTK, whose driver has no such
// hook): long tasks where the engine reports them, the frames received on the page's socket (seen as their
// data is read, so the socket may be older than this), the last pointer press, a recorder of the longest gap
// between frames, and a watch for an element's first frame drawn.
function recorders() {
  if (window.top !== window || window.__benchRecorders) return;
  window.__benchRecorders = true;
  window.__longTasks = [];
  if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push([entry.startTime, entry.duration]);
    }).observe({ type: 'longtask', buffered: true });
  }
  window.__lastFrame = performance.now();
  const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data');
  const seen = new WeakSet();
  Object.defineProperty(MessageEvent.prototype, 'data', {
    configurable: true,
    enumerable: data.enumerable,
    get() {
      const value = data.get.call(this);
      if (this.target instanceof WebSocket && !seen.has(this)) {
        seen.add(this);
        window.__lastFrame = performance.now();
        // A frame holds one message, or the array of those sent at once; counted without parsing them.
        if (window.__countEvents && typeof value === 'string') {
          const count = (name) => (window.__countEvents[name] = (window.__countEvents[name] ?? 0) + 1);
          count('(frames)');
          for (const [, kind, name] of value.matchAll(/\{"kind":"(reply|event)"(?:,"event":"([^"]*)")?/g)) count(kind === 'reply' ? 'reply' : name);
        }
      }
      return value;
    },
  });
  window.__pressedAt = NaN;
  // A press is seen as its mousedown too: WebKitGTK fires no pointerdown for a left press that follows a right
  // one (a row's context menu, then its entry), as if the right button were still held.
  const pressed = (e) => (window.__pressedAt = Math.min(e.timeStamp, performance.now()));
  addEventListener('pointerdown', pressed, true);
  addEventListener('mousedown', pressed, true);
  window.__startGaps = () => {
    const gaps = { last: performance.now(), max: 0, on: true };
    window.__gaps = gaps;
    const step = () => {
      if (!gaps.on) return;
      const now = performance.now();
      gaps.max = Math.max(gaps.max, now - gaps.last);
      gaps.last = now;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  };
  window.__stopGaps = () => {
    const gaps = window.__gaps;
    if (!gaps) return NaN;
    gaps.on = false;
    return Math.max(gaps.max, performance.now() - gaps.last);
  };
  // From the frame in which `selector` is first in the page, the next frame: the one after it was drawn.
  // "{listed}" in it stands for the id last listed (window.__lastListed), when there is one.
  window.__watchDrawn = (selector) => {
    const watched = { found: NaN, drawn: NaN };
    window.__watched = watched;
    const present = () => {
      if (!selector.includes('{listed}')) return document.querySelector(selector);
      return window.__lastListed && document.querySelector(selector.replaceAll('{listed}', window.__lastListed));
    };
    const step = () => {
      const now = performance.now();
      if (!Number.isNaN(watched.found)) {
        watched.drawn = now;
        return;
      }
      if (present()) watched.found = now;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  };
}

const quantile = (sorted, q) => (sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]);
const round = (n) => (Number.isFinite(n) ? Math.round(n) : n);

// One engine's run against a program of its own: the figures, by name.
async function runEngine(engine) {
  const results = {};
  const report = (what, value, unit = 'ms') => {
    results[what] = typeof value === 'number' ? `${round(value)}${unit === '%' ? ' %' : ` ${unit}`}` : value;
    console.log(`${engine}: ${what}: ${results[what]}`);
  };
  const prepare = (dataDir) => writeBigProfile(dataDir);
  let app;
  let d;
  let crashed = false;
  if (engine === 'chromium') {
    app = await startProgram(program, { prepare, storedCredentials: true, viewport: VIEWPORT, initScript: recorders });
    app.page.on('crash', () => (crashed = true));
    d = await chromiumDriver(app.page, join(dirname(app.dataDir), 'chromium'));
    app.programPid = () => app.pid;
  } else {
    app = await launchProgram(program, { prepare, storedCredentials: true });
    app.programPid = () => app.child.pid;
    d = await webkitDriver(app.address, VIEWPORT);
    await d.evaluate(recorders);
  }
  try {
    await measure(engine, app, d, report, () => crashed);
  } catch (error) {
    console.error(String(error && error.stack ? error.stack : error));
    results.error = String(error);
  } finally {
    await d.close();
    await app.close();
  }
  return results;
}

const VIEWPORT = { width: 1280, height: 800 };

async function measure(engine, app, d, report, crashed) {
  const chromiumOnly = engine === 'chromium';
  const editorsOnly = args.includes('--editors');
  const screenshot = async (name) => {
    const png = optionOf(args, '--screenshots') ? await d.screenshot() : null;
    if (png) writeFileSync(`${optionOf(args, '--screenshots')}-${engine}-${name}.png`, png);
  };
  const pageNow = () => d.evaluate(() => performance.now());
  const longestSince = (from) => d.evaluate((from) => Math.max(0, ...window.__longTasks.filter(([at]) => at >= from).map(([, ms]) => ms)), from);
  // Until no frame arrived on the page's socket for `quiet` ms (at most `limit` ms); how long that took.
  const settled = (quiet, limit) =>
    d.evaluate(async ([quiet, limit]) => {
      const started = performance.now();
      while (performance.now() - window.__lastFrame <= quiet && performance.now() - started < limit) await new Promise((resolve) => setTimeout(resolve, 200));
      return performance.now() - started;
    }, [quiet, limit]);
  // Until `selector` is in the page (or past `timeout` ms): whether it came.
  const present = (selector, timeout, gone = false) =>
    d.evaluate(async ([selector, timeout, gone]) => {
      const started = performance.now();
      while ((document.querySelector(selector) === null) !== gone) {
        if (performance.now() - started > timeout) return false;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return true;
    }, [selector, timeout, gone]);
  // The middle of the first element `selector` picks whose text is `text` (any, without), in the viewport.
  const middleOf = (selector, text) =>
    d.evaluate(([selector, text]) => {
      const element = [...document.querySelectorAll(selector)].find((e) => text === null || e.textContent.trim() === text);
      if (!element) return null;
      const box = element.getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    }, [selector, text ?? null]);
  const clickOn = async (selector, text, button) => {
    const at = await middleOf(selector, text);
    if (!at) throw new Error(`nothing to click at ${selector}`);
    await d.click(at.x, at.y, button);
  };
  // An editor opened from a row's menu: `opener` clicked (with `button`), then the menu's Edit, until
  // `shown` (its fields) is drawn.
  const editFromMenu = async (name, what, opener, button, shown) => {
    await clickOn(opener, undefined, button);
    if (!(await present('[role="menu"]', 60000))) throw new Error(`no menu at ${opener}`);
    await clickShows(name, what, '[role="menu"] [role="menuitem"]', shown, 'Edit');
  };
  // Each editor drawn with its fields, not only its frame and title.
  const EDITOR_FIELDS = {
    action: '[role="dialog"] [data-testid="execution-panel"]',
    trigger: '[role="dialog"] [role="tabpanel"] [data-filter-key]',
    widget: '[role="dialog"] .MuiDialogContent-root > .MuiStack-root > :nth-child(4)',
  };
  // A click at `at` that brings `shown`: ms from the press to it in the page and to its frame drawn, and the
  // longest gap between frames until the page's socket is quiet for `quiet` ms.
  const clickUntilDrawn = async (at, shown, timeout, quiet) => {
    await d.evaluate((shown) => {
      window.__startGaps();
      window.__watchDrawn(shown);
    }, shown);
    await d.click(at.x, at.y);
    const times = await d.evaluate(async (timeout) => {
      const started = performance.now();
      while (Number.isNaN(window.__watched.drawn) && performance.now() - started < timeout) await new Promise((resolve) => setTimeout(resolve, 10));
      return { found: window.__watched.found - window.__pressedAt, drawn: window.__watched.drawn - window.__pressedAt };
    }, timeout);
    await settled(quiet, timeout);
    return { ...times, gap: await d.evaluate(() => window.__stopGaps()) };
  };

  // The list box of the page shown: its element that scrolls.
  const listOf = (name) =>
    d.evaluate((name) => {
      const root = document.querySelector(`[data-page="${name}"]`);
      const box = [...root.querySelectorAll('*')].find((e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight);
      if (!box) return false;
      box.setAttribute('data-bench-list', name);
      return true;
    }, name);

  // The frame times seen for `ms`: with `name`, scrolling that page's list 300 px a frame; without, with
  // nothing to do (what the browser gives here, the floor of the scroll's).
  const frameTimes = (name, ms) =>
    d.evaluate(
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

  // The page's main thread's task time so far (s), in Chromium.
  const mainThreadSeconds = async () => {
    await d.cdp.send('Performance.enable');
    const { metrics } = await d.cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration')?.value ?? NaN;
  };

  async function openPage(tab, name, firstRow) {
    const from = await pageNow();
    const opened = await clickUntilDrawn(await middleOf(`#vertical-tab-${tab}`), `[data-page="${name}"] ${firstRow}`, 180000, 1000);
    report(`${name}: first row in the page after the tab click`, opened.found);
    report(`${name}: first row drawn after the tab click`, opened.drawn);
    report(`${name}: longest gap between frames while opening`, opened.gap);
    if (chromiumOnly) report(`${name}: longest task while opening`, await longestSince(from));
    await screenshot(name);
    if (editorsOnly) return;
    if (!(await listOf(name))) {
      report(`${name}: scrolling`, 'no list that scrolls');
      return;
    }
    const idle = (await frameTimes(null, 1000)).sort((a, b) => a - b);
    report(`${name}: idle frames under 33 ms`, (idle.filter((f) => f < 33).length / Math.max(1, idle.length)) * 100, '%');
    report(`${name}: idle frame p95`, quantile(idle, 0.95));
    const scrollFrom = await pageNow();
    const traced = chromiumOnly && optionOf(args, '--scroll-trace') ? await startedTrace(d.cdp) : null;
    const busyBefore = chromiumOnly ? await mainThreadSeconds() : NaN;
    const webBefore = d.webProcessSeconds();
    const frames = (await frameTimes(name, 3000)).sort((a, b) => a - b);
    const web = d.webProcessSeconds() - webBefore;
    const busy = chromiumOnly ? (await mainThreadSeconds()) - busyBefore : NaN;
    if (traced) writeFileSync(`${optionOf(args, '--scroll-trace')}-${name}.json`, JSON.stringify({ traceEvents: await traced() }));
    report(`${name}: scroll frames`, frames.length, 'frames');
    // Less bound to the frame clock than the share of frames: what a frame costs.
    report(`${name}: web process CPU per scroll frame`, (web * 1000) / Math.max(1, frames.length));
    if (chromiumOnly) report(`${name}: main thread's work per scroll frame`, (busy * 1000) / Math.max(1, frames.length));
    report(`${name}: scroll frames under 33 ms`, (frames.filter((f) => f < 33).length / Math.max(1, frames.length)) * 100, '%');
    report(`${name}: scroll frame p50`, quantile(frames, 0.5));
    report(`${name}: scroll frame p95`, quantile(frames, 0.95));
    report(`${name}: scroll frame max`, frames.at(-1));
    if (chromiumOnly) report(`${name}: longest task while scrolling`, await longestSince(scrollFrom));
    await d.evaluate((name) => (document.querySelector(`[data-bench-list="${name}"]`).scrollTop = 0), name);
  }

  // A click on the first row's control `control` until `shown` is drawn, and the longest gap between
  // frames meanwhile; Escape closes what it opened.
  async function clickShows(name, what, control, shown, text) {
    // The list was just scrolled back to its top: its rows there drawn first.
    await d.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await settled(500, 60000);
    const from = await pageNow();
    const opened = await clickUntilDrawn(await middleOf(control, text), shown, 60000, 500);
    report(`${name}: ${what} drawn after the click`, opened.drawn);
    report(`${name}: longest gap between frames while ${what} opens`, opened.gap);
    if (chromiumOnly) report(`${name}: longest task while ${what} opens`, await longestSince(from));
    await d.press('Escape');
    // Until its layer has faded out, which would take the next click.
    await present('.MuiModal-root', 60000, true);
    await settled(500, 60000);
  }

  // 100 actions made through the page's channel, one after the other, as its Save sends them.
  async function makeActions() {
    const listed = await d.evaluate(() => window.__lastListed);
    const madeFrom = Date.now();
    const made = await d.evaluate(async (limit) => {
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
    report('actions: the last one differs from the one listed before', (await d.evaluate(() => window.__lastListed)) !== listed ? 'yes' : 'no');
  }

  report('shell settled after start', await settled(2000, 300000));
  const settledAt = await pageNow();
  // The editors' warm-ups the page has done so far (named "warm-up: ..." in its timeline): each one's
  // drawing to the frame after, and when it began, from the shell's settling.
  const reportWarmUps = () =>
    d
      .evaluate(() =>
        performance
          .getEntriesByType('measure')
          .filter((e) => e.name.startsWith('warm-up: '))
          .map((e) => [e.name, e.startTime, e.duration, Math.max(0, ...window.__longTasks.filter(([at]) => at >= e.startTime && at < e.startTime + e.duration).map(([, ms]) => ms))]),
      )
      .then((entries) => {
        for (const [name, at, ms, longest] of entries) {
          report(`${name}: drawn in`, ms);
          if (chromiumOnly) report(`${name}: longest task`, longest);
          report(`${name}: began after the shell settled`, at - settledAt);
        }
      });

  // --only-live: straight to the Live page's figures.
  if (!args.includes('--only-live')) {
    const actionsProfile = chromiumOnly ? optionOf(args, '--actions-cpu-profile') : undefined;
    const actionsCdp = actionsProfile ? await startedProfiler(d.cdp) : null;
    await openPage(1, 'actions', '[data-action] p');
    await clickShows('actions', "a row's menu", '[data-action] button[aria-label="menu"]', '[role="menu"]');
    await clickShows('actions', "a row's editor", '[data-action] button[aria-label="edit"]', EDITOR_FIELDS.action);
    // A saved action's row: the id the back end appends, shown with its name. Add, then Save in the editor,
    // each a mouse click at its place found beforehand, so no query of the page runs from Save's click on.
    await d.evaluate(() =>
      window.__VORTIQ__.listen('c::actions::action-list::post', (e) => (window.__lastListed = e.payload.at(-1))).then(() => (window.__lastListed = null)),
    );
    await clickOn('button[aria-label="add"]');
    if (!(await present('[role="dialog"] .MuiDialogTitle-root[title="New Action"]', 60000))) throw new Error('no editor after Add');
    const saveFrom = await pageNow();
    const saved = await clickUntilDrawn(await middleOf('[role="dialog"] button', 'Save'), '[data-action="{listed}"] p', 120000, 1000);
    report("actions: saved action's row drawn after Save", saved.drawn);
    report('actions: longest gap between frames while saving', saved.gap);
    await present('[role="dialog"]', 60000, true);
    if (chromiumOnly) report('actions: longest task while saving', await longestSince(saveFrom));

    if (!editorsOnly) await makeActions();
    if (actionsCdp) writeFileSync(actionsProfile, JSON.stringify((await actionsCdp.send('Profiler.stop')).profile));

    const eventsProfile = chromiumOnly ? optionOf(args, '--events-cpu-profile') : undefined;
    const eventsCdp = eventsProfile ? await startedProfiler(d.cdp) : null;
    await openPage(2, 'events', '[data-trigger]');
    if (eventsCdp) writeFileSync(eventsProfile, JSON.stringify((await eventsCdp.send('Profiler.stop')).profile));
    if (!editorsOnly) await clickShows('events', "a row's action picker", '[data-trigger] [role="combobox"]', '[role="option"]');
    await editFromMenu('events', "a trigger's editor", '[data-trigger] button[aria-label="menu"]', undefined, EDITOR_FIELDS.trigger);
    if (!editorsOnly) {
      const profilesFrom = await pageNow();
      const profiles = await clickUntilDrawn(await middleOf('#vertical-tab-5'), '[data-page="profiles"]', 60000, 1000);
      report('profiles: tab drawn after the click from the Events page', profiles.drawn);
      report('profiles: longest gap between frames while opening', profiles.gap);
      if (chromiumOnly) report('profiles: longest task while opening', await longestSince(profilesFrom));
    }
    await openPage(3, 'widgets', '[data-widget-row]');
    await editFromMenu('widgets', "a widget's editor", '[data-widget-row]', 'right', EDITOR_FIELDS.widget);
  }
  await reportWarmUps();
  if (editorsOnly) return;

  // The Live page while live events arrive as the live site's window hands them in.
  await d.evaluate(() => window.__VORTIQ__.emit('actions::window::post'));
  const sideAddress = await app.addressOf('secondary', 10000);
  if (!sideAddress) throw new Error('the secondary window printed no address');
  const liveSide = await connectBridge(sideAddress, 'secondary');
  // `count` events from the live side, 5 each 100 ms; resolves once the program has taken them all in.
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
  await clickOn('#vertical-tab-0');
  await present('[data-page="live"]', 60000);
  // A first batch before the measure: the first runs of the profile's actions warn once, in a toast, that
  // browser mode presses no keys; the measure is of the steady stream, after the toast has gone (and the
  // tab click's ripple and indicator).
  await sendEvents(5);
  await settled(1000, 60000);
  await d.evaluate(async () => {
    for (const started = performance.now(); document.getAnimations().length > 0 && performance.now() - started < 20000;) await new Promise((resolve) => setTimeout(resolve, 100));
  });
  // The renderer main thread's task time, and the script, style and layout parts of it (seconds), in Chromium.
  const PARTS = ['TaskDuration', 'ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration'];
  const taskSeconds = async () => {
    if (!chromiumOnly) return {};
    await d.cdp.send('Performance.enable');
    const { metrics } = await d.cdp.send('Performance.getMetrics');
    return Object.fromEntries([...PARTS, 'JSHeapUsedSize'].map((name) => [name, metrics.find((m) => m.name === name)?.value ?? NaN]));
  };
  const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  const programSeconds = () => {
    const stat = readFileSync(`/proc/${app.programPid()}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / ticks;
  };
  if (chromiumOnly) {
    // What the earlier pages left to collect is collected before the measure, which is of the live stream.
    report("live: main page's script heap before a collection", (await taskSeconds()).JSHeapUsedSize / 2 ** 20, 'MiB');
    await d.cdp.send('HeapProfiler.collectGarbage');
  }
  const profile = chromiumOnly ? optionOf(args, '--cpu-profile') : undefined;
  if (profile) await d.cdp.send('Profiler.enable').then(() => d.cdp.send('Profiler.start'));
  const trace = chromiumOnly ? optionOf(args, '--live-trace') : undefined;
  const traced = trace ? await startedTrace(d.cdp) : null;
  // Nothing arriving: what the page costs while it only shows the log (goal: about nothing).
  const idleFrom = { web: d.webProcessSeconds(), program: programSeconds(), at: Date.now() };
  await sleep(10000);
  const idleSeconds = (Date.now() - idleFrom.at) / 1000;
  report('live: web process CPU while nothing arrives', ((d.webProcessSeconds() - idleFrom.web) / idleSeconds) * 1000, 'ms/s');
  report('live: program CPU meanwhile (nothing arriving)', ((programSeconds() - idleFrom.program) / idleSeconds) * 1000, 'ms/s');
  await d.evaluate(() => (window.__countEvents = {}));
  const before = { page: await taskSeconds(), web: d.webProcessSeconds(), program: programSeconds(), at: Date.now() };
  const takenBefore = liveSide.replies - liveSide.failures;
  await sendEvents(500);
  report('live: events the program took in', liveSide.replies - liveSide.failures - takenBefore, 'events');
  await settled(1000, 60000);
  const after = { page: await taskSeconds(), web: d.webProcessSeconds(), program: programSeconds(), at: Date.now() };
  if (profile) writeFileSync(profile, JSON.stringify((await d.cdp.send('Profiler.stop')).profile));
  if (traced) writeFileSync(trace, JSON.stringify({ traceEvents: await traced() }));
  const seconds = (after.at - before.at) / 1000;
  const heard = Object.entries(await d.evaluate(() => window.__countEvents)).sort((a, b) => b[1] - a[1]).slice(0, 8);
  report('live: messages the page received, most first', heard.map(([name, n]) => `${name} ${n}`).join(', '));
  report('live: web process CPU while 50 events/s arrive', ((after.web - before.web) / seconds) * 1000, 'ms/s');
  if (chromiumOnly) {
    report('live: main page CPU while 50 events/s arrive', ((after.page.TaskDuration - before.page.TaskDuration) / seconds) * 1000, 'ms/s');
    report('live: of it script, style, layout',
      PARTS.slice(1).map((name) => `${round(((after.page[name] - before.page[name]) / seconds) * 1000)}`).join(', ') + ' ms/s');
    report("live: main page's script heap after it", before.page.JSHeapUsedSize / 2 ** 20, 'MiB');
  }
  report('live: program CPU meanwhile', ((after.program - before.program) / seconds) * 1000, 'ms/s');
  report('live: events logged on the page', await d.evaluate(() => document.querySelectorAll('[data-testid="triggered-event"]').length), 'rows');
  liveSide.close();
  await screenshot('live');

  if (chromiumOnly) report('page crashed', crashed() ? 'yes' : 'no');
  report('page still answers', await Promise.race([d.evaluate(() => 'yes'), sleep(10000).then(() => 'no')]));
}

// A CPU profile of the page from now on, sampled every 200 µs; the session's Profiler.stop gives it.
async function startedProfiler(cdp) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  return cdp;
}

// The timeline's categories traced from now on, for the trace viewer; the function returned ends the trace
// and gives its events.
const TRACED = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'toplevel'];
async function startedTrace(cdp) {
  const events = [];
  const collect = ({ value }) => events.push(...value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: TRACED } });
  return async () => {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await complete;
    cdp.off('Tracing.dataCollected', collect);
    return events;
  };
}

const ENGINES = { both: ['chromium', 'webkit'], chromium: ['chromium'], webkit: ['webkit'] };
const engines = ENGINES[optionOf(args, '--engine') ?? 'both'];
if (!engines) throw new Error('--engine is chromium, webkit or both');
const all = {};
for (const engine of engines) all[engine] = await runEngine(engine);

// Side by side, each figure with what every engine gave.
const names = [...new Set(engines.flatMap((engine) => Object.keys(all[engine])))];
const width = Math.max(...names.map((name) => name.length));
console.log(`\n${'figure'.padEnd(width)} | ${engines.map((e) => (e === 'webkit' ? 'WebKitGTK' : 'Chromium').padEnd(14)).join(' | ')}`);
for (const name of names) console.log(`${name.padEnd(width)} | ${engines.map((e) => String(all[e][name] ?? '-').padEnd(14)).join(' | ')}`);
const json = optionOf(args, '--json');
if (json) writeFileSync(json, JSON.stringify(all, null, 2));
