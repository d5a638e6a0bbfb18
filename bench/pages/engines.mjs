// The two engines the page benchmark drives, behind one small driver: headless Chromium through Playwright
// (the page tests' browser), and WebKitGTK's MiniBrowser through WebKitWebDriver (Debian's
// webkit2gtk-driver) on an Xvfb display of its own, drawing without accelerated compositing as the
// program's own window does (its pages' web views have the policy "never").
//   driver.evaluate(fn, arg): fn(arg) run in the page, its promise awaited, its JSON value returned;
//   driver.click(x, y, button) a mouse click (left, or button 'right') at a place of the viewport; driver.press(key) a key ('Escape');
//   driver.webProcessSeconds(): the CPU time (utime + stime, s) of the page's web processes so far;
//   driver.screenshot(): the viewport as PNG bytes (null where the engine cannot give it); driver.cdp: a Chromium DevTools session on the page (null
//   in WebKitGTK); driver.close().
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TICKS = 100; // Linux's USER_HZ, in which /proc gives CPU times

// Every process with its parent, command and CPU time, from /proc.
function processes() {
  const list = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      list.push({ pid: Number(name), ppid: Number(fields[1]), command, seconds: (Number(fields[11]) + Number(fields[12])) / TICKS });
    } catch {
      // gone meanwhile
    }
  }
  return list;
}

// The CPU seconds of the descendants of `root` that `isWebProcess(command)` picks.
function descendantSeconds(root, isWebProcess) {
  const list = processes();
  const inside = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of list) {
      if (!inside.has(p.pid) && inside.has(p.ppid)) {
        inside.add(p.pid);
        grew = true;
      }
    }
  }
  return list.filter((p) => p.pid !== root && inside.has(p.pid) && isWebProcess(p.command)).reduce((sum, p) => sum + p.seconds, 0);
}

// `page` is a Playwright page of a persistent context whose browser process runs with `profileDir`.
export async function chromiumDriver(page, profileDir) {
  // Its crash reporter names the profile too, in another argument.
  const browser = processes().find((p) => p.command.includes(`--user-data-dir=${profileDir}`) && !p.command.some((a) => a.startsWith('--type=')));
  const cdp = await page.context().newCDPSession(page);
  return {
    engine: 'chromium',
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    click: (x, y, button = 'left') => page.mouse.click(x, y, { button }),
    press: (key) => page.keyboard.press(key),
    screenshot: () => page.screenshot(),
    // A renderer forked from the zygote writes its command line anew, as one string.
    webProcessSeconds: () => (browser ? descendantSeconds(browser.pid, (command) => command.join(' ').includes('--type=renderer')) : NaN),
    cdp,
    close: async () => {},
  };
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

// An Xvfb display of its own: its name and the server's process.
export async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const number = await new Promise((resolve, reject) => {
    let printed = '';
    server.stdout.on('data', (chunk) => {
      printed += chunk;
      if (printed.includes('\n')) resolve(printed.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  process.once('exit', () => server.kill());
  return { display: `:${number}`, server };
}

// MiniBrowser at `address` in a window whose viewport is `viewport`. `env` is added to the driver's
// environment, which the browser and its web process inherit.
export async function webkitDriver(address, viewport, env = {}) {
  const { display, server } = await startDisplay();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    // The program's pages draw in software, without accelerated compositing: the same here.
    env: { ...process.env, DISPLAY: display, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...env },
  });
  driver.stderr.on('data', () => {});
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const answer = await fetch(base + path, { method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const { value } = await answer.json();
    if (value && value.error) throw new Error(`WebDriver ${path}: ${value.error}: ${value.message}`);
    return value;
  };
  const shutDown = () => {
    driver.kill('SIGTERM');
    server.kill('SIGTERM');
  };
  let session;
  try {
    for (let waited = 0; ; waited += 100) {
      const up = await fetch(`${base}/status`).then((r) => r.ok, () => false);
      if (up) break;
      if (waited > 20000) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
    session = await call('POST', '/session', {
      capabilities: { alwaysMatch: { browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
    });
  } catch (error) {
    shutDown();
    throw error;
  }
  const at = `/session/${session.sessionId}`;
  await call('POST', `${at}/timeouts`, { script: 600000, pageLoad: 120000 });
  // The window's frame around the viewport, measured once, so the viewport is the size asked for.
  await call('POST', `${at}/window/rect`, { width: viewport.width, height: viewport.height });
  await call('POST', `${at}/url`, { url: 'about:blank' });
  const inner = await call('POST', `${at}/execute/sync`, { script: 'return [innerWidth, innerHeight]', args: [] });
  await call('POST', `${at}/window/rect`, { width: 2 * viewport.width - inner[0], height: 2 * viewport.height - inner[1] });
  await call('POST', `${at}/url`, { url: address });

  const evaluate = async (fn, arg) => {
    const script = `const done = arguments[1];
      Promise.resolve().then(() => (${fn.toString()})(arguments[0]))
        .then((value) => done({ value: value === undefined ? null : value }), (e) => done({ error: String(e && e.stack ? e.stack : e) }));`;
    const answer = await call('POST', `${at}/execute/async`, { script, args: [arg === undefined ? null : arg] });
    if (answer && answer.error) throw new Error(answer.error);
    return answer?.value;
  };
  const KEYS = { Escape: '\uE00C', Enter: '\uE007' };
  return {
    engine: 'webkit',
    evaluate,
    click: (x, y, button = 'left') =>
      call('POST', `${at}/actions`, {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) },
              { type: 'pointerDown', button: button === 'right' ? 2 : 0 },
              { type: 'pointerUp', button: button === 'right' ? 2 : 0 },
            ],
          },
        ],
      }),
    press: (key) =>
      call('POST', `${at}/actions`, {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEYS[key] ?? key }, { type: 'keyUp', value: KEYS[key] ?? key }] }],
      }),
    // The driver's screenshot waits for a composited frame, which never comes without compositing.
    screenshot: async () => null,
    webProcessSeconds: () => descendantSeconds(driver.pid, (command) => command[0].endsWith('WebKitWebProcess')),
    cdp: null,
    close: async () => {
      await call('DELETE', at).catch(() => {});
      shutDown();
    },
  };
}
