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

  function bytesOf(data) {
    if (data instanceof ArrayBuffer) return Promise.resolve(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) return Promise.resolve(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    if (data instanceof Blob) return data.arrayBuffer().then((buffer) => new Uint8Array(buffer));
    return Promise.resolve(null);  // text frames carry nothing of the room
  }

  function handle(data) {
    // Blobs are read asynchronously: the queue keeps frames in the order they arrived.
    queue = queue
      .then(() => bytesOf(data))
      .then((bytes) => {
        if (!bytes) return;
        const decoded = live.webcast.decodeFrame(bytes);
        if (decoded.events.length > 0) emit('tiktok::event', decoded.events);
        if (decoded.ended) report('Disconnected');
      })
      .catch((error) => console.warn('a live-room frame could not be read', error));
  }

  live.wsHook.onSocket((socket, url) => {
    if (!live.webcast.isPushAddress(url)) return;
    socket.addEventListener('open', () => {
      open.add(socket);
      report('Connected');
    });
    socket.addEventListener('message', (event) => handle(event.data));
    socket.addEventListener('close', () => {
      open.delete(socket);
      if (open.size === 0) report('Disconnected');
    });
  });
})();
