// The overlay pages a benchmark keeps open: each runs bench/live/page.mjs in a child process and reports,
// when asked, what it received since the last report.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export function startPage(kind) {
  const child = spawn(process.execPath, [join(here, 'page.mjs'), kind, '8101'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const page = { kind, child, count: 0, ready: false, waiters: [] };
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if (message.ready) page.ready = true;
    if (message.count !== undefined) page.count = message.count;
    if (message.report) page.waiters.shift()?.(message.report);
  });
  page.report = () => new Promise((resolve) => {
    page.waiters.push(resolve);
    child.stdin.write('report\n');
  });
  return page;
}
