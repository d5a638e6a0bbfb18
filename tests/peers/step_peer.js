// One Socket.IO peer driven line by line by a C++ test.
// Usage: node step_peer.js <port> <namespace> [<header value as a JSON string>]
// Prints one JSON line per happening: {"event": name, "args": [...], "ack": n|null}, and "#connect",
// "#disconnect", "#ack" (the answer to an emitWithAck). Reads one JSON command per line on stdin:
//   {"op":"emit","event":e,"args":[...]}     {"op":"emitWithAck","event":e,"args":[...]}
//   {"op":"ack","n":n,"args":[...]}          {"op":"disconnect"}
"use strict";
const { io } = require("socket.io-client");
const readline = require("node:readline");

const [port, nsp, header] = [process.argv[2], process.argv[3], process.argv[4]];
const options = { forceNew: true, reconnection: false, timeout: 10000 };
if (header !== undefined) options.extraHeaders = { "vq-used-integrations": JSON.parse(header) };
const socket = io(`http://127.0.0.1:${port}${nsp}`, options);

const print = (line) => process.stdout.write(JSON.stringify(line) + "\n");
const acks = new Map();
let nextAck = 1;

socket.on("connect", () => print({ event: "#connect", args: [socket.id], ack: null }));
socket.on("connect_error", (e) => print({ event: "#connect_error", args: [e.message], ack: null }));
socket.on("disconnect", (reason) => print({ event: "#disconnect", args: [reason], ack: null }));
socket.onAny((event, ...args) => {
  let ack = null;
  if (args.length && typeof args[args.length - 1] === "function") {
    ack = nextAck++;
    acks.set(ack, args.pop());
  }
  // The first argument also as the text it arrived in, to see the order of its keys.
  print({ event, args, ack, text: JSON.stringify(args[0]) });
});

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const command = JSON.parse(line);
  switch (command.op) {
    case "emit":
      socket.emit(command.event, ...command.args);
      break;
    case "emitWithAck":
      socket.emit(command.event, ...command.args, (...answer) => print({ event: "#ack", args: answer, ack: null }));
      break;
    case "ack":
      acks.get(command.n)(...(command.args || []));
      acks.delete(command.n);
      break;
    case "disconnect":
      socket.disconnect();
      break;
  }
}).on("close", () => process.exit(0));
