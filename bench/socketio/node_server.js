// The npm socket.io server with the same "/bench" namespace as bench_server.cpp.
"use strict";
const { Server } = require("socket.io");
// Optional: <port> <ping interval ms> <ping timeout ms> <connect timeout ms>, as bench_server takes them.
const [interval, timeout, connectTimeout] = process.argv.slice(3, 6).map(Number);
const io = new Server({
  cors: { origin: "*" },
  ...(connectTimeout ? { pingInterval: interval, pingTimeout: timeout, connectTimeout } : {}),
});
io.of("/bench").on("connection", (socket) => {
  socket.on("burst", (n, payload, ack) => {
    for (let i = 0; i < n; i++) io.of("/bench").emit("m", i, payload);
    ack();
  });
  socket.on("ping", (...args) => args.pop()(...args));
  socket.on("ask", async (n, ack) => ack(await socket.timeout(5000).emitWithAck("q", n)));
});
const port = Number(process.argv[2] || 0);
io.listen(port, { host: "127.0.0.1" });
console.log("listening " + port);
