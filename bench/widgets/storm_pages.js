// Overlay pages for the gift storm: <count> socket.io-client sockets on "/widgets?screen=0". Every "execute"
// of the widget <id> is acknowledged at once and its receipt time (the C++ steady clock's) kept with the
// goal's amount, which each execution raises by one. Once every page has <expected> of them, or 5 s after
// the last receipt, each page prints {"page":p,"amounts":[...],"at":[ns,...]}, then {"done":true}, and the
// process ends.
// Usage: node storm_pages.js <port> <count> <widget id> <expected>     prints {"ready":true} first
"use strict";
const { io } = require("../socketio/node_modules/socket.io-client");
const [port, count, widget, expected] =
  [process.argv[2], Number(process.argv[3] || 3), process.argv[4], Number(process.argv[5] || 5000)];
const pages = [];
let connected = 0;
for (let i = 0; i < count; i++) {
  const page = { amounts: [], at: [] };
  pages.push(page);
  const socket = io(`http://127.0.0.1:${port}/widgets`, {
    query: { screen: "0" }, transports: ["websocket"], forceNew: true, reconnection: false,
  });
  socket.on("connect", () => { if (++connected === count) process.stdout.write('{"ready":true}\n'); });
  socket.on("execute", (id, execution, payload, ack) => {
    const now = process.hrtime.bigint();
    if (typeof ack === "function") ack();
    if (id !== widget) return;
    page.amounts.push(payload.amount);
    page.at.push(String(now));
    clearTimeout(idle);
    if (pages.every((p) => p.amounts.length >= expected)) report();
    else idle = setTimeout(report, 5000);
  });
}
let idle = null, reported = false;
function report() {
  if (reported) return;
  reported = true;
  clearTimeout(idle);
  pages.forEach((p, i) => process.stdout.write(JSON.stringify({ page: i, amounts: p.amounts, at: p.at }) + "\n"));
  process.stdout.write('{"done":true}\n', () => process.exit(0));
}
