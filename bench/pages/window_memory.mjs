// The program's memory in window mode with the large profile (profile.mjs), its main window shown on an
// Xvfb display of its own: per process (the program, and the web processes WebKitGTK starts for it: the
// page's and the network's) the resident set (RSS, shared libraries counted in every process that maps
// them) and the proportional set (PSS, each shared page split between its users, in anonymous, file and
// shared-memory pages), with the totals, at idle and then during a live of 50 events/s for some minutes.
// The live's events are hotkeys (F9 pressed through the display's test input, 50 a second), which a
// trigger of the profile turns into a run of an action with a delay step: the window's Live page logs
// every one, as it logs a live room's events.
//   taskset -c 0,1 node bench/pages/window_memory.mjs <vortiq executable> [--minutes N, default 5]
//       [--idle-seconds N, default 60] [--json file]
// All on loopback; ends by itself and kills the program. The program's ports are fixed, so one run at a time.
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { launchProgram, optionOf } from '../../tests/e2e/program.mjs';
import { startDisplay } from './engines.mjs';
import { uuid, writeBigProfile } from './profile.mjs';

const args = process.argv.slice(2);
const program = args[0];
const minutes = Number(optionOf(args, '--minutes') ?? 5);
const idleSeconds = Number(optionOf(args, '--idle-seconds') ?? 60);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const HOTKEY_ACTION = uuid('f', 0);
const hotkeys = {
  actions: [{ id: HOTKEY_ACTION, name: 'hotkey action', icon: null, instruction: { e: { repeat_count: 1 }, i: { t: 'Delay', c: 0.01 } } }],
  events: [{ id: uuid('f', 1), active: true, target: [HOTKEY_ACTION], filter: { type: 'hotkey', keys: ['F9'] } }],
};

// The program and its descendants: pid, name, and the memory fields of smaps_rollup (kB).
function memoryOf(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const inside = [root];
  for (let i = 0; i < inside.length; i += 1) for (const [pid, parent] of parents) if (parent === inside[i]) inside.push(pid);
  return inside.flatMap((pid) => {
    try {
      const fields = Object.fromEntries(
        readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').map((line) => /^(\w+):\s+(\d+) kB/.exec(line)).filter(Boolean).map(([, k, v]) => [k, Number(v)]),
      );
      return [{ pid, name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), ...fields }];
    } catch {
      return [];
    }
  });
}

const figures = {};
function report(when, root) {
  const list = memoryOf(root).filter((p) => p.Rss > 0);
  const mb = (kb) => Math.round(kb / 1024);
  for (const p of list) {
    console.log(`${when}: ${p.name} rss ${mb(p.Rss)} MB, pss ${mb(p.Pss)} MB (anonymous ${mb(p.Pss_Anon)}, files ${mb(p.Pss_File)}, shared memory ${mb(p.Pss_Shmem)})`);
  }
  const total = (key) => list.reduce((sum, p) => sum + (p[key] ?? 0), 0);
  console.log(`${when}: total rss ${mb(total('Rss'))} MB, pss ${mb(total('Pss'))} MB over ${list.length} processes`);
  figures[when] = { processes: list.map((p) => ({ name: p.name, rss: mb(p.Rss), pss: mb(p.Pss) })), rss: mb(total('Rss')), pss: mb(total('Pss')) };
}

const { display, server } = await startDisplay();
let app = null;
let keys = null;
try {
  app = await launchProgram(program, { display, storedCredentials: true, prepare: (dataDir) => writeBigProfile(dataDir, hotkeys) });
  await sleep(idleSeconds * 1000);
  report(`idle after ${idleSeconds} s`, app.child.pid);
  // 50 presses a second: xdotool waits `--delay` ms between two.
  const presses = Math.round(minutes * 60 * 50);
  const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  const cpu = () => memoryOf(app.child.pid).map((p) => {
    const stat = readFileSync(`/proc/${p.pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return [p.name, (Number(fields[11]) + Number(fields[12])) / ticks];
  });
  const before = cpu();
  const started = Date.now();
  keys = spawn('xdotool', ['key', '--repeat', String(presses), '--delay', '20', 'F9'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  for (let minute = 1; minute <= minutes; minute += 1) {
    await sleep(Math.max(0, started + minute * 60000 - Date.now()));
    report(`live, after ${minute} min`, app.child.pid);
  }
  const after = cpu();
  const seconds = (Date.now() - started) / 1000;
  for (const [name, at] of after) {
    const was = before.find(([other]) => other === name)?.[1] ?? 0;
    console.log(`live: ${name} CPU ${Math.round(((at - was) / seconds) * 1000)} ms/s`);
  }
} finally {
  if (keys) keys.kill();
  if (app) await app.close();
  server.kill();
}
const json = optionOf(args, '--json');
if (json) writeFileSync(json, JSON.stringify(figures, null, 2));
