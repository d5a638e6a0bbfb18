// An overlay page that reads every "execute" and acknowledges none, so that the widget steps wait in their
// acknowledgement until it goes away (a disconnect counts as the acknowledgement): one socket.io-client
// socket on "/widgets?screen=0", a line per "execute" received.
// Usage: node silent_page.js <port>     prints {"ready":true}, then {"exec":n} per "execute"
"use strict";
const { io } = require("../socketio/node_modules/socket.io-client");

const socket = io(`http://127.0.0.1:${process.argv[2]}/widgets`, {
  query: { screen: "0" }, transports: ["websocket"], forceNew: true, reconnection: false,
});
socket.on("connect", () => process.stdout.write('{"ready":true}\n'));
socket.on("execute", (id, execution) => process.stdout.write(`{"exec":${execution}}\n`));
// The benchmark holds the other end of standard input: its end (a close or the benchmark's death) ends this.
process.stdin.on("end", () => process.exit(0)).resume();
