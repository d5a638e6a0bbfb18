// A page's bridge socket as the npm `ws` client speaks it, for the page server's tests:
//   node page_socket.js <port> <page key> <cookie> <count>
// On open it pings, then sends <count> numbered messages at once; it expects <count> numbered messages
// back, each whole and in order, then the close frame 4000 "replaced". It prints one JSON line:
// {"event":"result","ok":true} or {"event":"result","ok":false,"why":...}.
const WebSocket = require('ws');

const [port, key, cookie, countText] = process.argv.slice(2);
const count = Number(countText);
const sizes = [0, 1, 124, 125, 126, 65535, 65536, 300000];
// The same text the test builds: "<i>:" and a filler of the case's size.
const message = (from, i) => `${from}${i}:` + String.fromCharCode(97 + (i % 26)).repeat(sizes[i % sizes.length]);

const report = (result) => {
  console.log(JSON.stringify({ event: 'result', ...result }));
  process.exit(result.ok ? 0 : 1);
};
const fail = (why) => report({ ok: false, why });
setTimeout(() => fail('timed out'), 60000).unref();

const socket = new WebSocket(`ws://127.0.0.1:${port}/__vortiq/ws?window=main&key=${encodeURIComponent(key)}`, {
  headers: { cookie, origin: `http://127.0.0.1:${port}` },
  perMessageDeflate: false,
});
let received = 0;
let ponged = false;
socket.on('open', () => {
  socket.ping('are you there');
  for (let i = 0; i < count; ++i) socket.send(message('page', i));
});
socket.on('pong', (data) => {
  if (data.toString() !== 'are you there') fail(`pong carried ${data}`);
  ponged = true;
});
socket.on('message', (data, binary) => {
  if (binary) fail('a binary message');
  const text = data.toString();
  if (text !== message('program', received)) fail(`message ${received} came as ${text.length} bytes: ${text.slice(0, 20)}`);
  ++received;
});
socket.on('close', (code, reason) => {
  if (code !== 4000 || reason.toString() !== 'replaced') fail(`closed with ${code} ${reason}`);
  if (received !== count) fail(`${received} of ${count} messages before the close`);
  if (!ponged) fail('no pong');
  report({ ok: true });
});
socket.on('error', (error) => fail(error.message));
