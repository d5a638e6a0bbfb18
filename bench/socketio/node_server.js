// The npm socket.io server with the same "/bench" namespace as bench_server.cpp.
"use strict";
const { Server } = require("socket.io");
const io = new Server({ cors: { origin: "*" } });
io.of("/bench").on("connection", (socket) => {
  socket.on("burst", (n, payload, ack) => {
    for (let i = 0; i < n; i++) io.of("/bench").emit("m", i, payload);
    ack();
  });
  socket.on("ping", (...args) => args.pop()(...args));
});
const port = Number(process.argv[2] || 0);
io.listen(port, { host: "127.0.0.1" });
console.log("listening " + port);
