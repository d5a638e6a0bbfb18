// The real program in browser mode with its standard output a pipe that nobody reads once the address is
// printed (a launcher that never drains it): thousands of widget steps, each saying a line, run with no
// overlay page connected. The page channel must still answer and a newly connected overlay page must get
// its "execute"; once the output is read again, it says how many lines were dropped and how often the
// repeated line came. Exit code 0 when every check passed.
//   node diagnostics.mjs <program>
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { askBackEnd, checks, launchProgram } from './program.mjs';

const { io } = createRequire(new URL('../peers/package.json', import.meta.url))('socket.io-client');

const [program] = process.argv.slice(2);
const { check, failures, finish } = checks();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The value of `promise`, or `fallback` when it has not settled within `ms`; no timer outlives it, so the
// script ends as soon as its checks are done.
const within = (ms, promise, fallback = null) => {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(fallback), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
};
// The CPU time process `pid` has used so far, in clock ticks; null once it has ended.
const cpuTime = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);  // utime and stime
  } catch {
    return null;
  }
};
// The value of `promise` for as long as process `pid` works for it, however slow the machine; null once
// the process has used no CPU time for `quiet` ms (stuck on a write, or waiting for nothing) or has ended.
const whileWorking = async (pid, promise, quiet = 10000) => {
  let settled = false;
  let value = null;
  promise.then((v) => { value = v; }, () => {}).finally(() => { settled = true; });
  let used = cpuTime(pid);
  let since = Date.now();
  while (!settled) {
    await sleep(100);
    const now = cpuTime(pid);
    if (now === null) return null;
    if (now !== used) {
      used = now;
      since = Date.now();
    } else if (Date.now() - since > quiet && !settled) {
      return null;
    }
  }
  return value;
};

const run = await launchProgram(program, { echoErrors: false });
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
let overlay = null;
try {
  const page = await browser.newPage();
  await page.goto(run.address);
  await page.waitForFunction(() => window.__VORTIQ__, null, { timeout: 30000 });
  const backEnd = (event, payload, answer, timeout = 10000) => askBackEnd(page, event, payload, answer, timeout);
  // Widget steps, `count` at once, as the page would start them.
  const fire = (target, count) => page.evaluate(([target, count]) => {
    const step = { i: { t: 'Widget', c: { target, event: 'go' } } };
    for (let n = 0; n < count; n += 1) window.__VORTIQ__.emit('executor::execute', step);
  }, [target, count]);

  const widget = await backEnd('widgets::widget::post', ['table', null], 'widget::created');
  if (!check(typeof widget === 'string', `a table widget was made (${JSON.stringify(widget)})`)) throw new Error('no widget');

  // From here on nobody reads the program's standard output: the pipe fills.
  const { stdout } = run.child;
  stdout.pause();
  let heard = '';
  stdout.on('data', (chunk) => (heard += chunk));
  // Steps with no overlay page connected, each of which says so (counted into one line), and steps that
  // name no widget, each of which says so in a line of its own: far more than the pipe holds.
  await fire(widget, 500);
  await fire(undefined, 10000);

  // The page channel answers: the executor says when its executions are over. The question waits behind
  // the steps, which take long on a busy machine: it is waited for while the program works at them.
  let idle = null;
  do {
    if (idle) await sleep(200);
    idle = await whileWorking(run.child.pid,
      backEnd('s::executor::executing::get', null, 'c::executor::executing::post', 240000));
  } while (idle === true);
  check(idle === false, `the page channel answers and the steps end while standard output is full (${idle})`);

  // A newly connected overlay page gets the next step's "execute".
  overlay = io('http://127.0.0.1:8101/widgets', { query: { screen: '1' }, forceNew: true, reconnection: false, timeout: 10000 });
  const connected = await within(15000, new Promise((resolve) => {
    overlay.once('connect', () => resolve(true));
    overlay.once('connect_error', (error) => resolve(`refused: ${error.message}`));
  }), 'no answer');
  check(connected === true, `an overlay page connects to 127.0.0.1:8101 "/widgets" (${connected})`);
  if (connected === true) {
    const executed = new Promise((resolve) => overlay.once('execute', (...args) => {
      const ack = args.at(-1);
      if (typeof ack === 'function') ack();
      resolve(args.slice(0, 2));
    }));
    await fire(widget, 1);
    const got = await within(15000, executed);
    check(got?.[0] === widget, `the overlay page gets "execute" for the widget (${JSON.stringify(got)})`);
  }

  // Read again, the output says what it could not write, and how often the repeated line came.
  stdout.resume();
  const said = async (pattern) => {
    for (const until = Date.now() + 15000; Date.now() < until; await sleep(100)) if (pattern.test(heard)) return true;
    return false;
  };
  check(await said(/^diagnostics: [0-9]+ lines dropped while the output was blocked$/m),
    'once read, standard output says how many lines were dropped');
  const nobody = `widget step: nothing sent to widget ${widget}: no overlay page is connected`;
  check(await said(new RegExp(`^${nobody} \\(repeated [0-9]+ more times\\)$`, 'm')),
    'the line every step without an overlay page says comes with its count');
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  overlay?.close();
  await browser.close().catch(() => {});
  await run.close();
}
finish('diagnostics');
