// Watches the live page's push channel and reports to the program: "tiktok::internal::live-status" when
// the room connection changes, "tiktok::event" with the live events of every frame, in arrival order.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.eventproc || !live.wsHook || !live.webcast) return;
  live.eventproc = true;

  function emit(name, payload) {
    const bridge = window.__VORTIQ__;
    if (!bridge) return;
    bridge.emit(name, payload).catch((error) => console.warn('the program did not take ' + name, error));
  }

  let reported = null;
  function report(state) {
    if (reported === state) return;
    reported = state;
    emit('tiktok::internal::live-status', state);
  }

  const open = new Set();
  let queue = Promise.resolve();
  let ended = false;  // the room said the live is over: what comes after starts nothing

  // Across frames a type test by class would fail: a frame's socket hands over its own realm's buffers.
  function bytesOf(data) {
    if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return Promise.resolve(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) return Promise.resolve(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    if (data && typeof data.then === 'function') return data.then((buffer) => new Uint8Array(buffer));
    if (data && typeof data.arrayBuffer === 'function') return data.arrayBuffer().then((buffer) => new Uint8Array(buffer));
    return Promise.resolve(null);  // text frames carry nothing of the room
  }

  function handle(data, decode) {
    // Blobs and fetched bodies are read asynchronously: the queue keeps them in the order they arrived.
    queue = queue
      .then(() => (ended ? null : bytesOf(data)))
      .then((bytes) => {
        if (!bytes || ended) return;
        const decoded = decode(bytes);
        if (decoded.events.length > 0) emit('tiktok::event', decoded.events);
        if (decoded.ended) {
          ended = true;
          report('Disconnected');
        }
      })
      .catch((error) => console.warn('a live-room frame could not be read', error));
  }

  const listen = EventTarget.prototype.addEventListener;
  live.wsHook.onSocket((socket, url) => {
    if (!live.webcast.isPushAddress(url)) return;
    listen.call(socket, 'open', () => {
      open.add(socket);
      if (!ended) report('Connected');
    });
    listen.call(socket, 'message', (event) => handle(event.data, live.webcast.decodeFrame));
    listen.call(socket, 'close', () => {
      open.delete(socket);
      if (open.size === 0) report('Disconnected');
    });
  });
  live.wsHook.onFirstBatch((body) => handle(body, live.webcast.decodeFirstBatch));
})();
