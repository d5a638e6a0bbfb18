// The overlay page in headless Chromium, driven line by line by a C++ test that runs the program's servers.
//   node overlay_page.mjs <web port> <socket.io port> <query>
// The page is opened as http://127.0.0.1:<web port>/widgets/index.html?<query>&io=<socket.io port>.
// Prints one JSON line per happening; reads commands on stdin:
//   {"op":"frame","id":id,"text":t}  waits until the widget's drawn frame shows t, then records its every text
//   {"op":"seen","id":id,"text":t}   waits until the frame has shown t at some point since "frame"
//   {"op":"selected","id":id}        waits until the frame is drawn as the selected one
//   {"op":"drag","id":id,"dx":x,"dy":y}  presses on the frame's centre and moves it by (x, y)
//   {"op":"style","id":id,"text":t}  waits until the frame shows t and its pictures have loaded or failed,
//                                    then reports how it is drawn
//   {"op":"playing","id":id}         waits until the frame's video has played a while, then reports as "style"
//   {"op":"stage","width":w,"height":h}  waits until the page's stage is w x h pixels
//   {"op":"record","ms":ms,"path":p} records a WebM video of ms milliseconds into the file p
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const [webPort, ioPort, query] = process.argv.slice(2);
const print = (line) => process.stdout.write(JSON.stringify(line) + '\n');
const origin = `http://127.0.0.1:${webPort}`;

const profile = mkdtempSync(join(tmpdir(), 'vortiq-overlay-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run', '--autoplay-policy=no-user-gesture-required'],
});
const close = async () => {
  await context.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
};
try {
  const page = await context.newPage();
  page.on('pageerror', (error) => print({ event: 'pageerror', message: error.message }));
  page.on('console', (message) => {
    if (message.type() === 'error') print({ event: 'console', message: message.text() });
  });
  const response = await page.goto(`${origin}/widgets/index.html?${query}&io=${ioPort}`);
  print({ event: 'loaded', status: response ? response.status() : 0 });
  await page.waitForFunction(() => document.body.dataset.connected === 'true', null, { timeout: 30000 });
  print({ event: 'connected' });

  // How a frame is drawn, as the audience sees it.
  const drawnStyle = (id) => {
    const frame = document.querySelector(`.frame[data-id="${id}"]`);
    const body = frame.firstElementChild;
    const style = getComputedStyle(body);
    const video = body.querySelector('video');
    const text = body.querySelector('.text-body');
    return {
      transform: getComputedStyle(frame).transform,
      shown: getComputedStyle(frame).display !== 'none' && !body.classList.contains('hidden'),
      color: style.color,
      background: style.backgroundColor,
      fontSize: style.fontSize,
      fontFamily: style.fontFamily,
      stroke: style.getPropertyValue('-webkit-text-stroke-width') + ' ' + style.getPropertyValue('-webkit-text-stroke-color'),
      media: body.querySelector('img, video')?.getAttribute('src') ?? null,
      volume: video?.volume ?? null,
      playing: video ? !video.paused && !video.ended : null,
      // Pictures laid out whose file did not load: the browser draws its broken-image frame for them.
      broken: [...body.querySelectorAll('img')]
        .filter((img) => img.getClientRects().length > 0 && img.complete && img.naturalWidth === 0).length,
      // How far a text starts above its box (cut at its start when above 0).
      textAbove: text ? Math.round(frame.getBoundingClientRect().top - text.getBoundingClientRect().top) : null,
    };
  };
  // A few seconds of a changing picture, as a WebM file in base64.
  const recordVideo = async (ms) => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 90;
    const paint = canvas.getContext('2d');
    let hue = 0;
    const draw = setInterval(() => {
      paint.fillStyle = `hsl(${(hue += 15) % 360}, 80%, 50%)`;
      paint.fillRect(0, 0, 160, 90);
    }, 40);
    const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm' });
    const chunks = [];
    recorder.ondataavailable = (event) => chunks.push(event.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    recorder.start(100);
    await new Promise((resolve) => setTimeout(resolve, ms));
    recorder.stop();
    await stopped;
    clearInterval(draw);
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
  };

  // A frame counts once its record has come (it then carries the widget's type).
  const frameText = (id) => `(document.querySelector('.frame[data-id="${id}"][data-type]')?.textContent ?? null)`;
  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    const command = JSON.parse(line);
    try {
      if (command.op === 'frame') {
        await page.waitForFunction(`${frameText(command.id)} === ${JSON.stringify(command.text)}`, null,
          { timeout: 30000 });
        await page.evaluate((id) => {
          const frame = document.querySelector(`.frame[data-id="${id}"]`);
          const seen = (window.__seen ??= {});
          seen[id] = [frame.textContent];
          new MutationObserver(() => seen[id].push(frame.textContent))
            .observe(frame, { subtree: true, childList: true, characterData: true });
        }, command.id);
        print({ event: 'frame', id: command.id });
      } else if (command.op === 'selected') {
        await page.waitForSelector(`.frame.selected[data-id="${command.id}"]`, { timeout: 30000 });
        print({ event: 'selected', id: command.id });
      } else if (command.op === 'drag') {
        const box = await page.locator(`.frame[data-id="${command.id}"]`).boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + command.dx / 2, y + command.dy / 2, { steps: 4 });
        await page.mouse.move(x + command.dx, y + command.dy, { steps: 4 });
        await page.mouse.up();
        print({ event: 'dragged', id: command.id });
      } else if (command.op === 'style' || command.op === 'playing') {
        if (command.op === 'style') {
          await page.waitForFunction(`${frameText(command.id)} === ${JSON.stringify(command.text)}`, null,
            { timeout: 30000 });
          await page.waitForFunction((id) => [...document.querySelectorAll(`.frame[data-id="${id}"] img[src]`)]
            .every((img) => img.complete), command.id, { timeout: 30000 });
        } else {
          await page.waitForFunction((id) => {
            const video = document.querySelector(`.frame[data-id="${id}"] video`);
            return video && !video.paused && video.currentTime > 0.3;
          }, command.id, { timeout: 30000 });
        }
        print({ event: command.op, id: command.id, ...(await page.evaluate(drawnStyle, command.id)) });
      } else if (command.op === 'stage') {
        await page.waitForFunction(({ width, height }) => {
          const stage = document.getElementById('stage');
          return stage.offsetWidth === width && stage.offsetHeight === height;
        }, command, { timeout: 10000 });
        print({ event: 'stage' });
      } else if (command.op === 'record') {
        const recorder = await context.newPage();
        const bytes = await recorder.evaluate(recordVideo, command.ms);
        await recorder.close();
        writeFileSync(command.path, Buffer.from(bytes, 'base64'));
        print({ event: 'recorded', bytes: bytes.length });
      } else if (command.op === 'seen') {
        await page.waitForFunction(
          `(window.__seen?.[${JSON.stringify(command.id)}] ?? []).includes(${JSON.stringify(command.text)})`,
          null, { timeout: 30000 });
        print({ event: 'seen', id: command.id, text: command.text });
      }
    } catch (error) {
      const html = await page.evaluate(() => document.body.outerHTML).catch(() => '');
      print({ event: 'failed', op: command.op, message: String(error), html });
    }
  }
} catch (error) {
  print({ event: 'failed', message: String(error && error.stack ? error.stack : error) });
} finally {
  await close();
}
