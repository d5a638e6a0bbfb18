// Same load against either server: throughput of broadcasts to 100 clients (LOAD_CLIENTS), then the
// round-trip latency of acknowledged events, the client's and the server's own. One Node process cannot
// take in what a fast server sends, so the clients are spread over several processes: this one holds the
// driver (which also receives), the forked workers hold the others and report each completed round.
// Usage: [LOAD_CLIENTS=<clients>] node load.js <port> <label> [processes]
"use strict";
const { io } = require("socket.io-client");
const { fork } = require("child_process");
const fs = require("fs");
const CLIENTS = Number(process.env.LOAD_CLIENTS || 100), BURST = 100, ROUNDS = 200, WARMUP = 10, PINGS = 5000;
const payload = { text: "x".repeat(64), n: 12345, list: [1, 2, 3] };

// CPU time of this process's main thread in microseconds (the whole process's where Linux's figure is missing).
function threadCpuUs() {
  try {
    const ns = fs.readFileSync(`/proc/${process.pid}/task/${process.pid}/schedstat`, "utf8").split(" ")[0];
    return Number(ns) / 1e3;
  } catch {
    const u = process.cpuUsage();
    return u.user + u.system;
  }
}

function connect(port, n) {
  const url = `http://127.0.0.1:${port}/bench`;
  return Promise.all(Array.from({ length: n }, () => new Promise((resolve, reject) => {
    const s = io(url, { transports: ["websocket"], forceNew: true, reconnection: false });
    s.once("connect", () => resolve(s));
    s.once("connect_error", reject);
  })));
}

// Counts deliveries to its clients; calls done(round) each time a whole round has arrived.
function countRounds(clients, done) {
  const perRound = clients.length * BURST;
  let received = 0;
  for (const c of clients) c.on("m", () => { if (++received % perRound === 0) done(received / perRound); });
}

async function worker(port, n) {
  const clients = await connect(port, n);
  countRounds(clients, (round) => process.send({ round }));
  process.on("message", (m) => { if (m === "exit") { clients.forEach((c) => c.disconnect()); process.exit(0); } });
  process.send({ ready: true });
}

async function main(port, label, processes) {
  const workers = [], done = new Map(); // round -> processes finished with it
  let wake = null, awaited = 0;
  const finished = (round) => {
    const n = (done.get(round) || 0) + 1;
    done.set(round, n);
    if (round === awaited && n === processes && wake) wake();
  };
  const share = (i) => Math.floor((CLIENTS - 1) / (processes - 1)) + (i < (CLIENTS - 1) % (processes - 1) ? 1 : 0);
  await Promise.all(Array.from({ length: processes - 1 }, (_, i) => new Promise((resolve, reject) => {
    const w = fork(__filename, ["--worker", port, String(share(i))]);
    w.on("message", (m) => (m.ready ? resolve() : finished(m.round)));
    w.on("exit", (code) => code && reject(new Error(`worker exited with ${code}`)));
    workers.push(w);
  })));
  const [driver] = await connect(port, 1);
  countRounds([driver], finished);

  const round = (r) => new Promise((resolve) => {
    awaited = r;
    wake = resolve;
    driver.emit("burst", BURST, payload, () => {});
  });
  let r = 0;
  while (r < WARMUP) await round(++r);
  const t0 = process.hrtime.bigint();
  while (r < WARMUP + ROUNDS) await round(++r);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const rate = (CLIENTS * BURST * ROUNDS) / secs;

  const lat = [];
  for (let i = 0; i < 200; i++) await driver.emitWithAck("ping", i);
  // The driver's own CPU time per round trip (its main thread, where the client runs): the share of the
  // latency the load generator spends itself.
  const cpu0 = threadCpuUs(), a0 = process.hrtime.bigint();
  for (let i = 0; i < PINGS; i++) {
    const s = process.hrtime.bigint();
    await driver.emitWithAck("ping", i);
    lat.push(Number(process.hrtime.bigint() - s) / 1e3);
  }
  const cpuUs = threadCpuUs() - cpu0, ackUs = Number(process.hrtime.bigint() - a0) / 1e3;
  lat.sort((a, b) => a - b);
  const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];

  // The server's own acknowledged emit: "ask" makes it send "q" with an acknowledgement; the answer to the
  // "ask" follows the client's answer to "q" (two round trips).
  driver.on("q", (n, answer) => answer(n));
  const asked = [];
  for (let i = 0; i < 200; i++) await driver.emitWithAck("ask", i);
  for (let i = 0; i < PINGS; i++) {
    const s = process.hrtime.bigint();
    await driver.emitWithAck("ask", i);
    asked.push(Number(process.hrtime.bigint() - s) / 1e3);
  }
  asked.sort((a, b) => a - b);
  const qa = (p) => asked[Math.min(asked.length - 1, Math.floor(p * asked.length))];
  console.log(`${label}: broadcast ${Math.round(rate)} msg/s delivered to ${CLIENTS} clients (${processes} load processes); ` +
              `ack round trip median ${q(0.5).toFixed(0)} us, p99 ${q(0.99).toFixed(0)} us ` +
              `(driver busy ${(100 * cpuUs / ackUs).toFixed(0)}% of it, ${(cpuUs / PINGS).toFixed(0)} us CPU per round trip); ` +
              `server-asked ack median ${qa(0.5).toFixed(0)} us, p99 ${qa(0.99).toFixed(0)} us`);
  workers.forEach((w) => w.send("exit"));
  driver.disconnect();
  process.exit(0);
}

const fail = (e) => { console.error(e); process.exit(1); };
if (process.argv[2] === "--worker") worker(process.argv[3], Number(process.argv[4])).catch(fail);
else main(process.argv[2], process.argv[3] || "server", Math.max(2, Number(process.argv[4] || 4))).catch(fail);
