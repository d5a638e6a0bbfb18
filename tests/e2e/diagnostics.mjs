// The real program in browser mode with its standard output a pipe that nobody reads once the address is
// printed (a launcher that never drains it): thousands of widget steps, each saying a line, run with no
// overlay page connected. The page channel must still answer and a newly connected overlay page must get
// its "execute"; once the output is read again, it says how many lines were dropped and how often the
// repeated line came. Exit code 0 when every check passed.
//   node diagnostics.mjs <program>
import { chromium } from 'playwright-core';
import { createRequire } from 'node:module';
import { askBackEnd, checks, launchProgram } from './program.mjs';

const { io } = createRequire(new URL('../peers/package.json', import.meta.url))('socket.io-client');

const [program] = process.argv.slice(2);
const { check, failures, finish } = checks();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The value of `promise`, or `fallback` when it has not settled within `ms`.
const within = (ms, promise, fallback = null) =>
  Promise.race([promise, sleep(ms).then(() => fallback)]);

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
  // Steps with no overlay page connected, each of which says so, and steps whose widget is gone, each of
  // which says "widget not found": far more than the pipe holds.
  await fire(widget, 4000);
  await fire('00000000-0000-4000-8000-000000000000', 20000);

  // The page channel answers: the executor says when its executions are over.
  let idle = null;
  for (let tries = 0; tries < 30 && idle !== false; tries += 1) {
    idle = await backEnd('s::executor::executing::get', null, 'c::executor::executing::post', 5000);
    if (idle === null) break;
    if (idle) await sleep(200);
  }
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
  const said = (pattern) => within(15000, (async () => {
    while (!pattern.test(heard)) await sleep(100);
    return true;
  })(), false);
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
