// A loopback stand-in of the live site for the live-site scripts in Chromium: the live page, which fetches its
// first batch from /webcast/im/fetch/ and opens its push socket under /webcast/im/ through a subclass of
// WebSocket, the batch and the socket's frames of each named room, and a same-origin frame page. Also the
// six scripts as the program injects them, and a stand-in of the program's event bridge.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { WebSocketServer } = createRequire(new URL('../../peers/package.json', import.meta.url))('ws');

// In the program's injection order, joined as it joins them.
export const scriptNames = ['zlib_and_gzip.min.js', 'wsHook.js', 'compiledpb.js', 'webcastDataConverter.js',
  'webcastProtobuf.js', 'eventproc.js'];
export const injectedScripts = (folder) => scriptNames.map((name) => readFileSync(join(folder, name), 'utf8')).join('\n');

// The page's query: room (which batch and frames), binary ("arraybuffer" or "blob"), batch ("fetch", "xhr"
// or "none"). It counts what it got in window.__page; `done` once the room's last (text) frame came.
const livePage = `<!doctype html><html><head><meta charset="utf-8"><title>live</title></head><body><script>
const query = new URLSearchParams(location.search);
window.__page = { frames: 0, done: false, batch: null };
class RoomSocket extends WebSocket {
  constructor(url) {
    super(url);
    this.binaryType = query.get('binary') || 'arraybuffer';
  }
  counted() { return ++window.__page.frames; }
}
const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
function firstBatch(url) {
  if (query.get('batch') === 'xhr') {
    return new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open('GET', url);
      request.responseType = 'arraybuffer';
      request.onload = () => resolve(request.response);
      request.send();
    });
  }
  return fetch(url).then((answer) => answer.arrayBuffer());
}
(async () => {
  if (query.get('batch') !== 'none') window.__page.batch = hex(await firstBatch('/webcast/im/fetch/' + location.search));
  const socket = new RoomSocket('ws://' + location.host + '/webcast/im/push/v2/' + location.search);
  window.__page.subclassed = socket instanceof RoomSocket && socket.constructor === RoomSocket;
  socket.addEventListener('message', (event) => {
    if (typeof event.data === 'string' && event.data === 'done') window.__page.done = true;
    socket.counted();
  });
})();
</script></body></html>`;

// A frame of the live page's origin that opens a room's socket when its parent asks, after it loaded.
const framePage = `<!doctype html><html><body><script>
window.__frame = { done: false };
addEventListener('message', (event) => {
  const socket = new WebSocket('ws://' + location.host + '/webcast/im/push/v2/?room=' + event.data);
  socket.binaryType = 'arraybuffer';
  socket.onmessage = (m) => { if (m.data === 'done') window.__frame.done = true; };
});
</script></body></html>`;

// rooms: name -> { batch: bytes of the first batch, frames: [bytes or text] }. Every room's socket ends
// with the text frame "done" and stays open.
export async function startLiveSite(rooms) {
  const server = createServer((request, answer) => {
    const url = new URL(request.url, 'http://loopback');
    const room = rooms[url.searchParams.get('room')];
    if (url.pathname === '/@streamer/live') {
      answer.writeHead(200, { 'Content-Type': 'text/html' }).end(livePage);
    } else if (url.pathname === '/frame.html') {
      answer.writeHead(200, { 'Content-Type': 'text/html' }).end(framePage);
    } else if (url.pathname === '/webcast/im/fetch/' && room) {
      answer.writeHead(200, { 'Content-Type': 'application/protobuffer' }).end(room.batch ?? Buffer.alloc(0));
    } else {
      answer.writeHead(404).end();
    }
  });
  const sockets = new WebSocketServer({ server });
  sockets.on('connection', async (socket, request) => {
    const url = new URL(request.url, 'http://loopback');
    const room = rooms[url.searchParams.get('room')] ?? { frames: [] };
    for (const frame of room.frames ?? []) {
      socket.send(frame, { binary: typeof frame !== 'string' });
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    socket.send('done');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    livePage: (query) => `${origin}/@streamer/live?${new URLSearchParams(query)}`,
    close: () => {
      for (const client of sockets.clients) client.terminate();
      sockets.close();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The program's event bridge as the scripts see it: window.__VORTIQ__.emit(name, payload) -> promise.
// Here it records every emit in window.__emits, or hands it to `forward` (a function the test exposes).
export const bridgeScript = (forward) => `(() => {
  if (window.top !== window) return;
  window.__emits = [];
  window.__VORTIQ__ = { emit(name, payload) {
    window.__emits.push([name, JSON.parse(JSON.stringify(payload))]);
    return ${forward ? `window.${forward}(name, payload)` : 'Promise.resolve()'};
  } };
})();`;
