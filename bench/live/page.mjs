// One overlay page of the live benchmark, in a process of its own: a client of the program's overlay
// server on "/widgets?screen=0" that stamps every "execute" on arrival (performance.timeOrigin +
// performance.now(), the clock every process of the benchmark reads), acknowledges it at once and keeps
// the widget's value (a text widget's "text", a goal's "amount"), from which the driver recovers the event.
//   node page.mjs <sio|polling|bare> <port>
//     sio      socket.io-client on WebSocket only
//     polling  socket.io-client on HTTP long-polling only
//     bare     a WebSocket speaking Engine.IO 4 / Socket.IO 5 by hand, as a minimal overlay does
// Prints JSON lines: {"ready":true} once its namespace is joined, {"count":n} as executes arrive (at most
// every 100 ms), and on the line "report" on standard input {"report":{...}} with what came since the
// last report. The end of standard input ends it.
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import WebSocket from 'ws';

const require = createRequire(import.meta.url);
const { io } = require('socket.io-client');

const [kind, port = '8101'] = process.argv.slice(2);
const clock = () => performance.timeOrigin + performance.now();
const print = (value) => process.stdout.write(JSON.stringify(value) + '\n');

let times = [];
let values = [];
let closes = [];      // reasons, in order
let connects = 0;
let count = 0;
let shownCount = 0;

function executed(payload) {
  const at = clock();
  times.push(at);
  values.push(payload?.text ?? payload?.amount ?? null);
  count += 1;
}

let readySent = false;
function joined() {
  connects += 1;
  if (!readySent) {
    readySent = true;
    print({ ready: true });
  }
}

function socketIoPage(transports) {
  const socket = io(`http://127.0.0.1:${port}/widgets`, {
    query: { screen: '0' }, transports, forceNew: true, reconnection: true, reconnectionDelay: 100,
    reconnectionDelayMax: 1000,
  });
  socket.on('connect', joined);
  socket.on('disconnect', (reason) => closes.push(reason));
  socket.on('execute', (id, execution, payload, ack) => {
    executed(payload);
    if (typeof ack === 'function') ack();
  });
}

// Engine.IO packets: 0 open, 2 ping, 3 pong, 4 message; Socket.IO packets inside a message: 0 connect,
// 1 disconnect, 2 event, 3 ack, 4 connect error.
function barePage() {
  const namespace = '/widgets,';
  const open = () => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket&screen=0`,
      { perMessageDeflate: false });
    socket.on('message', (data, binary) => {
      if (binary) return;
      const text = data.toString();
      if (text[0] === '0') {
        socket.send('40' + namespace);
      } else if (text === '2') {
        socket.send('3');
      } else if (text.startsWith('40' + namespace)) {
        joined();
      } else if (text.startsWith('42' + namespace)) {
        let at = 2 + namespace.length;
        let ack = '';
        while (text[at] >= '0' && text[at] <= '9') ack += text[at++];
        const args = JSON.parse(text.slice(at));
        if (args[0] === 'execute') executed(args[3]);
        if (ack !== '') socket.send(`43${namespace}${ack}[]`);
      } else if (text.startsWith('41' + namespace) || text.startsWith('44' + namespace)) {
        socket.close();
      }
    });
    socket.on('error', () => {});
    socket.on('close', (code) => {
      closes.push(`websocket close ${code}`);
      setTimeout(open, 100);
    });
  };
  open();
}

if (kind === 'sio') socketIoPage(['websocket']);
else if (kind === 'polling') socketIoPage(['polling']);
else if (kind === 'bare') barePage();
else {
  console.error('usage: node page.mjs <sio|polling|bare> [port]');
  process.exit(2);
}

setInterval(() => {
  if (count !== shownCount) print({ count: (shownCount = count) });
}, 100);

const input = createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (line.trim() !== 'report') return;
  print({ report: { kind, times, values, closes, connects } });
  times = [];
  values = [];
  closes = [];
  connects = 0;
  count = 0;
  shownCount = 0;
});
input.on('close', () => process.exit(0));
