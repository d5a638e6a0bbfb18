// What a live's viewers cost the program: the real program in browser mode, its triggers made through its
// own commands, live events handed in as the live-site page hands them ("tiktok::event" on the page
// bridge's WebSocket), overlay pages on "/widgets?screen=0" (bench/live/page.mjs, each a process of its own)
// and the main window's socket listening as the program's shell does. Watched from /proc: resident memory
// and CPU time (utime+stime, all threads).
//
//   node bench/triggers/viewers.mjs <vortiq executable> [--triggers N] [--writers N] [--pages sio,sio,bare]
//        [--runs kind:rate:seconds,...] [--json file]
//
// The profile: N triggers (1,000) in the mix a streamer's list has, none of which fires on the events sent
// unless named below: gift triggers each on a gift id, comment triggers each on a word, like triggers each
// on a named fan, share triggers for moderators. One goal trigger per sub-type fires on every event; its
// action's Widget step shows the event's comment on a text widget, so every event reaches every page.
// --writers N (100) more triggers, on "follow" with an integer amount far above any count, keep an amount
// for every viewer whose follow they see, and fire on nothing.
// Runs (default new:2000:50,repeat:2000:20,new:2000:20,writes:2000:10):
//   new:R:S      R events/s for S seconds, each from a viewer never seen before; nothing they send is
//                kept per viewer (the goals count in their own state)
//   repeat:R:S   the same events from 1,000 viewers seen before, over and over
//   writes:R:S   follows from new viewers, each kept by the --writers triggers: resident memory per entry
// Per run: events, resident memory before and after (once the pages have every execute), its growth in MB
// and per hour at the run's rate, CPU per event, pages' executes received, and for writes the bytes per
// entry kept. All on loopback; ends by itself and kills the program. One run at a time (ports 8101/8102).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchProgram, optionOf, eventually } from '../../tests/e2e/program.mjs';
import { connectBridge } from '../live/bridge_client.mjs';
import { startPage } from '../live/overlay_pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const clock = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const args = process.argv.slice(2);
const program = args[0];
if (!program || program.startsWith('--')) {
  console.error('usage: node viewers.mjs <vortiq executable> [--triggers N] [--writers N] [--pages ...] [--runs ...] [--json file]');
  process.exit(2);
}
const triggerCount = Number(optionOf(args, '--triggers') ?? 1000);
const writerCount = Number(optionOf(args, '--writers') ?? 100);
const pageKinds = (optionOf(args, '--pages') ?? 'sio,sio,bare').split(',');
const runs = (optionOf(args, '--runs') ?? 'new:2000:50,repeat:2000:20,new:2000:20,writes:2000:10').split(',').map((text) => {
  const [kind, rate, seconds] = text.split(':');
  if (!['new', 'repeat', 'writes'].includes(kind) || !(Number(rate) > 0) || !(Number(seconds) > 0)) {
    console.error(`not a run: ${text}`);
    process.exit(2);
  }
  return { name: text, kind, rate: Number(rate), seconds: Number(seconds), events: Math.round(Number(rate) * Number(seconds)) };
});
const jsonOut = optionOf(args, '--json');
const SUB_TYPES = ['gift', 'comment', 'like', 'share'];
const BATCH = 10;  // events per emit, as the live site's page batches them at a busy live's rate
const KNOWN_VIEWERS = 1000;

// ---- the program's cost, from /proc ----

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const cpuSeconds = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
};
const residentMiB = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// ---- the overlay pages (bench/live/page.mjs) ----

// A page whose reset tells how many widget messages came since the last one.
function startCountingPage(kind) {
  const page = startPage(kind);
  page.reset = () => page.report().then((report) => {
    page.count = 0;
    return report.times.length;
  });
  return page;
}

// ---- the profile, through the program's own commands ----

async function makeProfile(bridge) {
  const widget = await bridge.ask('widgets::widget::post', ['text', null], 'widget::created');
  const actions = await bridge.ask('actions::create::post',
    { i: { t: 'Widget', c: { event: { text: '${comment}', executionMode: 'show_and_hide', duration: 1 }, target: widget } } },
    'c::actions::action-list::post');
  const action = actions.at(-1);
  const create = async (filter) => (await bridge.ask('triggers::create::post', { type: 'tiktok', ...filter }, 'triggers::trigger-list::post')).at(-1);
  for (const subType of [...SUB_TYPES, 'follow']) {
    const id = await create({ sub_type: subType, goal: true });
    const trigger = await bridge.ask('s::triggers::trigger::get', id, `c::triggers::trigger::${id}::post`);
    await bridge.ask('triggers::trigger::post', { ...trigger, target: [action] }, `c::triggers::trigger::${id}::post`);
  }
  const filters = [
    (k) => ({ sub_type: 'gift', gift: 1000 + k }),
    (k) => ({ sub_type: 'comment', comment: `palavra${k}` }),
    (k) => ({ sub_type: 'like', users: [`fan${k}`] }),
    () => ({ sub_type: 'share', role: ['moderator'] }),
  ];
  for (let k = 0; k < triggerCount; k += 1) await create(filters[k % filters.length](k));
  for (let k = 0; k < writerCount; k += 1) await create({ sub_type: 'follow', amount: 1000000000 });
  return triggerCount + writerCount + SUB_TYPES.length + 1;
}

// ---- the events ----

let fresh = 0;  // viewers handed out so far
function liveEvent(kind, seq) {
  const viewer = kind === 'repeat' ? `7${String(seq % KNOWN_VIEWERS).padStart(18, '0')}` : `6${String(fresh++).padStart(18, '0')}`;
  const payload = { userId: viewer, uniqueId: `viewer${viewer}`, comment: String(seq), repeatCount: 1, diamondCount: 1,
    repeatEnd: true, likeCount: 1, giftId: 5655 };
  return { sub_type: kind === 'writes' ? 'follow' : SUB_TYPES[seq % SUB_TYPES.length], payload };
}

async function send(bridge, kind, events, rate, first) {
  const batches = Math.ceil(events / BATCH);
  const interval = (BATCH / rate) * 1000;
  const start = clock();
  for (let b = 0; b < batches;) {
    const due = Math.min(batches, Math.floor((clock() - start) / interval) + 1);
    for (; b < due; b += 1) {
      const batch = [];
      for (let i = b * BATCH; i < Math.min(events, (b + 1) * BATCH); i += 1) batch.push(liveEvent(kind, first + i));
      bridge.emitNow('tiktok::event', batch);
    }
    if (b >= batches) break;
    const wait = start + b * interval - clock();
    if (wait >= 1) await sleep(Math.floor(wait));
    else await new Promise((resolve) => setImmediate(resolve));
  }
  return (clock() - start) / 1000;
}

// Until every page has `expected` executes, or none came for 5 s.
async function drained(pages, expected) {
  let last = '';
  let still = Date.now();
  while (!pages.every((p) => p.count >= expected)) {
    await sleep(100);
    const now = pages.map((p) => p.count).join();
    if (now !== last) {
      last = now;
      still = Date.now();
    } else if (Date.now() - still > 5000) {
      return false;
    }
  }
  return true;
}

// ---- the benchmark ----

const app = await launchProgram(program, { storedCredentials: true, echoErrors: false });
const pages = pageKinds.map(startCountingPage);
const results = [];
let code = 0;
try {
  const bridge = await connectBridge(app.address);
  for (const event of ['event_triggered', 'c::actions::action-list::post', 'c::profiles::current::post']) await bridge.listen(event, () => {});
  const made = await makeProfile(bridge);
  if (!await eventually(() => pages.every((p) => p.ready), 30000)) throw new Error('the overlay pages did not join');
  const pid = app.child.pid;
  // The known viewers, seen once, and a warm-up.
  let seq = 0;
  await send(bridge, 'repeat', KNOWN_VIEWERS, 2000, seq);
  seq += KNOWN_VIEWERS;
  await drained(pages, KNOWN_VIEWERS);
  await Promise.all(pages.map((p) => p.reset()));
  await sleep(2000);
  console.log(`profile: ${made} triggers (${writerCount} of them keeping an amount per viewer); pages ${pageKinds.join(', ')};` +
    ` resident ${residentMiB(pid).toFixed(1)} MiB after the warm-up`);
  for (const run of runs) {
    const before = { rss: residentMiB(pid), cpu: cpuSeconds(pid) };
    const seconds = await send(bridge, run.kind, run.events, run.rate, seq);
    seq += run.events;
    const complete = await drained(pages, run.events);
    const cpu = cpuSeconds(pid) - before.cpu;
    await sleep(1000);
    const after = residentMiB(pid);
    const received = await Promise.all(pages.map((p) => p.reset()));
    const growth = after - before.rss;
    const result = {
      run: run.name, events: run.events, sendSeconds: seconds, complete, received,
      rssBefore: before.rss, rssAfter: after, growthMiB: growth, growthMiBPerHour: (growth / run.seconds) * 3600,
      cpuPerEventUs: (cpu / run.events) * 1e6,
    };
    if (run.kind === 'writes') result.bytesPerEntry = (growth * 1048576) / (run.events * writerCount);
    results.push(result);
    console.log(`${run.name.padEnd(16)} ${String(run.events).padStart(7)} events in ${seconds.toFixed(1)} s;` +
      ` resident ${before.rss.toFixed(1)} -> ${after.toFixed(1)} MiB (${growth >= 0 ? '+' : ''}${growth.toFixed(1)} MiB,` +
      ` ${result.growthMiBPerHour.toFixed(0)} MiB/h at this rate); CPU ${result.cpuPerEventUs.toFixed(1)} µs/event;` +
      ` executes per page ${received.join('/')}${complete ? '' : ' (incomplete)'}` +
      `${result.bytesPerEntry !== undefined ? `; ${result.bytesPerEntry.toFixed(1)} B per entry kept` : ''}`);
    await sleep(500);
  }
  bridge.close();
} catch (error) {
  console.error(String(error?.stack ?? error));
  code = 1;
} finally {
  for (const page of pages) page.child.stdin.end();
  await app.close();
}
if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ triggers: triggerCount, writers: writerCount, pages: pageKinds, results }, null, 2));
process.exit(code);
