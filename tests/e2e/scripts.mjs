// Integration scripts in the real program (browser mode): a script that floods its output while nobody
// reads the program's standard output, a script that leaves a companion program running, and more scripts
// waiting on programs than the blocking pool has threads, while the page saves a widget and the program is
// stopped by SIGTERM: the widget is kept, and the companion holds none of the program's ports. Exit code 0 when every check passed.
//   node scripts.mjs <program>
import { chromium } from 'playwright-core';
import { connect } from 'node:net';
import { cpus } from 'node:os';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { askBackEnd, checks, eventually, launchProgram } from './program.mjs';

const [program] = process.argv.slice(2);
const { check, failures, finish } = checks();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const listening = (port) => new Promise((resolve) => {
  const socket = connect({ host: '127.0.0.1', port });
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

// More waiting scripts than the blocking pool has threads (four a hardware thread, at least eight).
const waiting = Math.max(8, 4 * Math.max(2, cpus().length)) + 1;
const scripts = {
  flood: "for i = 1, 60000 do io.write('flood ', i, '\\n') end\nwrite(join(integration.data, 'done'), 'yes')",
  // The companion leaves its pid, then outlives the script (and the program).
  companion: "execute('sh', {'-c', 'ls -l /proc/self/fd > \"$1\"; setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > \"$2\"', "
    + "'sh', join(integration.data, 'fds'), join(integration.data, 'pid')})",
  ...Object.fromEntries(Array.from({ length: waiting }, (_, n) => [`waits${n}`,
    "execute('sh', {'-c', 'while [ ! -e \"$1\" ]; do sleep 0.1; done', 'sh', join(integration.data, 'release')})"])),
};
const integrations = (dataDir) => join(dataDir, 'integrations');
const dataOf = (dataDir, ns) => join(integrations(dataDir), 'data', ns, 'data');

const run = await launchProgram(program, {
  echoErrors: false,
  prepare(dataDir) {
    for (const [ns, text] of Object.entries(scripts)) {
      const installed = join(integrations(dataDir), 'installed', ns);
      mkdirSync(join(installed, 'scripts'), { recursive: true });
      writeFileSync(join(installed, 'manifest.json'), JSON.stringify({
        namespace: ns, name: ns, description: 'd', version: 1, dependencies: [], optional_dependencies: [], flags: [],
        client_version: null,
      }));
      writeFileSync(join(installed, 'scripts', 'execute.lua'), text);
      mkdirSync(dataOf(dataDir, ns), { recursive: true });
      writeFileSync(join(integrations(dataDir), 'data', ns, 'deploy_config.json'),
        JSON.stringify({ checked_version: null, managed_paths: [], deployed: true }));
    }
  },
});
console.log(`measure: started to the main window's address in ${run.addressAt} ms`);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
let companion = null;
try {
  const page = await browser.newPage();
  await page.goto(run.address);
  await page.waitForFunction(() => window.__VORTIQ__, null, { timeout: 30000 });
  const backEnd = (event, payload, answer, timeout = 10000) => askBackEnd(page, event, payload, answer, timeout);
  const execute = (ns) => page.evaluate((ns) => window.__VORTIQ__.emit('integration::execute::req', ns), ns);
  const data = (ns) => dataOf(run.dataDir, ns);

  // Nobody reads the program's standard output from here on: the script's lines must not wait for it.
  const { stdout } = run.child;
  stdout.pause();
  const begun = Date.now();
  await execute('flood');
  check(await eventually(() => existsSync(join(data('flood'), 'done')), 20000), 'the flooding script ends while standard output is full');
  stdout.resume();  // read again, to its end: a pipe left unread would keep this process past the program's

  // A started program holds only its standard descriptors, not the program's listeners and connections.
  await execute('companion');
  check(await eventually(() => existsSync(join(data('companion'), 'pid')), 20000), 'the companion started');
  companion = Number(readFileSync(join(data('companion'), 'pid'), 'utf8'));
  const fds = readFileSync(join(data('companion'), 'fds'), 'utf8').split('\n')
    .filter((line) => line.includes(' -> ') && !/-> \/proc\/\d+\/fd$/.test(line))
    .map((line) => Number(line.split(' -> ')[0].split(' ').pop()));
  check(JSON.stringify(fds) === '[0,1,2]', `a started program holds only descriptors 0, 1 and 2: ${fds}`);

  // Scripts that wait on their programs for ever do not hold up the page's saves.
  for (let n = 0; n < waiting; n += 1) await execute(`waits${n}`);
  await sleep(500);
  console.log(`measure: flood and companion ${Date.now() - begun} ms`);
  const saving = Date.now();
  const widget = await backEnd('widgets::widget::post', ['table', null], 'widget::created', 15000);
  console.log(`measure: widget saved in ${Date.now() - saving} ms`);
  check(typeof widget === 'string', `a widget is saved while ${waiting} scripts wait (${JSON.stringify(widget)})`);

  // SIGTERM ends the program with the scripts still waiting; the companion keeps none of its ports.
  const ended = new Promise((resolve) => run.child.once('exit', (code, signal) => resolve({ code, signal })));
  const signalled = Date.now();
  run.child.kill('SIGTERM');
  const how = await Promise.race([ended, sleep(30000).then(() => null)]);
  console.log(`measure: SIGTERM to exit ${Date.now() - signalled} ms`);
  check(how?.code === 0, `SIGTERM ends the program (${JSON.stringify(how)})`);
  const taken = (await Promise.all([8101, 8102].map(listening))).some(Boolean);
  check(!taken, 'the companion that outlives the program holds none of its ports');
  for (let n = 0; n < waiting; n += 1) writeFileSync(join(data(`waits${n}`), 'release'), '');

  // The widget saved before the stop is in the data folder for the next start.
  const holding = (folder) => readdirSync(folder, { withFileTypes: true }).some((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return holding(path);
    return entry.isFile() && readFileSync(path, 'utf8').includes(widget);
  });
  check(typeof widget === 'string' && holding(run.dataDir), 'the widget saved before the stop is in the data folder');
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  if (companion) {
    try { process.kill(companion, 'SIGKILL'); } catch { /* gone already */ }
  }
  await browser.close();
  await run.close();
}
finish('integration scripts in the program');
// The stand-ins' servers may wait out their idle connections' time-out; everything is checked by now.
process.exit(0);
