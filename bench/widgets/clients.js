// Overlay pages for the widget benchmark: <count> socket.io-client sockets on "/widgets?screen=0" in this
// one process. Every "execute" is acknowledged at once; when all sockets have it, one line reports the
// monotonic clock (the C++ steady clock's) at the first and the last receipt.
// Usage: node clients.js <port> <count>     prints {"ready":true}, then {"exec":n,"first":ns,"last":ns}
"use strict";
// The client of the Socket.IO benchmark's npm project (bench/socketio).
const { io } = require("../socketio/node_modules/socket.io-client");

const [port, count] = [process.argv[2], Number(process.argv[3] || 10)];
const pending = new Map();  // execution -> {first, last, seen}
let connected = 0;
for (let i = 0; i < count; i++) {
  const socket = io(`http://127.0.0.1:${port}/widgets`, {
    query: { screen: "0" }, transports: ["websocket"], forceNew: true, reconnection: false,
  });
  socket.on("connect", () => { if (++connected === count) process.stdout.write('{"ready":true}\n'); });
  socket.on("execute", (id, execution, payload, ack) => {
    const now = process.hrtime.bigint();
    if (typeof ack === "function") ack();
    let entry = pending.get(execution);
    if (!entry) pending.set(execution, (entry = { first: now, last: now, seen: 0 }));
    if (now < entry.first) entry.first = now;
    if (now > entry.last) entry.last = now;
    if (++entry.seen === count) {
      pending.delete(execution);
      process.stdout.write(`{"exec":${execution},"first":${entry.first},"last":${entry.last}}\n`);
    }
  });
}
// The benchmark holds the other end of standard input: its end (a close or the benchmark's death) ends this.
process.stdin.on("end", () => process.exit(0)).resume();
