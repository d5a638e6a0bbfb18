// Lets the other live-site scripts see every WebSocket the live page opens, without changing what the page
// gets: the page still receives the browser's own socket object, and observers only add listeners to it.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.wsHook) return;

  const observers = [];
  const Native = window.WebSocket;

  function notify(socket, url) {
    for (const observe of observers) {
      try {
        observe(socket, String(url));
      } catch (error) {
        console.warn('live-site socket observer failed', error);
      }
    }
  }

  function HookedWebSocket(url, protocols) {
    const socket = protocols === undefined ? new Native(url) : new Native(url, protocols);
    notify(socket, socket.url || url);
    return socket;
  }
  HookedWebSocket.prototype = Native.prototype;
  for (const name of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) {
    Object.defineProperty(HookedWebSocket, name, { value: Native[name] });
  }
  window.WebSocket = HookedWebSocket;

  live.wsHook = Object.freeze({
    // observe(socket, url) runs for every socket opened from now on.
    onSocket(observe) {
      observers.push(observe);
    },
  });
})();
