// Socket.IO conformance scenarios against a server on 127.0.0.1:<port>, namespace "/test".
// Usage: node socketio_scenarios.js <port> <scenario>. Prints "OK" and exits 0 on success.
"use strict";
const { io } = require("socket.io-client");
const assert = require("node:assert/strict");

const [port, scenario] = [process.argv[2], process.argv[3]];
const base = `http://127.0.0.1:${port}`;

function connect(path, opts = {}) {
  return io(base + path, { forceNew: true, reconnection: false, timeout: 10000, ...opts });
}
function once(emitter, event) {
  return new Promise((resolve) => emitter.once(event, (...args) => resolve(args)));
}
async function connected(socket) {
  const [outcome, value] = await Promise.race([
    once(socket, "connect").then(() => ["connect"]),
    once(socket, "connect_error").then(([e]) => ["error", e]),
  ]);
  if (outcome !== "connect") throw new Error("connect failed: " + value.message);
  return socket;
}
const ARGS = [1, "two", { three: 3 }, [4, [5]], null, true, "ação ✓"];

async function roundTrips(socket) {
  // Several arguments with an acknowledgement the server answers with the same arguments.
  const echoed = await new Promise((resolve) => socket.emit("echo", ...ARGS, (...answer) => resolve(answer)));
  assert.deepEqual(echoed, ARGS);
  // Without acknowledgement the server answers with an event.
  const reply = once(socket, "echo");
  socket.emit("echo", ...ARGS);
  assert.deepEqual(await reply, ARGS);
  // Server-to-client acknowledgement.
  socket.once("question", (a, b, ack) => ack(a + b, "answered"));
  const answer = once(socket, "answer");
  socket.emit("ask", 2, 3);
  assert.deepEqual(await answer, ["answered", [5, "answered"]]);
}

const scenarios = {
  async polling() {
    const s = await connected(connect("/test", { transports: ["polling"], query: { a: "1" }, extraHeaders: { "x-test": "yes" }, auth: { token: "t" } }));
    const [welcome] = await Promise.all([s.timeout(5000).emitWithAck("handshake")]);
    assert.equal(welcome.query.a, "1");
    assert.match(welcome.raw_query, /EIO=4/);
    assert.equal(welcome.header, "yes");
    assert.deepEqual(welcome.auth, { token: "t" });
    assert.equal(s.io.engine.transport.name, "polling");
    await roundTrips(s);
    s.disconnect();
  },
  async websocket() {
    const s = await connected(connect("/test", { transports: ["websocket"], query: { a: "2" }, extraHeaders: { "x-test": "ws" } }));
    const welcome = await s.timeout(5000).emitWithAck("handshake");
    assert.equal(welcome.query.a, "2");
    assert.equal(welcome.header, "ws");
    assert.deepEqual(welcome.auth, {}); // no payload in the connect packet
    assert.equal(s.io.engine.transport.name, "websocket");
    await roundTrips(s);
    s.disconnect();
  },
  async upgrade() {
    const s = connect("/test");
    const upgraded = once(s.io.engine, "upgrade");
    await connected(s);
    await upgraded;
    assert.equal(s.io.engine.transport.name, "websocket");
    await roundTrips(s);
    s.disconnect();
  },
  async ack_timeout() {
    const s = await connected(connect("/test"));
    s.on("question", () => {}); // never acknowledged
    const answer = once(s, "answer");
    s.emit("ask", 1, 1);
    assert.deepEqual(await answer, ["timeout", []]);
    s.disconnect();
  },
  async refused() {
    for (const path of ["/nope", "/"]) {
      const s = connect(path);
      const [err] = await once(s, "connect_error");
      assert.equal(err.message, "Invalid namespace");
      s.close();
    }
    const s = connect("/test", { auth: { refuse: true } });
    const [err] = await once(s, "connect_error");
    assert.equal(err.message, "refused by test");
    s.close();
  },
  async broadcast() {
    const a = await connected(connect("/test"));
    const b = await connected(connect("/test", { transports: ["polling"] }));
    const c = await connected(connect("/test", { transports: ["websocket"] }));
    const got = [a, b, c].map((s) => once(s, "news"));
    a.emit("broadcast", "hello", 42);
    for (const args of await Promise.all(got)) assert.deepEqual(args, ["hello", 42]);

    let aGot = false;
    a.on("news", () => (aGot = true));
    const others = [b, c].map((s) => once(s, "news"));
    // The server acknowledges after queuing the broadcast, so news for a would arrive first.
    await a.timeout(5000).emitWithAck("broadcast_except", "not you");
    for (const args of await Promise.all(others)) assert.deepEqual(args, ["not you"]);
    assert.equal(aGot, false);
    [a, b, c].forEach((s) => s.disconnect());
  },
  async reconnection() {
    const s = connect("/test", { reconnection: true, reconnectionDelay: 50, reconnectionDelayMax: 100 });
    await connected(s);
    const firstId = s.id;
    const reconnected = once(s.io, "reconnect");
    s.io.engine.close(); // transport drops: the client reconnects with a new session
    await reconnected;
    assert.notEqual(s.id, firstId);
    await roundTrips(s);
    s.disconnect();
  },
  async server_disconnect() {
    const s = await connected(connect("/test"));
    const [reason] = await Promise.all([once(s, "disconnect"), s.emit("bye")]);
    assert.deepEqual(reason[0], "io server disconnect");
  },
  async heartbeat() {
    // Short intervals configured: a client that answers pings stays connected.
    const s = await connected(connect("/test", { transports: ["polling"] }));
    const w = await connected(connect("/test", { transports: ["websocket"] }));
    let pings = 0;
    s.io.engine.on("ping", () => pings++);
    while (pings < 4) await once(s.io.engine, "ping");
    assert.ok(s.connected && w.connected);
    s.disconnect();
    w.disconnect();
  },
  async silent_peer() {
    const s = await connected(connect("/test", { transports: ["websocket"] }));
    const engine = s.io.engine;
    const send = engine._sendPacket.bind(engine);
    engine._sendPacket = (type, ...rest) => (type === "pong" ? undefined : send(type, ...rest));
    const [reason] = await once(s, "disconnect");
    assert.equal(reason, "transport close");
  },
  async order() {
    // Quick emits from one socket reach their handlers in the order they were sent, on either transport.
    for (const transports of [["websocket"], ["polling"], ["polling", "websocket"]]) {
      const s = await connected(connect("/test", { transports }));
      const n = 1000;
      for (let i = 0; i < n; i++) s.emit("record", i);
      const kept = await s.timeout(20000).emitWithAck("recorded");
      assert.deepEqual(kept, Array.from({ length: n }, (_, i) => i), transports.join("+"));
      s.disconnect();
    }
  },
  async burst() {
    // A task's burst of 1,000 emits to a reading client: nothing is lost, nothing reordered.
    for (const transports of [["websocket"], ["polling"]]) {
      const s = await connected(connect("/test", { transports }));
      const got = [];
      s.on("item", (i) => got.push(i));
      const done = once(s, "burst_done");
      s.emit("burst", 1000);
      const [lost] = await done;
      assert.equal(lost, 0, transports.join("+"));
      assert.deepEqual(got, Array.from({ length: 1000 }, (_, i) => i), transports.join("+"));
      s.disconnect();
    }
  },
  async cut_text() {
    // A comment cut inside an emoji carries half of a surrogate pair: it arrives as U+FFFD, the session lives.
    for (const transports of [["websocket"], ["polling"]]) {
      const s = await connected(connect("/test", { transports }));
      const cut = "ab" + "\u{1F600}".slice(0, 1);
      const answer = await new Promise((resolve) =>
        s.emit("echo", cut, "\u{1F600}".slice(1) + "x", "\u{1F600}", (...args) => resolve(args)));
      assert.deepEqual(answer, ["ab\ufffd", "\ufffdx", "\u{1F600}"], transports.join("+"));
      assert.ok(s.connected, transports.join("+"));
      s.disconnect();
    }
  },
  async many() {
    const n = 500;
    const sockets = [];
    for (let i = 0; i < n; i += 50) {
      const batch = [];
      for (let k = 0; k < 50; k++) batch.push(connected(connect("/test", { transports: k % 2 ? ["websocket"] : ["polling", "websocket"] })));
      sockets.push(...(await Promise.all(batch)));
    }
    assert.equal(await sockets[0].timeout(5000).emitWithAck("count"), n);
    const echoes = sockets.map((s, i) => s.timeout(10000).emitWithAck("echo", i));
    (await Promise.all(echoes)).forEach((r, i) => assert.equal(r, i));
    const news = sockets.map((s) => once(s, "news"));
    sockets[0].emit("broadcast", "all");
    for (const args of await Promise.all(news)) assert.deepEqual(args, ["all"]);
    sockets.forEach((s) => s.disconnect());
  },
};

const fn = scenarios[scenario];
if (!fn) {
  console.error("unknown scenario " + scenario);
  process.exit(2);
}
fn().then(
  () => {
    console.log("OK");
    process.exit(0);
  },
  (e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exit(1);
  },
);
