// Same load against either server: throughput of broadcasts to 100 clients, then the
// round-trip latency of acknowledged events. Usage: node load.js <port> <label>
"use strict";
const { io } = require("socket.io-client");
const [port, label] = [process.argv[2], process.argv[3] || "server"];
const CLIENTS = 100, BURST = 100, ROUNDS = 200, PINGS = 5000;
const payload = { text: "x".repeat(64), n: 12345, list: [1, 2, 3] };

async function main() {
  const url = `http://127.0.0.1:${port}/bench`;
  const clients = await Promise.all(
    Array.from({ length: CLIENTS }, () => new Promise((resolve, reject) => {
      const s = io(url, { transports: ["websocket"], forceNew: true, reconnection: false });
      s.once("connect", () => resolve(s));
      s.once("connect_error", reject);
    })),
  );
  let received = 0, target = 0, wake = null;
  for (const c of clients) c.on("m", () => { if (++received === target && wake) wake(); });
  const driver = clients[0];

  const round = () => new Promise((resolve) => { target += CLIENTS * BURST; wake = resolve; driver.emit("burst", BURST, payload, () => {}); });
  for (let i = 0; i < 10; i++) await round(); // warm-up
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < ROUNDS; i++) await round();
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const rate = (CLIENTS * BURST * ROUNDS) / secs;

  const lat = [];
  for (let i = 0; i < 200; i++) await driver.emitWithAck("ping", i);
  for (let i = 0; i < PINGS; i++) {
    const s = process.hrtime.bigint();
    await driver.emitWithAck("ping", i);
    lat.push(Number(process.hrtime.bigint() - s) / 1e3);
  }
  lat.sort((a, b) => a - b);
  const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
  console.log(`${label}: broadcast ${Math.round(rate)} msg/s delivered to ${CLIENTS} clients; ack round trip median ${q(0.5).toFixed(0)} us, p99 ${q(0.99).toFixed(0)} us`);
  clients.forEach((c) => c.disconnect());
  process.exit(0);
}
main().catch((e) => { console.error(e); process.exit(1); });
