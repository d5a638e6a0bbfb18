// How long a new client waits to connect while many others close at once: the forked workers hold
// CLIENTS connections between them and all close them on one signal; at that moment this process
// connects one more client and times it. Repeated ROUNDS times, each with fresh connections.
// Usage: node close_storm.js <port> <label> [processes]
"use strict";
const { io } = require("socket.io-client");
const { fork } = require("child_process");
const CLIENTS = 4000, ROUNDS = 5;

function connect(port, n) {
  const url = `http://127.0.0.1:${port}/bench`;
  return Promise.all(Array.from({ length: n }, () => new Promise((resolve, reject) => {
    const s = io(url, { transports: ["websocket"], forceNew: true, reconnection: false, timeout: 60000 });
    s.once("connect", () => resolve(s));
    s.once("connect_error", reject);
  })));
}

function worker(port) {
  let clients = [];
  process.on("message", async (m) => {
    if (m.open) {
      clients = await connect(port, m.open);
      process.send({ ready: true });
    } else if (m === "close") {
      for (const c of clients) c.disconnect();
      clients = [];
    } else if (m === "exit") {
      process.exit(0);
    }
  });
}

function ask(workers, message, answered) {
  return Promise.all(workers.map((w) => new Promise((resolve) => {
    const on = (m) => { if (answered(m)) { w.off("message", on); resolve(); } };
    w.on("message", on);
    w.send(message);
  })));
}

async function main(port, label, processes) {
  const workers = Array.from({ length: processes }, () => fork(__filename, ["worker", port]));
  const waits = [];
  for (let round = 0; round < ROUNDS; ++round) {
    await ask(workers, { open: CLIENTS / processes }, (m) => m.ready);
    const started = process.hrtime.bigint();
    for (const w of workers) w.send("close");
    const [late] = await connect(port, 1);
    waits.push(Number(process.hrtime.bigint() - started) / 1e6);
    late.disconnect();
    await new Promise((r) => setTimeout(r, 500));  // let the closes finish before the next round
  }
  for (const w of workers) w.send("exit");
  waits.sort((a, b) => a - b);
  const median = waits[Math.floor(waits.length / 2)];
  console.log(`${label}  connect while ${CLIENTS} clients close: median ${median.toFixed(1)} ms, ` +
              `max ${waits[waits.length - 1].toFixed(1)} ms over ${ROUNDS} rounds`);
}

if (process.argv[2] === "worker") {
  worker(process.argv[3]);
} else {
  main(process.argv[2], process.argv[3] || "", Number(process.argv[4] || 4)).catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
