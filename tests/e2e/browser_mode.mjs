// Opens the program's main window in headless Chromium from the address browser mode printed, waits
// for the back end to retitle the page once the page's round trips are done, then checks the token
// and the one-page-per-window rule (the tab let go is told why), that a binary frame is refused, and that
// another server on this host, which the browser sends the program's cookie, gets nothing that opens the
// bridge. Exit code 0 when every check passed.
//   node browser_mode.mjs <address with token>
import { chromium, request } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const address = process.argv[2];
const origin = new URL(address).origin;
const port = Number(new URL(address).port);
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

const profile = mkdtempSync(join(tmpdir(), 'vortiq-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const first = await context.newPage();
  // What goes wrong inside the page shows in the test's output.
  first.on('pageerror', (error) => console.error('page error:', error.message));
  first.on('console', (message) => {
    if (message.type() === 'error') console.error('page console:', message.text());
  });
  const response = await first.goto(address);
  check(response && response.status() === 200, `the printed address answers 200 (got ${response && response.status()})`);
  check(!first.url().includes('token='), `the token leaves the address bar (${first.url()})`);
  await first.waitForFunction(() => document.title === 'Finished', null, { timeout: 60000 });

  // A second tab on the same window takes it over; the first one's calls are refused from then on.
  const second = await context.newPage();
  await second.goto(origin + '/');
  const call = (page) => page.evaluate(() =>
    window.__VORTIQ__.invoke('test_echo', { value: 1 }).then((v) => 'ok:' + v, (e) => 'refused:' + e));
  check((await call(second)) === 'ok:2', 'the newer tab talks to the back end');
  const old = await call(first);
  check(old.startsWith('refused:'), `the older tab is let go (${old})`);
  // ...and knows why at once, so that it can say so.
  const lossOf = (page) => page.evaluate(() => new Promise((resolve) => {
    if (typeof window.__VORTIQ__.onLost !== 'function') resolve('no onLost');
    setTimeout(() => resolve('not told'), 5000);
    window.__VORTIQ__.onLost(resolve);
  }));
  const firstLoss = await lossOf(first);
  check(firstLoss === 'replaced', `the older tab is told that another one took the window (${firstLoss})`);

  // Another server on this host, visited in the same browser: cookies ignore ports, so it is sent the
  // program's cookie; neither its page nor its process opens the bridge with it.
  const cookies = [];
  const other = createServer((incoming, answer) => {
    cookies.push(incoming.headers.cookie ?? '');
    answer.writeHead(200, { 'content-type': 'text/html' });
    answer.end('<!doctype html><title>another server</title>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const otherOrigin = `http://127.0.0.1:${other.address().port}`;
  const visitor = await context.newPage();
  await visitor.goto(otherOrigin + '/');
  const cookie = cookies.join('; ');
  check(cookie.includes(`vortiq-${port}=`), `the browser sends the other server the program's cookie (${cookie})`);
  const socket = `ws://127.0.0.1:${port}/__vortiq/ws?window=main`;
  const fromPage = await visitor.evaluate((url) => new Promise((resolve) => {
    const ws = new WebSocket(url);
    ws.onopen = () => resolve('opened');
    ws.onclose = () => resolve('refused');
  }), socket);
  check(fromPage === 'refused', `the other server's page cannot open the bridge (${fromPage})`);
  const upgrade = (headers) => new Promise((resolve) => {
    const asked = httpRequest({
      host: '127.0.0.1', port, path: '/__vortiq/ws?window=main',
      headers: { connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13',
        'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==', ...headers },
    });
    asked.on('upgrade', (answer, raw) => { raw.destroy(); resolve(101); });
    asked.on('response', (answer) => { answer.resume(); resolve(answer.statusCode); });
    asked.on('error', () => resolve(0));
    asked.end();
  });
  for (const [headers, what] of [
    [{ cookie }, 'the cookie without an origin'],
    [{ cookie, origin }, "the cookie with the program's origin"],
  ]) {
    const status = await upgrade(headers);
    check(status === 403, `${what} opens no bridge (got ${status})`);
  }
  check((await call(second)) === 'ok:2', 'the tab that has the window keeps it');

  // The program runs without keys here: a page that starts to listen to key presses (a key field that got
  // the focus) is told so.
  const told = await second.evaluate(() => new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 10000);
    window.__VORTIQ__.listen('notification::notify', (e) => {
      clearTimeout(timer);
      resolve(e.payload);
    }).then(() => window.__VORTIQ__.listen('input-key-press', () => {}));
  }));
  check(Array.isArray(told) && String(told[0]).startsWith('Não é possível capturar teclas') && told[1]?.type === 'warning',
    `a key listener is told that keys cannot work here (${JSON.stringify(told)})`);
  // A binary frame is no message of the bridge's: a call in one is answered as refused, not left waiting.
  // (The socket takes the window over from the tab that opens it, which is told so in the close frame.)
  const binary = await second.evaluate((path) => new Promise((resolve) => {
    const key = encodeURIComponent(localStorage.getItem('vortiq-key') || '');
    const ws = new WebSocket(`ws://${location.host}${path}&key=${key}`);
    const timer = setTimeout(() => resolve('no answer'), 10000);
    ws.onopen = () => ws.send(new TextEncoder().encode(JSON.stringify({ kind: 'invoke', id: 5, cmd: 'test_echo', args: { value: 1 } })));
    ws.onmessage = (event) => {
      const message = [JSON.parse(event.data)].flat().find((each) => each.kind === 'reply');
      if (!message) return;
      clearTimeout(timer);
      ws.close();
      resolve(message);
    };
  }), '/__vortiq/ws?window=main');
  check(binary?.id === 5 && binary?.ok === false && binary?.value === 'malformed invoke: a binary frame',
    `a call in a binary frame is answered as refused (${JSON.stringify(binary)})`);
  const secondLoss = await lossOf(second);
  check(secondLoss === 'replaced', `the tab whose window a socket took is told so (${secondLoss})`);
  await visitor.close();
  // The browser keeps its connection to that server for later; waiting for it to go took two minutes.
  other.closeAllConnections();
  await new Promise((resolve) => other.close(resolve));

  const outsider = await request.newContext();
  for (const [url, headers, what] of [
    [origin + '/', {}, 'a request without the token'],
    [origin + '/?token=0123', {}, 'a request with a wrong token'],
    [origin + '/assets/test.js', {}, 'a script without the token'],
  ]) {
    const answer = await outsider.get(url, { headers, maxRedirects: 0 });
    check(answer.status() === 403, `${what} is refused (got ${answer.status()})`);
  }
  await outsider.dispose();
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('browser mode: all checks passed');
