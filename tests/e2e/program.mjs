// The real program in browser mode with a data folder of its own, and its main window in headless
// Chromium: what the page tests share. Every emit the page sends is recorded (window.__emits) before the
// page's own scripts run, so a test can see what reached the bridge.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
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

// Starts the program and opens its main window; `close` ends both and removes the folder.
export async function startProgram(program, { env = {}, latest } = {}) {
  const remote = await startRemoteStandIn({ latest });
  const user = { email: 'streamer@example.com', password: 'correct horse', name: 'Loopback Streamer' };
  const identity = await startIdentityProvider({ users: [user] });
  const remoteEnv = Object.fromEntries(
    ['VORTIQ_LIVE_SITE_URL', 'VORTIQ_SERVICE_API_URL', 'VORTIQ_DONATION_API_URL'].map((name) => [name, remote.url]),
  );
  remoteEnv.VORTIQ_IDENTITY_URL = identity.url;
  remoteEnv.VORTIQ_DONATION_SOCKET_URL = remote.url.replace('http:', 'ws:') + '/ws';
  const folder = mkdtempSync(join(tmpdir(), 'vortiq-page-'));
  for (const sub of ['data', 'runtime', 'chromium']) mkdirSync(join(folder, sub));
  const dataDir = join(folder, 'data');
  const started = Date.now();
  const child = spawn(program, [], {
    env: { ...process.env, ...remoteEnv, VORTIQ_BROWSER: '1', VORTIQ_DATA_DIR: dataDir, XDG_RUNTIME_DIR: join(folder, 'runtime'), ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let printed = '';
  child.stdout.on('data', (chunk) => (printed += chunk));
  const address = await new Promise((resolve, reject) => {
    const look = () => /^vortiq: open (\S+)$/m.exec(printed)?.[1];
    const poll = setInterval(() => look() && done(resolve, look()), 50);
    const timer = setTimeout(() => done(reject, new Error('the program printed no address within 60 s')), 60000);
    const ended = (code) => done(reject, new Error(`the program ended with ${code} before opening its window`));
    const done = (fn, value) => {
      clearInterval(poll);
      clearTimeout(timer);
      child.off('exit', ended);
      fn(value);
    };
    child.on('exit', ended);
  });
  const addressAt = Date.now();

  const context = await chromium.launchPersistentContext(join(folder, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1000, height: 700 },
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
  const openedAt = Date.now();
  await page.goto(address);
  await page.waitForSelector('#vertical-tab-0');
  const shownAt = Date.now();
  // Without stored credentials the sign-in dialog opens by itself and cannot be dismissed: sign in at
  // the loopback identity provider first.
  const signIn = page.getByRole('dialog');
  if (await signIn.getByLabel('Email').waitFor({ timeout: 10000 }).then(() => true, () => false)) {
    await signIn.getByLabel('Email').fill(user.email);
    await signIn.getByLabel('Password').fill(user.password);
    await signIn.getByRole('button', { name: 'Login' }).click();
    await signIn.waitFor({ state: 'detached', timeout: 30000 });
  }

  return {
    page,
    problems,
    dataDir,
    remote,
    timings: { address: addressAt - started, browser: launchedAt - addressAt, shell: shownAt - openedAt },
    // Shows tab `n` and waits for its page; returns the milliseconds from the click to the page drawn.
    async openTab(n, name, ready) {
      const clicked = Date.now();
      await page.locator(`#vertical-tab-${n}`).click();
      await page.locator(`#vertical-tabpanel-${n} [data-page="${name}"]`).waitFor({ timeout: 15000 });
      if (ready) await ready();
      return Date.now() - clicked;
    },
    emitsNamed: (event) => page.evaluate((event) => window.__emits.filter((e) => e.event === event).map((e) => e.payload), event),
    // Sends `event` from the page once a listener on `answer` is in place; the answer's payload, or null
    // when none comes within `timeout`.
    backEnd: (event, payload, answer, timeout = 5000) =>
      page.evaluate(([event, payload, answer, timeout]) => new Promise((resolve) => {
        let stop = () => {};
        const timer = setTimeout(() => { stop(); resolve(null); }, timeout);
        window.__VORTIQ__.listen(answer, (e) => { clearTimeout(timer); stop(); resolve(e.payload ?? null); }).then((unlisten) => {
          stop = unlisten;
          window.__VORTIQ__.emit(event, payload);
        });
      }), [event, payload, answer, timeout]),
    async close() {
      await context.close().catch(() => {});
      child.kill('SIGKILL');
      await remote.close();
      await identity.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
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
