// Clients that all connect at once: how many get in, and how long the last one took.
// Usage: node connect_storm.js <port> <label> <clients> <polling|websocket> [namespace]
"use strict";
const { io } = require("socket.io-client");

const [port, label, count, transport, nsp] =
  [process.argv[2], process.argv[3], Number(process.argv[4] || 500), process.argv[5] || "polling", process.argv[6] || "/bench"];

async function main() {
  const start = process.hrtime.bigint();
  const errors = new Map();
  let last = 0n;
  const sockets = [];
  const outcomes = await Promise.all(Array.from({ length: count }, () => new Promise((resolve) => {
    const s = io(`http://127.0.0.1:${port}${nsp}`, { transports: [transport], forceNew: true, reconnection: false, timeout: 60000 });
    sockets.push(s);
    s.once("connect", () => {
      const t = process.hrtime.bigint() - start;
      if (t > last) last = t;
      resolve(true);
    });
    s.once("connect_error", (e) => {
      const why = (e && (e.message + (e.context && e.context.responseText ? " " + e.context.responseText : ""))) || "error";
      errors.set(why, (errors.get(why) || 0) + 1);
      resolve(false);
    });
  })));
  // Clients that got in but were dropped again before the last one got in.
  const got = outcomes.filter(Boolean).length;
  const lost = sockets.filter((s) => !s.connected).length - (count - got);
  console.log(`${label} ${transport}: ${got}/${count} connected, last after ${(Number(last) / 1e6).toFixed(0)} ms` +
              `${lost > 0 ? `, ${lost} dropped right after` : ""}` +
              `${errors.size ? ", failures: " + JSON.stringify(Object.fromEntries(errors)) : ""}`);
  sockets.forEach((s) => s.disconnect());
  process.exit(got === count ? 0 : 1);
}
main();
