// Opens the program's main window in headless Chromium from the address browser mode printed, waits
// for the back end to retitle the page once the page's round trips are done, then checks the token
// and the one-page-per-window rule. Exit code 0 when every check passed.
//   node browser_mode.mjs <address with token>
import { chromium, request } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const address = process.argv[2];
const origin = new URL(address).origin;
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
