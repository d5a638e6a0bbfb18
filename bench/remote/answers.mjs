// Memory of the real program when remote parties answer with bodies far longer than any real answer: the
// live site's room lookup and the webcast API's gift list each answering 1 GiB at start (the gift
// catalogue's fetch, no cache in the data folder), then the donation web API answering the widget
// description with 1 GiB after a "livepix::connect::post" from the main window's bridge, once with its
// length announced and once without (chunked).
//
//   node bench/remote/answers.mjs <vortiq executable> [--json file]
//
// Per case: the program's peak resident set (VmHWM) before the answers and once they have ended, the bytes
// each answer got out before the program stopped reading, and the seconds that took. The stand-in streams
// each body as fast as the program reads it and stops when the program hangs up. All on loopback; ends by
// itself and kills the program. Ports 8101/8102 are the program's own: run it in a network namespace of its
// own. Needs the npm packages of bench/live and tests/e2e (scripts/install-deps).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { optionOf } from '../../tests/e2e/program.mjs';
import { connectBridge } from '../live/bridge_client.mjs';

const GIB = 1024 ** 3;
const args = process.argv.slice(2);
const program = args[0];
if (!program || program.startsWith('--')) {
  console.error('usage: node bench/remote/answers.mjs <vortiq executable> [--json file]');
  process.exit(2);
}
const jsonOut = optionOf(args, '--json');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One answer of `size` bytes announced, streamed in 64 KiB pieces; resolves with what got out.
function streamHuge(res, size, announce) {
  const piece = Buffer.alloc(64 * 1024, 'x');
  const started = performance.now();
  res.writeHead(200, announce ? { 'Content-Type': 'application/json', 'Content-Length': String(size) } : { 'Content-Type': 'application/json' });
  res.write('{"data":"');
  let sent = 0;
  return new Promise((resolve) => {
    const done = () => resolve({ bytes: sent, seconds: (performance.now() - started) / 1000 });
    res.on('close', done);
    const pump = () => {
      while (sent < size - 16) {
        sent += piece.length;
        if (!res.write(piece)) return res.once('drain', pump);
      }
      res.end('"}');
    };
    pump();
  });
}

function standIn(huge, announce) {
  const answers = new Map();  // path -> promise of what got out
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (huge.has(path) || [...huge].some((prefix) => prefix.endsWith('/') && path.startsWith(prefix))) {
      answers.set(path, streamHuge(res, GIB, announce));
    } else if (path.startsWith('/pubsub/widget/')) {
      res.end('{"token":"t"}');
    } else {
      res.end('{}');
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, answers, url: `http://127.0.0.1:${server.address().port}` })));
}

function peakKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

async function runCase(name, huge, act, announce = true) {
  const remote = await standIn(new Set(huge), announce);
  const data = mkdtempSync(join(tmpdir(), 'vortiq-answers-'));
  const child = spawn(program, [], {
    env: { ...process.env, VORTIQ_BROWSER: '1', VORTIQ_DATA_DIR: data, XDG_RUNTIME_DIR: data,
      VORTIQ_LIVE_SITE_URL: remote.url, VORTIQ_WEBCAST_API_URL: remote.url, VORTIQ_DONATION_API_URL: remote.url,
      VORTIQ_SERVICE_API_URL: remote.url, VORTIQ_IDENTITY_URL: remote.url, VORTIQ_DONATION_SOCKET_URL: 'ws://127.0.0.1:9/ws' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let printed = '';
  child.stdout.on('data', (chunk) => (printed += chunk));
  child.stderr.on('data', () => {});
  try {
    const address = await (async () => {
      for (let waited = 0; waited < 60000; waited += 50) {
        const found = /^vortiq: open (\S+)$/m.exec(printed)?.[1];
        if (found) return found;
        await sleep(50);
      }
      throw new Error('the program printed no address within 60 s');
    })();
    const before = peakKiB(child.pid);
    await act(address);
    for (let waited = 0; remote.answers.size < huge.length && waited < 120000; waited += 50) await sleep(50);
    const outcomes = Object.fromEntries(await Promise.all([...remote.answers].map(async ([path, p]) => [path, await p])));
    await sleep(500);
    const result = { case: name, peak_before_mib: +(before / 1024).toFixed(1), peak_after_mib: +(peakKiB(child.pid) / 1024).toFixed(1), answers: outcomes };
    console.log(JSON.stringify(result));
    return result;
  } finally {
    child.kill('SIGKILL');
    remote.server.closeAllConnections();
    remote.server.close();
    rmSync(data, { recursive: true, force: true });
  }
}

const results = [];
results.push(await runCase('room and gift list at start', ['/api-live/user/room', '/webcast/gift/list'], async () => {}));
results.push(await runCase('widget description', ['/widgets/'], async (address) => {
  const bridge = await connectBridge(address);
  await bridge.emit('livepix::connect::post', 'https://widget.example/embed/bench');
}));
results.push(await runCase('widget description, length not announced', ['/widgets/'], async (address) => {
  const bridge = await connectBridge(address);
  await bridge.emit('livepix::connect::post', 'https://widget.example/embed/bench');
}, false));
if (jsonOut) writeFileSync(jsonOut, JSON.stringify(results, null, 2));
process.exit(0);
