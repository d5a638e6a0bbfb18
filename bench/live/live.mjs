// The live path, end to end: the real program in browser mode, a profile in the data folder as the program
// stores it, live events handed in as the live-site page hands them ("plugin:event|emit" with
// "tiktok::event" and the batch as payload, on the page bridge's WebSocket) and overlay pages on
// "/widgets?screen=0" (page.mjs, each a process of its own) that stamp and acknowledge every "execute".
//
//   node bench/live/live.mjs <vortiq executable> [--profile triggers|storm] [--pages sio,bare,...]
//        [--runs run,run,...] [--json file] [--keep-output] [--no-window-listens] [--callgrind file]
//        [--strace file]
//   node bench/live/live.mjs --program A --program B ... [--rounds N] [--events N] [--interval ms] [...]
//
// Profiles (built by the program itself on a first start, then multiplied in its stored form):
//   triggers  1,000 triggers, 500 on gift ids and 500 on like users, each on an action whose one step is a
//             Widget step on one of 20 text widgets showing "${comment}"; every event has 500 candidates and
//             fires exactly one. The event's sequence number travels in its comment.
//   storm     the gift Simulate Event sends (gift 5655, a fresh user id each), one gift trigger whose action's
//             Widget step does "add 1" on a goal widget; the goal's amount gives the sequence number.
// Pages: sio (socket.io-client, WebSocket), polling (socket.io-client, polling only), bare (Engine.IO by hand).
//   Defaults: triggers sio,bare; storm sio,sio,bare.
// Runs:
//   paced:N[:ms[:tag]] N single events, one every ms (5); with tag, from the viewers tag-0.. (a run with the
//                     same tag again is from viewers the program has met)
//   rate:R:B[:s]      R events/s in batches of B for s seconds (triggers 5, storm 1)
//   Defaults: triggers paced:1000,rate:2000:10,rate:4000:10,rate:5000:10,rate:8000:10,rate:20000:10,rate:20000:50
//             storm rate:1000:1,rate:1000:50,rate:5000:1,rate:5000:10,rate:5000:50,rate:20000:50
// Per run: sent, executes expected and received per page, lost, out of order, pages closed / joined again,
// latency from the emit to the page's receipt (p50, p99, max), the program's CPU (utime+stime) and context
// switches (all its threads) per event, and the lines "holds … packets" and "send buffer full" the program
// printed. The driver's socket is the main window's and listens to what its shell listens to (unless
// --no-window-listens), so the program forwards to it what it forwards to a streamer's window.
// --callgrind file: the program runs under valgrind's callgrind, counting only during the last run (make it a
// short paced one: the program is some 50 times slower there), and the run's report adds the instructions,
// simulated cache misses and code lines per event that callgrind.mjs reads from the dump (file.1).
// --strace file: strace -c on all the program's threads during the last run; its table gains calls per event.
// --program A --program B: the builds compared in one run. Each of `rounds` rounds starts every build in
// turn (the order alternating from round to round) and sends two paced passes of `events` (2000), one
// every `interval` ms (5): first from viewers the program has not met, then the same events from the same
// viewers. Per pass: CPU per event from utime+stime and from the scheduler's own count (schedstat, finer)
// and wake-ups (voluntary switches); then the medians, each build's scheduler CPU against the first
// build's. (The kernel counts no socket calls per process: --strace on one build tells them.)
// All on loopback; ends by itself and kills the program. Needs the npm packages of bench/live and
// tests/e2e (scripts/install-deps installs both). Ports 8101/8102 are the program's own, so one run at a time.
// The Release program is build-bench/src/vortiq/app/vortiq (`make bench`), the Debug one build/src/vortiq/app/vortiq.
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { randomUUID } from 'node:crypto';
import { launchProgram, optionOf, eventually } from '../../tests/e2e/program.mjs';
import { connectBridge } from './bridge_client.mjs';
import { CALLGRIND_OPTIONS, summarise } from './callgrind.mjs';
import { startPage } from './overlay_pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const clock = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const args = process.argv.slice(2);
// Every "--program X" names one build to compare; the first argument alone names the one build to run.
const compared = args.flatMap((arg, at) => (arg === '--program' && args[at + 1] ? [args[at + 1]] : []));
const program = compared[0] ?? args[0];
const profileKind = optionOf(args, '--profile') ?? 'triggers';
const rounds = Number(optionOf(args, '--rounds') ?? 3);
if (!program || program.startsWith('--') || !['triggers', 'storm'].includes(profileKind) || !(rounds > 0)) {
  console.error('usage: node live.mjs <vortiq executable> [--profile triggers|storm] [--pages sio,bare,polling] ' +
    '[--runs paced:N[:ms],rate:R:B[:s],...] [--json file] [--keep-output]\n' +
    '       node live.mjs --program A --program B [--rounds N] [--events N] [--interval ms] [--profile ...] [--pages ...]');
  process.exit(2);
}
const DEFAULT_RUNS = {
  triggers: 'paced:1000,rate:2000:10,rate:4000:10,rate:5000:10,rate:8000:10,rate:20000:10,rate:20000:50',
  storm: 'rate:1000:1,rate:1000:50,rate:5000:1,rate:5000:10,rate:5000:50,rate:20000:50',
};
const pageKinds = (optionOf(args, '--pages') ?? (profileKind === 'storm' ? 'sio,sio,bare' : 'sio,bare')).split(',');
const runs = (optionOf(args, '--runs') ?? DEFAULT_RUNS[profileKind]).split(',').map(parseRun);
const jsonOut = optionOf(args, '--json');
const callgrindOut = optionOf(args, '--callgrind');
const straceOut = optionOf(args, '--strace');

function parseRun(text) {
  const [mode, ...numbers] = text.split(':');
  const n = numbers.map(Number);
  if (mode === 'paced' && n[0] > 0) {
    const viewers = numbers[2] || undefined;
    return { name: text, mode, events: n[0], interval: n[1] || 5, batch: 1, viewers };
  }
  if (mode === 'rate' && n[0] > 0 && n[1] > 0) {
    const seconds = n[2] || (profileKind === 'storm' ? 1 : 5);
    return { name: text, mode, rate: n[0], batch: n[1], seconds, events: Math.round(n[0] * seconds) };
  }
  console.error(`not a run: ${text}`);
  process.exit(2);
}

// ---- the profile, in the program's stored form ----

const TEXT_WIDGETS = 20;
const GIFT_TRIGGERS = 500;
const LIKE_TRIGGERS = 500;
const STORM_GIFT = 5655;
// What the program's own main window listens to once its shell is shown (recorded from the page in
// Chromium): the program then forwards what a streamer's window gets, "event_triggered" for every firing.
const WINDOW_LISTENS = ['c::authservice::userinfo::post', 'c::actions::action-list::post', 'c::profiles::current::post',
  'tiktok::available-gifts', 'tiktok::download-icon', 'notification::notify', 'event_triggered',
  'c::config::value::connect_live_uniqueid::post', 'c::config::value::livepix_widget_url::post',
  'c::tiktok::connected::post', 'c::livepix::connected::post', 'c::config::value::first_connect_live_warning::post'];

// The program makes one widget, action and trigger of each kind needed through its own commands and saves
// them; what it saved is the template the benchmark's profile is made of.
async function programTemplates() {
  const app = await launchProgram(program, { storedCredentials: true, echoErrors: false });
  try {
    const bridge = await connectBridge(app.address);
    const type = profileKind === 'storm' ? 'goal' : 'text';
    const widget = await bridge.ask('widgets::widget::post', [type, null], 'widget::created');
    const event = profileKind === 'storm' ? { operation: 'add', points: 1 } : { text: '${comment}', executionMode: 'show_and_hide', duration: 1 };
    // The create answers with the list that holds the new action. A separate list request could be
    // handled before the create (events carry no order) and give a list without it.
    const actions = await bridge.ask('actions::create::post', { i: { t: 'Widget', c: { event, target: widget } } },
      'c::actions::action-list::post');
    const filter = profileKind === 'storm'
      ? { type: 'tiktok', sub_type: 'gift', gift: STORM_GIFT }
      : { type: 'tiktok', sub_type: 'gift', gift: 1000 };
    const triggers = await bridge.ask('triggers::create::post', filter, 'triggers::trigger-list::post');
    const triggerId = triggers.at(-1);
    const trigger = await bridge.ask('s::triggers::trigger::get', triggerId, `c::triggers::trigger::${triggerId}::post`);
    await bridge.ask('triggers::trigger::post', { ...trigger, target: [actions.at(-1)], active: true },
      `c::triggers::trigger::${triggerId}::post`);
    bridge.close();
    const profiles = join(app.dataDir, 'profiles');
    // Saved after the program's debounce.
    const saved = await eventually(() => {
      for (const entry of readdirSync(profiles, { withFileTypes: true })) {
        if (!entry.isDirectory()) continue;
        const path = join(profiles, entry.name, 'config.json');
        let text;
        try {
          text = readFileSync(path, 'utf8');
        } catch {
          continue;
        }
        if (!text.includes(triggerId)) continue;
        try {
          return { folder: entry.name, text, config: JSON.parse(text) };
        } catch {
          return null;
        }
      }
      return null;
    }, 30000);
    if (!saved) throw new Error('the program did not save the template profile within 30 s');
    return { ...saved, widget, action: actions.at(-1), trigger: triggerId };
  } finally {
    await app.close();
  }
}

// The printed form of a JSON value as the program stores it: keys sorted, two-space indent, and the members
// the program holds as floating-point numbers (`floatKeys`, found in a file it wrote) with a decimal point.
function storedText(value, floatKeys) {
  const sorted = (v) => {
    if (Array.isArray(v)) return v.map(sorted);
    if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])]));
    return v;
  };
  return JSON.stringify(sorted(value), null, 2).replace(/^(\s*"([^"\\]+)": )(-?\d+)(,?)$/gm,
    (line, head, key, number, comma) => (floatKeys.has(key) ? `${head}${number}.0${comma}` : line));
}

function floatKeysOf(text) {
  return new Set([...text.matchAll(/"([^"\\]+)": -?\d+\.\d+/g)].map((m) => m[1]));
}

// Replaces every occurrence of the ids in `renames` (string values and keys) by their new ids.
function renamed(value, renames) {
  if (typeof value === 'string') return renames.get(value) ?? value;
  if (Array.isArray(value)) return value.map((v) => renamed(v, renames));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [renames.get(k) ?? k, renamed(v, renames)]));
  }
  return value;
}

// The list of `config` (an array of records with an "id") that holds the record `id`.
function listHolding(config, id) {
  for (const [key, list] of Object.entries(config)) {
    if (Array.isArray(list) && list.some((e) => e?.id === id)) return { key, list };
  }
  throw new Error(`the stored profile holds no list with ${id}`);
}

function benchProfile(template) {
  const config = structuredClone(template.config);
  const widgets = listHolding(config, template.widget);
  const actions = listHolding(config, template.action);
  const triggers = listHolding(config, template.trigger);
  const recordOf = (holder, id) => holder.list.find((e) => e.id === id);
  const [widgetOf, actionOf, triggerOf] =
    [[widgets, template.widget], [actions, template.action], [triggers, template.trigger]].map(([h, id]) => recordOf(h, id));

  const widgetIds = profileKind === 'storm' ? [template.widget] : Array.from({ length: TEXT_WIDGETS }, () => randomUUID());
  const madeWidgets = widgetIds.map((id) => renamed(widgetOf, new Map([[template.widget, id]])));
  const filters = profileKind === 'storm'
    ? [{ sub_type: 'gift', gift: STORM_GIFT }]
    : [...Array.from({ length: GIFT_TRIGGERS }, (_, k) => ({ sub_type: 'gift', gift: 1000 + k })),
      ...Array.from({ length: LIKE_TRIGGERS }, (_, k) => ({ sub_type: 'like', users: [`fan${k}`] }))];
  const madeActions = [];
  const madeTriggers = [];
  filters.forEach((f, n) => {
    const actionId = profileKind === 'storm' ? template.action : randomUUID();
    const triggerId = profileKind === 'storm' ? template.trigger : randomUUID();
    madeActions.push(renamed(actionOf, new Map([[template.action, actionId], [template.widget, widgetIds[n % widgetIds.length]]])));
    const trigger = renamed(triggerOf, new Map([[template.trigger, triggerId], [template.action, actionId]]));
    const { gift, users, ...filter } = trigger.filter;
    trigger.filter = { ...filter, ...f };
    madeTriggers.push(trigger);
  });
  const others = (holder, id) => holder.list.filter((e) => e.id !== id);
  config[widgets.key] = [...others(widgets, template.widget), ...madeWidgets];
  config[actions.key] = [...others(actions, template.action), ...madeActions];
  config[triggers.key] = [...others(triggers, template.trigger), ...madeTriggers];
  return { config, triggers: madeTriggers.length, actions: madeActions.length, widgets: madeWidgets.length };
}

// ---- the program's cost, from /proc ----

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;  // utime, stime
}

function contextSwitches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let status;
    try {
      status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    } catch {
      continue;  // a thread that ended meanwhile
    }
    for (const match of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) total += Number(match[1]);
  }
  return total;
}

// CPU time in ns of all the program's threads (the scheduler's own count, finer than the clock ticks).
function runNanoseconds(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return total;
}

function voluntarySwitches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      total += Number(/^voluntary_ctxt_switches:\s+(\d+)$/m.exec(readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8'))[1]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return total;
}

function costs(pid) {
  return { cpu: cpuSeconds(pid), ns: runNanoseconds(pid), switches: contextSwitches(pid), wakeups: voluntarySwitches(pid) };
}

// strace -c on every thread of the program, from when it has attached to all of them until `stop`.
async function traceCalls(pid, file) {
  // With -f, the process's id attaches every thread it has ("Process N attached with M threads").
  const child = spawn('strace', ['-c', '-f', '-o', file, '-p', String(pid)], { stdio: ['ignore', 'ignore', 'pipe'] });
  await new Promise((resolve, reject) => {
    createInterface({ input: child.stderr }).on('line', (line) => {
      if (/attached/.test(line)) resolve();
    });
    child.once('exit', () => reject(new Error('strace ended before it attached (is it installed, may it trace?)')));
  });
  return {
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.kill('SIGINT');
    }),
  };
}

// strace's table with the calls per event beside each system call.
function callsPerEvent(file, events) {
  const rows = readFileSync(file, 'utf8').split('\n');
  return rows.map((row) => {
    const cells = row.trim().split(/\s+/);
    const calls = Number(cells[3]);
    const named = cells.length >= 5 && Number.isFinite(calls) && /^[a-z_0-9]+$/.test(cells.at(-1));
    return named ? `${row}   ${(calls / events).toFixed(2)}/event` : row;
  }).join('\n');
}

// ---- the events ----

// One event of sequence number `seq`, as the live-site page hands it in. `viewer`, when given, is the
// sender's user id (the like triggers read the unique id, which stays `fan<k>`); else the viewers are the
// 500 fans (triggers) or a fresh one each time (storm).
function liveEvent(seq, viewer) {
  if (profileKind === 'storm') {
    return { sub_type: 'gift', payload: { giftId: STORM_GIFT, userId: viewer ?? randomUUID(), repeatCount: 1, diamondCount: 1, repeatEnd: true } };
  }
  const k = Math.floor(seq / 2) % 500;
  const user = `fan${k}`;
  const payload = { userId: viewer ?? user, uniqueId: user, comment: String(seq), repeatCount: 1, diamondCount: 1, repeatEnd: true };
  if (seq % 2 === 0) return { sub_type: 'gift', payload: { ...payload, giftId: 1000 + k } };
  return { sub_type: 'like', payload: { ...payload, likeCount: 1 } };
}

// Sends `run`'s events from sequence number `first`; returns each event's emit time, by sequence number.
async function send(bridge, run, first) {
  const sentAt = new Float64Array(run.events);
  const batches = Math.ceil(run.events / run.batch);
  const interval = run.mode === 'paced' ? run.interval : (run.batch / run.rate) * 1000;
  const start = clock();
  let maxBuffered = 0;
  for (let b = 0; b < batches;) {
    const due = Math.min(batches, Math.floor((clock() - start) / interval) + 1);
    for (; b < due; b += 1) {
      const from = b * run.batch;
      const to = Math.min(run.events, from + run.batch);
      const batch = [];
      for (let i = from; i < to; i += 1) batch.push(liveEvent(first + i, run.viewers && `${run.viewers}-${i}`));
      const at = clock();
      bridge.emitNow('tiktok::event', batch);
      for (let i = from; i < to; i += 1) sentAt[i] = at;
    }
    maxBuffered = Math.max(maxBuffered, bridge.socket.bufferedAmount);
    if (b >= batches) break;
    const wait = start + b * interval - clock();
    if (wait >= 1) await sleep(Math.floor(wait));
    else await new Promise((resolve) => setImmediate(resolve));
  }
  return { sentAt, seconds: (clock() - start) / 1000, maxBuffered };
}

// Waits until every page has `expected` executes, or none came for `idle` ms (`first` ms while none came
// at all: a program far behind may start delivering long after the last emit).
async function drained(pages, expected, idle = 3000, first = 30000, limit = 180000) {
  const until = Date.now() + limit;
  const start = pages.map((p) => p.count).join();
  let last = start;
  let still = Date.now();
  while (Date.now() < until) {
    if (pages.every((p) => p.count >= expected)) return true;
    await sleep(50);
    const now = pages.map((p) => p.count).join();
    if (now !== last) {
      last = now;
      still = Date.now();
    } else if (Date.now() - still > (now === start ? first : idle)) {
      return false;
    }
  }
  return false;
}

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN);

// What one page got: executes of this run's events, lost, out of order, latencies.
function pageFigures(report, run, first, sentAt, seqOf) {
  const seen = new Uint8Array(run.events);
  const latencies = [];
  let outOfOrder = 0;
  let duplicates = 0;
  let foreign = 0;
  let highest = -1;
  report.times.forEach((at, n) => {
    const seq = seqOf(report.values[n]);
    const i = seq - first;
    if (!Number.isInteger(i) || i < 0 || i >= run.events) {
      foreign += 1;
      return;
    }
    if (seen[i]) duplicates += 1;
    seen[i] = 1;
    if (i < highest) outOfOrder += 1;
    highest = Math.max(highest, i);
    latencies.push(at - sentAt[i]);
  });
  latencies.sort((a, b) => a - b);
  const received = seen.reduce((a, b) => a + b, 0);
  return {
    kind: report.kind,
    received,
    lost: run.events - received,
    outOfOrder,
    duplicates,
    foreign,
    closed: report.closes.length,
    closes: [...new Set(report.closes)],
    joinedAgain: report.connects,
    p50: percentile(latencies, 0.5),
    p99: percentile(latencies, 0.99),
    max: latencies.at(-1) ?? NaN,
  };
}

const ms = (v) => (Number.isNaN(v) ? '-' : v < 10 ? v.toFixed(2) : v < 100 ? v.toFixed(1) : v.toFixed(0));

function printRun(result) {
  const { run } = result;
  console.log(`\n${run.name}: ${result.sent} events in ${result.batches} emits over ${result.sendSeconds.toFixed(2)} s` +
    ` (driver's send buffer up to ${result.maxBuffered} bytes); ${result.executesExpected} executes expected per page`);
  for (const p of result.pages) {
    console.log(`  page ${p.kind.padEnd(7)} received ${String(p.received).padStart(6)}  lost ${String(p.lost).padStart(6)}` +
      `  out of order ${String(p.outOfOrder).padStart(5)}  dup ${p.duplicates}${p.foreign ? `  of other runs ${p.foreign}` : ''}  closed ${p.closed}` +
      `${p.closes.length ? ` (${p.closes.join('; ')})` : ''}  joined again ${p.joinedAgain}` +
      `  latency p50 ${ms(p.p50)} ms  p99 ${ms(p.p99)} ms  max ${ms(p.max)} ms`);
  }
  console.log(`  program: CPU ${result.cpuPerEvent.toFixed(1)} µs/event, ${result.switchesPerEvent.toFixed(2)} context switches/event;` +
    ` printed ${result.holds} "holds" and ${result.bufferFull} "send buffer full" lines`);
  console.log(`  page channel: ${result.replies} emit replies${result.failedReplies ? ` (${result.failedReplies} failed)` : ''},` +
    ` from emit to reply p50 ${ms(result.reply.p50)} ms  p99 ${ms(result.reply.p99)} ms  max ${ms(result.reply.max)} ms;` +
    ` main window got ${Object.entries(result.window).map(([e, n]) => `${n} ${e}`).join(', ') || 'nothing'}`);
}

// One line per run: the worst page's figures.
function printSummary(results) {
  console.log('\nrun                 sent  lost(max page)  out of order  closed  p50 ms  p99 ms  max ms  CPU µs/ev  switches/ev  holds  buffer full');
  for (const r of results) {
    const worst = (key) => Math.max(...r.pages.map((p) => p[key]));
    console.log(`${r.run.name.padEnd(18)} ${String(r.sent).padStart(6)}  ${String(worst('lost')).padStart(14)}` +
      `  ${String(worst('outOfOrder')).padStart(12)}  ${String(worst('closed')).padStart(6)}  ${ms(worst('p50')).padStart(6)}` +
      `  ${ms(worst('p99')).padStart(6)}  ${ms(worst('max')).padStart(6)}  ${r.cpuPerEvent.toFixed(0).padStart(9)}` +
      `  ${r.switchesPerEvent.toFixed(2).padStart(11)}  ${String(r.holds).padStart(5)}  ${String(r.bufferFull).padStart(11)}`);
  }
}

// ---- the benchmark ----

const template = await programTemplates();
const made = benchProfile(template);
const floatKeys = floatKeysOf(template.text);
// The form written is the program's own: its file, read and written again here, comes out byte for byte.
if (storedText(template.config, floatKeys) !== template.text) {
  console.error('warning: the profile is not written byte for byte in the form the program stores');
}
const profileText = storedText(made.config, floatKeys);
console.log(`profile ${profileKind}: ${made.triggers} triggers, ${made.actions} actions, ${made.widgets} widgets` +
  ` (stored form ${(profileText.length / 1048576).toFixed(2)} MiB); pages ${pageKinds.join(', ')}`);

// Runs `runList` against one start of `executable`; gives the runs' results, or throws when a run could not
// be measured (the program ended, the pages did not join, the warm-up did not reach them).
async function benchmark(executable, runList, { callgrindFile, straceFile, quiet = false } = {}) {
  const app = await launchProgram(executable, {
    storedCredentials: true,
    echoErrors: false,
    wrapper: callgrindFile ? ['valgrind', ...CALLGRIND_OPTIONS, `--callgrind-out-file=${callgrindFile}`] : [],
    prepare(dataDir) {
      const folder = join(dataDir, 'profiles', template.folder);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'config.json'), profileText);
    },
  });
  const lines = { holds: 0, bufferFull: 0 };
  const keepOutput = args.includes('--keep-output');
  for (const stream of [app.child.stdout, app.child.stderr]) {
    createInterface({ input: stream }).on('line', (line) => {
      if (/holds \d+ packets/.test(line)) lines.holds += 1;
      if (line.includes('send buffer full')) lines.bufferFull += 1;
      if (keepOutput) console.error(`[vortiq] ${line}`);
    });
  }
  const pages = pageKinds.map(startPage);
  const results = [];
  try {
    const bridge = await connectBridge(app.address);
    const windowEvents = new Map();
    if (!args.includes('--no-window-listens')) {
      for (const event of WINDOW_LISTENS) await bridge.listen(event, () => windowEvents.set(event, (windowEvents.get(event) ?? 0) + 1));
    }
    if (!await eventually(() => pages.every((p) => p.ready), 30000)) throw new Error('the overlay pages did not join');
    const pid = app.child.pid;
    const callgrind = (...command) => execFileSync('callgrind_control', [...command, String(pid)], { stdio: 'ignore' });

    // A warm-up, which also tells where the goal's amount stands.
    let next = 0;
    const warmUp = { name: 'warm-up', mode: 'paced', events: 50, interval: 5, batch: 1 };
    await send(bridge, warmUp, next);
    await drained(pages, warmUp.events);
    const warm = await Promise.all(pages.map((p) => p.report()));
    const amountBase = profileKind === 'storm'
      ? Math.min(...warm.flatMap((r) => r.values.filter((v) => typeof v === 'number'))) - 1
      : 0;
    const seqOf = profileKind === 'storm' ? (value) => value - amountBase - 1 : (value) => Number(value);
    const warmFigures = warm.map((r) => pageFigures(r, warmUp, 0, new Float64Array(warmUp.events), seqOf));
    const notWarm = warmFigures.filter((f) => f.received !== warmUp.events);
    if (notWarm.length) {
      throw new Error(`the warm-up's ${warmUp.events} events did not each reach every page once: ` +
        warmFigures.map((f) => `${f.kind} ${f.received}`).join(', '));
    }
    next += warmUp.events;
    // What the program spends doing nothing, for scale.
    const idle = { cpu: cpuSeconds(pid), switches: contextSwitches(pid), at: clock() };
    await sleep(2000);
    const idleSeconds = (clock() - idle.at) / 1000;
    if (!quiet) {
      console.log(`idle program: ${(((cpuSeconds(pid) - idle.cpu) / idleSeconds) * 1000).toFixed(1)} ms CPU/s,` +
        ` ${((contextSwitches(pid) - idle.switches) / idleSeconds).toFixed(0)} context switches/s`);
    }

    const alive = () => {
      if (app.child.exitCode !== null || app.child.signalCode !== null) {
        throw new Error(`the program ended (${app.child.exitCode ?? app.child.signalCode}) during the benchmark`);
      }
    };
    for (const run of runList) {
      alive();
      const before = { ...costs(pid), holds: lines.holds, bufferFull: lines.bufferFull, replies: bridge.replies,
        failed: bridge.failures };
      bridge.replyTimes = [];
      windowEvents.clear();
      const counted = callgrindFile && run === runList.at(-1);
      if (counted) callgrind('-i', 'on');
      const traced = straceFile && run === runList.at(-1) ? await traceCalls(pid, straceFile) : null;
      const sent = await send(bridge, run, next);
      await drained(pages, run.events);
      if (counted) {
        callgrind('-i', 'off');
        callgrind('-d');
      }
      if (traced) await traced.stop();
      alive();
      const after = costs(pid);
      const perEvent = (key) => (after[key] - before[key]) / run.events;
      const reports = await Promise.all(pages.map((p) => p.report()));
      const result = {
        run,
        sent: run.events,
        batches: Math.ceil(run.events / run.batch),
        sendSeconds: sent.seconds,
        maxBuffered: sent.maxBuffered,
        executesExpected: run.events,
        pages: reports.map((r) => pageFigures(r, run, next, sent.sentAt, seqOf)),
        cpuPerEvent: perEvent('cpu') * 1e6,
        runPerEvent: perEvent('ns') / 1e3,
        switchesPerEvent: perEvent('switches'),
        wakeupsPerEvent: perEvent('wakeups'),
        holds: lines.holds - before.holds,
        bufferFull: lines.bufferFull - before.bufferFull,
        replies: bridge.replies - before.replies,
        failedReplies: bridge.failures - before.failed,
        window: Object.fromEntries(windowEvents),
        reply: (() => {
          const sorted = bridge.replyTimes.sort((a, b) => a - b);
          return { p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99), max: sorted.at(-1) ?? NaN };
        })(),
      };
      results.push(result);
      if (!quiet) printRun(result);
      if (counted) console.log(summarise(`${callgrindFile}.1`, run.events));
      if (traced) console.log(callsPerEvent(straceFile, run.events));
      next += run.events;
      await sleep(500);  // the program's after-work (saves, reconnections) out of the next run
    }
    bridge.close();
    return results;
  } finally {
    for (const page of pages) page.child.stdin.end();
    await app.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Builds compared in one run: each round starts every build afresh, in turn (the order alternates from
// one round to the next, so a host that slows down during the run weighs on all alike), and sends the
// same two passes: events from viewers the program has not met, then the same events from the same viewers.
async function compare() {
  const events = Number(optionOf(args, '--events') ?? 2000);
  const interval = Number(optionOf(args, '--interval') ?? 5);
  const figures = compared.map(() => ({ new: [], same: [] }));
  for (let round = 0; round < rounds; round += 1) {
    const order = compared.map((_, n) => n);
    if (round % 2) order.reverse();
    for (const n of order) {
      const viewers = `r${round}b${n}`;
      const passes = [
        { name: 'new viewers', mode: 'paced', events, interval, batch: 1, viewers },
        { name: 'same viewers', mode: 'paced', events, interval, batch: 1, viewers },
      ];
      const [fresh, same] = await benchmark(compared[n], passes, { quiet: true });
      for (const [key, result] of [['new', fresh], ['same', same]]) {
        figures[n][key].push(result);
        const lost = Math.max(...result.pages.map((p) => p.lost + p.outOfOrder));
        console.log(`round ${round + 1} build ${n + 1} ${result.run.name.padEnd(12)} CPU ${result.cpuPerEvent.toFixed(1)} µs/event` +
          ` (scheduler ${result.runPerEvent.toFixed(1)}), ${result.wakeupsPerEvent.toFixed(2)} wake-ups,` +
          ` ${result.switchesPerEvent.toFixed(2)} switches per event${lost ? `; ${lost} lost or out of order` : ''}`);
      }
    }
  }
  console.log(`\nmedians of ${rounds} rounds, ${events} events per pass, one every ${interval} ms:`);
  console.log('build  pass          CPU µs/ev  sched µs/ev  wake-ups/ev  vs build 1');
  compared.forEach((name, n) => {
    for (const key of ['new', 'same']) {
      const of = (field) => median(figures[n][key].map((r) => r[field]));
      const base = median(figures[0][key].map((r) => r.runPerEvent));
      console.log(`${String(n + 1).padEnd(6)} ${figures[n][key][0].run.name.padEnd(12)}  ${of('cpuPerEvent').toFixed(1).padStart(9)}` +
        `  ${of('runPerEvent').toFixed(1).padStart(11)}` +
        `  ${of('wakeupsPerEvent').toFixed(2).padStart(11)}  ${((of('runPerEvent') / base) * 100).toFixed(0).padStart(9)} %`);
    }
  });
  compared.forEach((name, n) => console.log(`build ${n + 1}: ${name}`));
  return figures;
}

let code = 0;
try {
  if (compared.length) {
    const figures = await compare();
    if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ profile: profileKind, pages: pageKinds, builds: compared, figures }, null, 2));
  } else {
    const results = await benchmark(program, runs, { callgrindFile: callgrindOut, straceFile: straceOut });
    printSummary(results);
    if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ profile: profileKind, pages: pageKinds, results }, null, 2));
  }
} catch (error) {
  console.error(String(error?.stack ?? error));
  code = 1;
}
process.exit(code);
