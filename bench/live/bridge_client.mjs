// The page side of the program's bridge, spoken from Node as a browser tab of the main window speaks it
// (platform/bridge/bridge.js over the browser mode's WebSocket): the printed one-time address is traded
// for a session cookie and a page key (the redirect's fragment), then the socket is opened with the key
// in its query, the cookie and an Origin of the program's own.
import WebSocket from 'ws';

const KEY_FRAGMENT = '#vortiq-key=';
const clock = () => performance.timeOrigin + performance.now();

export async function connectBridge(address, window = 'main') {
  const printed = new URL(address);
  const answer = await fetch(address, { redirect: 'manual' });
  const location = answer.headers.get('location') ?? '';
  const cookie = (answer.headers.get('set-cookie') ?? '').split(';')[0];
  const at = location.indexOf(KEY_FRAGMENT);
  if (answer.status !== 303 || at < 0 || !cookie) {
    throw new Error(`the printed address answered ${answer.status} without a page key`);
  }
  const key = location.slice(at + KEY_FRAGMENT.length);
  const socket = new WebSocket(
    `ws://${printed.host}/__vortiq/ws?window=${encodeURIComponent(window)}&key=${encodeURIComponent(key)}`,
    { headers: { cookie, origin: printed.origin }, perMessageDeflate: false },
  );
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  socket.on('error', () => {});
  return new BridgeClient(socket);
}

class BridgeClient {
  constructor(socket) {
    this.socket = socket;
    this.pending = new Map();   // invoke id -> {resolve, reject}
    this.handlers = new Map();  // handler id -> callback
    this.lastInvoke = 0;
    this.lastHandler = 0;
    this.replies = 0;           // replies received, answered invokes included
    this.failures = 0;          // replies with ok false
    this.emitted = new Map();   // id of an emit sent by emitNow -> when
    this.replyTimes = [];       // milliseconds from such an emit to its reply
    socket.on('message', (data, binary) => {
      if (!binary) this.receive(data.toString());
    });
    socket.on('close', () => {
      for (const call of this.pending.values()) call.reject(new Error('the bridge socket closed'));
      this.pending.clear();
    });
  }

  // Messages queued at once come as one array.
  receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    for (const each of Array.isArray(message) ? message : [message]) this.handle(each);
  }

  handle(message) {
    if (message?.kind === 'reply') {
      this.replies += 1;
      if (!message.ok) this.failures += 1;
      const emitted = this.emitted.get(message.id);
      if (emitted !== undefined) {
        this.emitted.delete(message.id);
        this.replyTimes.push(clock() - emitted);
      }
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      (message.ok ? call.resolve : call.reject)(message.value);
    } else if (message?.kind === 'event') {
      for (const id of message.handlers ?? []) this.handlers.get(id)?.(message.payload ?? null);
    }
  }

  // Sends and returns at once: the reply is only counted (what a page does with an emit it does not await).
  send(cmd, args) {
    const id = ++this.lastInvoke;
    this.socket.send(JSON.stringify({ kind: 'invoke', id, cmd, args }));
    return id;
  }

  invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = this.send(cmd, args);
      this.pending.set(id, { resolve, reject });
    });
  }

  emit(event, payload) {
    return this.invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload });
  }

  // Fire and forget, as the live-site page hands its batches in; the time to the reply is kept.
  emitNow(event, payload) {
    const id = this.send('plugin:event|emit', { event, payload });
    this.emitted.set(id, clock());
    return id;
  }

  async listen(event, callback) {
    const handler = ++this.lastHandler;
    this.handlers.set(handler, callback);
    const eventId = await this.invoke('plugin:event|listen', { event, handler });
    return () => {
      this.handlers.delete(handler);
      return this.invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  // Emits `event` once a listener on `answer` is in place; the answer's payload, or a rejection after `timeout`.
  async ask(event, payload, answer, timeout = 10000) {
    let resolveAnswer;
    const answered = new Promise((resolve) => (resolveAnswer = resolve));
    const stop = await this.listen(answer, (value) => resolveAnswer(value));
    let timer = null;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no ${answer} within ${timeout} ms after ${event}`)), timeout);
    });
    try {
      await this.emit(event, payload);
      return await Promise.race([answered, late]);
    } finally {
      clearTimeout(timer);
      stop().catch(() => {});
    }
  }

  close() {
    this.socket.close();
  }
}
