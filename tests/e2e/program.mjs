// The real program in browser mode with a data folder of its own, and its main window in headless
// Chromium: what the page tests share. Every emit the page sends is recorded (window.__emits) and every
// policy violation noted (window.__violations) before the page's own scripts run, so a test can see what
// reached the bridge.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startIdentityProvider } from './identity_provider.mjs';

export function checks(requiredOption) {
  const required = new Set((requiredOption ?? '').split(',').filter(Boolean));
  const failures = [];
  return {
    failures,
    check(ok, what) {
      if (!ok) failures.push(what);
      return ok;
    },
    // A case whose back end is missing from this build is skipped, unless it is required.
    skip(backEnd, what) {
      if (required.has(backEnd)) failures.push(`${what}: the ${backEnd} back end does not answer`);
      else console.log(`skipped: ${what} (no ${backEnd} back end in this build)`);
    },
    finish(name) {
      if (failures.length > 0) {
        console.error(failures.join('\n'));
        process.exit(1);
      }
      console.log(`${name}: all checks passed`);
    },
  };
}

export function optionOf(args, name) {
  const at = args.indexOf(name);
  return at < 0 ? undefined : args[at + 1];
}

// One loopback server in place of every remote party, so nothing a test does leaves the machine. It
// answers the version check with `latest` (when given) and everything else with 404.
async function startRemoteStandIn({ latest }) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push({ method: request.method, url: request.url });
    request.resume();
    if (latest && request.method === 'GET' && request.url === '/v1/client/versions') {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ latest }));
      return;
    }
    response.writeHead(404);
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The program's overlay servers have fixed ports; another program still serving them would answer for ours.
const OVERLAY_PORTS = [8101, 8102];
const listening = (port) => new Promise((resolve) => {
  const socket = connect({ host: '127.0.0.1', port });
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});
// Until `child` listens on `port` (a rejection when it ends first, or after `timeout` ms).
async function serving(child, port, timeout) {
  for (let waited = 0; !(await listening(port)); waited += 200) {
    if (child.exitCode !== null) throw new Error(`the program ended with ${child.exitCode} before serving port ${port}`);
    if (waited > timeout) throw new Error(`the program did not serve port ${port} within ${timeout} ms`);
    await sleep(200);
  }
}
async function waitForFreePorts() {
  for (let waited = 0; ; waited += 500) {
    const taken = (await Promise.all(OVERLAY_PORTS.map(listening))).some(Boolean);
    if (!taken) return;
    if (waited > 120000) throw new Error(`ports ${OVERLAY_PORTS.join('/')} stay taken by another program`);
    await sleep(500);
  }
}

// One run of the program: the address it printed for a window, waited for while it runs.
function launch(program, env, echoErrors, wrapper = []) {
  const [command, ...args] = [...wrapper, program];
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let printed = '';
  let errors = '';
  child.stdout.on('data', (chunk) => (printed += chunk));
  child.stderr.on('data', (chunk) => {
    errors += chunk;
    if (echoErrors) process.stderr.write(chunk);
  });
  // The address printed for window `label` ("main" has no label after it); null after `timeout` ms,
  // or a rejection with `timeoutError` when given.
  const addressOf = (label, timeout, timeoutError) => new Promise((resolve, reject) => {
    const pattern = label === 'main' ? /^vortiq: open (\S+)$/m : new RegExp(`^vortiq: open (\\S+) \\(window ${label}\\)$`, 'm');
    const look = () => pattern.exec(printed)?.[1];
    if (look()) {
      resolve(look());
      return;
    }
    const poll = setInterval(() => look() && done(resolve, look()), 50);
    const timer = setTimeout(() => (timeoutError ? done(reject, timeoutError) : done(resolve, null)), timeout);
    const ended = (code) => done(reject, new Error(`the program ended with ${code} before opening its ${label} window`));
    const done = (fn, value) => {
      clearInterval(poll);
      clearTimeout(timer);
      child.off('exit', ended);
      fn(value);
    };
    if (child.exitCode !== null) ended(child.exitCode);
    else child.on('exit', ended);
  });
  return { child, addressOf, portTaken: () => /already in use/.test(errors) };
}

// Starts the program in browser mode with a data folder of its own and loopback stand-ins for every
// remote party, and waits for the address of its main window; no browser is opened. `close` ends the
// program and the stand-ins and removes the folder.
//   env: more of the program's environment; latest: the version the version check answers;
//   storedCredentials: sign in from the data folder at start; prepare(dataDir): called before the start, to
//   put files into the data folder; echoErrors: false keeps the program's standard error off this one's;
//   wrapper: a command and its arguments to run the program under (a profiler); display: an X display on
//   which the program shows its own windows instead (window mode), started once its overlay server answers
//   (the address is then null).
export async function launchProgram(program, { env = {}, latest, storedCredentials = false, prepare, echoErrors = true,
  wrapper = [], display } = {}) {
  const remote = await startRemoteStandIn({ latest });
  const user = { email: 'streamer@example.com', password: 'correct horse', name: 'Loopback Streamer' };
  const identity = await startIdentityProvider({ users: [user] });
  const remoteEnv = Object.fromEntries(
    ['VORTIQ_LIVE_SITE_URL', 'VORTIQ_SERVICE_API_URL', 'VORTIQ_DONATION_API_URL'].map((name) => [name, remote.url]),
  );
  remoteEnv.VORTIQ_IDENTITY_URL = identity.url;
  remoteEnv.VORTIQ_DONATION_SOCKET_URL = remote.url.replace('http:', 'ws:') + '/ws';
  const folder = mkdtempSync(join(tmpdir(), 'vortiq-page-'));
  for (const sub of ['data', 'chromium']) mkdirSync(join(folder, sub));
  const dataDir = join(folder, 'data');
  if (storedCredentials) {
    mkdirSync(join(dataDir, 'auth'));
    writeFileSync(join(dataDir, 'auth', 'credentials.json'), JSON.stringify({ email: user.email, password: user.password }), { mode: 0o600 });
  }
  if (prepare) await prepare(dataDir);
  // A program that lost a port to another one that started beside it is started again, once that one is gone.
  let run = null;
  let started = 0;
  let runs = 0;
  const start = async () => {
    run = null;
    for (let attempt = 0; attempt < 5 && !run; attempt += 1) {
      await waitForFreePorts();
      const runtime = join(folder, `runtime-${runs++}`);
      mkdirSync(runtime);
      started = Date.now();
      const mode = display ? { VORTIQ_BROWSER: '0', DISPLAY: display } : { VORTIQ_BROWSER: '1' };
      run = launch(program, { ...process.env, ...remoteEnv, ...mode, VORTIQ_DATA_DIR: dataDir, XDG_RUNTIME_DIR: runtime, ...env }, echoErrors, wrapper);
      try {
        if (display) await serving(run.child, OVERLAY_PORTS[0], 60000);
        else await run.addressOf('main', 60000, new Error('the program printed no address within 60 s'));
      } catch (error) {
        run.child.kill('SIGKILL');
        throw error;
      }
      // The local servers start beside the window; give them a moment to report a taken port.
      await sleep(1000);
      if (run.portTaken()) {
        run.child.kill('SIGKILL');
        run = null;
      }
    }
    if (!run) throw new Error(`another program kept taking ports ${OVERLAY_PORTS.join('/')}`);
    return display ? null : run.addressOf('main', 0, new Error('the program forgot its address'));
  };
  const stop = async () => {
    const { child } = run;
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      await ended;
    }
  };
  const address = await start();
  return {
    // The program's process (the current one, after a restart).
    get child() {
      return run.child;
    },
    address,
    addressOf: (label, timeout, timeoutError) => run.addressOf(label, timeout, timeoutError),
    // Ends the program and starts it again on the same data folder, with `between(dataDir)` run while
    // none runs; the new main window's address.
    async restart(between) {
      await stop();
      if (between) await between(dataDir);
      return start();
    },
    folder,
    dataDir,
    remote,
    identity,
    user,
    addressAt: Date.now() - started,
    async close() {
      await stop();
      await remote.close();
      await identity.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Starts the program and opens its main window; `close` ends both and removes the folder.
//   env: more of the program's environment; latest: the version the version check answers;
//   viewport: the window's size; storedCredentials: sign in from the data folder at start, so the
//   sign-in dialog never opens; signIn: false leaves the dialog to the test; initScript: run in the main
//   window before its own scripts (after the recording above); prepare(dataDir): as launchProgram's.
export async function startProgram(program, { env = {}, latest, viewport = { width: 1000, height: 700 },
  storedCredentials = false, signIn = true, initScript, prepare } = {}) {
  const launched = await launchProgram(program, { env, latest, storedCredentials, prepare });
  const { address, addressOf, folder, dataDir, remote, identity, user } = launched;
  const addressAt = launched.addressAt;
  const addressReadyAt = Date.now();

  const context = await chromium.launchPersistentContext(join(folder, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run'],
  });
  const launchedAt = Date.now();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.addInitScript(() => {
    // Frames inside the window (the Widgets tab's overlay page) speak to the program their own way.
    if (window.top !== window) return;
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    window.__emits = [];
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      send(text) {
        const message = JSON.parse(text);
        if (message.cmd === 'plugin:event|emit') window.__emits.push({ event: message.args?.event, payload: message.args?.payload });
        super.send(text);
      }
    };
  });
  if (initScript) await page.addInitScript(initScript);
  const openedAt = Date.now();
  await page.goto(address);
  await page.waitForSelector('#vertical-tab-0');
  const shownAt = Date.now();
  // Without stored credentials the sign-in dialog opens by itself and cannot be dismissed: sign in at
  // the loopback identity provider first.
  const signInDialog = page.getByRole('dialog');
  if (signIn && !storedCredentials && await signInDialog.getByLabel('Email').waitFor({ timeout: 10000 }).then(() => true, () => false)) {
    await signInDialog.getByLabel('Email').fill(user.email);
    await signInDialog.getByLabel('Password').fill(user.password);
    await signInDialog.getByRole('button', { name: 'Login' }).click();
    await signInDialog.waitFor({ state: 'detached', timeout: 30000 });
  }

  return {
    page,
    context,
    problems,
    // The program's process id.
    get pid() {
      return launched.child.pid;
    },
    address,
    dataDir,
    remote,
    identity,
    user,
    // The address of a further window the program opens (null when none within `timeout` ms).
    addressOf: (label, timeout) => addressOf(label, timeout),
    violations: () => page.evaluate(() => window.__violations),
    openedAt,
    timings: { address: addressAt, browser: launchedAt - addressReadyAt, shell: shownAt - openedAt },
    // Shows tab `n` and waits for its page; returns the milliseconds from the click to the page drawn.
    async openTab(n, name, ready) {
      const clicked = Date.now();
      await page.locator(`#vertical-tab-${n}`).click();
      await page.locator(`#vertical-tabpanel-${n} [data-page="${name}"]`).waitFor({ timeout: 15000 });
      if (ready) await ready();
      return Date.now() - clicked;
    },
    emitsNamed: (event) => page.evaluate((event) => window.__emits.filter((e) => e.event === event).map((e) => e.payload), event),
    backEnd: (event, payload, answer, timeout) => askBackEnd(page, event, payload, answer, timeout),
    // Ends the program and starts it again on the same data folder (see launchProgram); the main window
    // stays connected to the ended one.
    restart: (between) => launched.restart(between),
    // Sends SIGTERM twice, `gap` ms apart, as a service stop may; how the program ended ({ code, signal }),
    // or null when it was still running 30 s later.
    async endBySignals(gap) {
      let timer;
      const ended = new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), 30000);
        launched.child.once('exit', (code, signal) => resolve({ code, signal }));
      });
      launched.child.kill('SIGTERM');
      await sleep(gap);
      launched.child.kill('SIGTERM');
      return ended.finally(() => clearTimeout(timer));
    },
    async close() {
      await context.close().catch(() => {});
      await launched.close();
    },
  };
}

// Sends `event` from `page` (a window of the program) once a listener on `answer` is in place; the answer's
// payload, or null when none comes within `timeout`.
export function askBackEnd(page, event, payload, answer, timeout = 5000) {
  return page.evaluate(([event, payload, answer, timeout]) => new Promise((resolve) => {
    let stop = () => {};
    const timer = setTimeout(() => { stop(); resolve(null); }, timeout);
    window.__VORTIQ__.listen(answer, (e) => { clearTimeout(timer); stop(); resolve(e.payload ?? null); }).then((unlisten) => {
      stop = unlisten;
      window.__VORTIQ__.emit(event, payload);
    });
  }), [event, payload, answer, timeout]);
}

// Reads a JSON file of the data folder, or null while it is missing or half written.
export function readJson(path) {
  if (!existsSync(path)) return null;
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null;
  }
}

// Waits until `probe` gives something other than null/false (files are saved after a debounce).
export async function eventually(probe, timeout = 30000) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== false && value !== undefined) return value;
    if (Date.now() > until) return null;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Runs a script's checks on a started program: a throw is a failure, and so are the window's console
// errors and policy violations; the program always ends, and the exit code tells whether all passed.
export async function checkPage(app, { check, failures, finish }, name, body) {
  try {
    await body();
    const violations = await app.violations();
    check(violations.length === 0, `no policy violation: ${violations.join('; ')}`);
    check(app.problems.length === 0, app.problems.join('\n'));
  } catch (error) {
    failures.push(String(error && error.stack ? error.stack : error));
  } finally {
    await app.close();
  }
  finish(name);
}
