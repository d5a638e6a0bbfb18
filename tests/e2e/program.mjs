// The real program in browser mode with a fresh data folder, and headless Chromium on its main window:
// what the page checks share. The program's local servers have fixed ports, so tests using this take the
// ctest lock vortiq_program_ports.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { crc32 } from 'node:zlib';
import { startIdentityProvider } from './identity_provider.mjs';

// The account the program signs in with at start, from a stored credentials file, at a loopback identity
// provider: the sign-in dialog never covers the page.
export const streamer = { email: 'streamer@example.com', password: 'correct horse', name: 'Loopback Streamer' };

// `files` maps paths under the data folder to their text, written before the program starts.
export async function startProgram(program, { env = {}, files = {} } = {}) {
  const identity = await startIdentityProvider({ users: [streamer] });
  files = { 'auth/credentials.json': JSON.stringify({ email: streamer.email, password: streamer.password }), ...files };
  env = { VORTIQ_IDENTITY_URL: identity.url, ...env };
  const folder = mkdtempSync(join(tmpdir(), 'vortiq-page-'));
  for (const sub of ['data', 'runtime', 'chromium']) mkdirSync(join(folder, sub));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, 'data', path)), { recursive: true });
    writeFileSync(join(folder, 'data', path), text);
  }
  const started = Date.now();
  const child = spawn(program, [], {
    env: { ...process.env, VORTIQ_BROWSER: '1', VORTIQ_DATA_DIR: join(folder, 'data'), XDG_RUNTIME_DIR: join(folder, 'runtime'), ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let printed = '';
  child.stdout.on('data', (chunk) => (printed += chunk));
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const address = await new Promise((resolve, reject) => {
    const look = () => /^vortiq: open (\S+)$/m.exec(printed)?.[1];
    const poll = setInterval(() => {
      if (look()) {
        clearInterval(poll);
        clearTimeout(timer);
        resolve(look());
      }
    }, 50);
    const timer = setTimeout(() => {
      clearInterval(poll);
      reject(new Error('the program printed no address within 60 s'));
    }, 60000);
    ended.then((code) => {
      clearInterval(poll);
      clearTimeout(timer);
      reject(new Error(`the program ended with ${code} before printing its address`));
    });
  });
  const context = await chromium.launchPersistentContext(join(folder, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1000, height: 700 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run'],
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.goto(address);
  await page.waitForSelector('#vertical-tab-0');
  await page.getByText(streamer.name).waitFor({ timeout: 30000 });
  return {
    page,
    problems,
    started,
    dataFolder: join(folder, 'data'),
    printed: () => printed,
    // Emits `event` and resolves with the first payload of `answer` (null after `timeout` ms).
    backEnd: (event, payload, answer, timeout = 5000) =>
      page.evaluate(([event, payload, answer, timeout]) => new Promise((resolve) => {
        let stop = () => {};
        const timer = setTimeout(() => { stop(); resolve(null); }, timeout);
        window.__VORTIQ__.listen(answer, (e) => { clearTimeout(timer); stop(); resolve(e.payload); }).then((unlisten) => {
          stop = unlisten;
          window.__VORTIQ__.emit(event, payload);
        });
      }), [event, payload, answer, timeout]),
    openTab: async (n, name) => {
      await page.locator(`#vertical-tab-${n}`).first().click();
      await page.locator(`[data-page="${name}"]`).waitFor({ timeout: 15000 });
    },
    close: async () => {
      await context.close();
      child.kill('SIGKILL');
      await ended;
      await identity.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// A zip archive of stored (uncompressed) entries: `files` maps entry names to their text.
export function zipOf(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const nameBytes = Buffer.from(name, 'utf8');
    const data = Buffer.from(text, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}
