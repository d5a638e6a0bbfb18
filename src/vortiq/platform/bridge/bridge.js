// Page side of the bridge between the front end and the back end; the program wraps it as
// `(function (config) { ... })(config)`. One script for both transports: the WebKit message handler when the
// window offers one, else a WebSocket back to the server that served the page.
//   config.secret     prefix of every message on the WebKit channel (frames without it are ignored)
//   config.socket     path of the WebSocket on the page's own host
//   config.assetBase  what convertFileSrc puts before an encoded path
// Over the WebSocket the page presents a key of its own, for the socket and for the data folder's files: the
// server's cookie alone opens neither, as browsers send cookies to every server of a host whatever its port.
// The key comes in the fragment of the address a printed one redirects to, and is kept in the storage of the
// page's origin (which, unlike cookies, other ports cannot read) for the page's later loads and other tabs.
'use strict';
// The top frame is the window's page; a frame (an overlay preview, say) gets no channel of its own.
if (window.__VORTIQ__ || window.top !== window) return;

const pending = new Map();   // invoke id -> {resolve, reject}
const handlers = new Map();  // page-side handler id -> {event, callback, eventId}
// Back-end listener (event, eventId) -> its page-side handler ids: a page holding thousands of listeners
// removes one without going through them all.
const byListener = new Map();
const listenerKey = (event, eventId) => `${eventId}\u0000${event}`;
// Random starts: a reply or event meant for the document this one replaced cannot meet one of its ids.
let lastInvoke = Math.floor(Math.random() * 0x40000000);
let lastHandler = Math.floor(Math.random() * 0x40000000);

// The WebSocket sends the messages queued at once as one array.
function receive(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch (error) {
    return;
  }
  if (Array.isArray(message)) message.forEach(handle);
  else handle(message);
}

function handle(message) {
  if (message === null || typeof message !== 'object') return;
  switch (message.kind) {
    case 'reply': {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      (message.ok ? call.resolve : call.reject)(message.value);
      break;
    }
    case 'event': {
      for (const id of Array.isArray(message.handlers) ? message.handlers : []) {
        const entry = handlers.get(id);
        if (!entry) continue;
        try {
          entry.callback({ event: message.event, id: entry.eventId, payload: message.payload });
        } catch (error) {
          console.error(error);
        }
      }
      break;
    }
    // Window requests of the WebSocket transport, where no native window exists.
    case 'title':
      if (typeof message.title === 'string') document.title = message.title;
      break;
    case 'navigate':
      if (typeof message.url === 'string') window.location.href = message.url;
      break;
    case 'close':
      closeTransport('the window was closed', 'closed');
      window.close();
      break;
    case 'replaced':
      closeTransport('the window was opened elsewhere', 'replaced');
      break;
  }
}

// Why the channel is gone, once it is: 'replaced' (another tab shows the window now), 'closed' (the program
// closed the window) or 'stopped' (the program stopped, or the connection to it broke). A page that no
// longer hears the back end must say so rather than go on showing what it last heard.
let lost = null;
const lostWatchers = new Set();
function lose(reason) {
  if (lost) return;
  lost = reason;
  for (const watcher of [...lostWatchers]) {
    try {
      watcher(reason);
    } catch (error) {
      console.error(error);
    }
  }
}
function onLost(callback) {
  lostWatchers.add(callback);
  if (lost) Promise.resolve().then(() => lostWatchers.has(callback) && callback(lost));
  return () => {
    lostWatchers.delete(callback);
  };
}

function failPending(reason) {
  for (const call of pending.values()) call.reject(reason);
  pending.clear();
}

const KEY_FRAGMENT = '#vortiq-key=';
const KEY_ITEM = 'vortiq-key';

function pageKey() {
  const hash = window.location.hash;
  if (hash.startsWith(KEY_FRAGMENT)) {
    const key = hash.slice(KEY_FRAGMENT.length);
    // The key leaves the address at once: nothing that copies or keeps the address carries it.
    history.replaceState(history.state, '', window.location.pathname + window.location.search);
    try {
      window.localStorage.setItem(KEY_ITEM, key);
    } catch (error) {
      // No storage: this document keeps the key to itself.
    }
    return key;
  }
  try {
    return window.localStorage.getItem(KEY_ITEM) || '';
  } catch (error) {
    return '';
  }
}

let send;
let closeTransport = () => {};
let transport;
let assetQuery = '';
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vortiq;
if (channel) {
  transport = 'webkit';
  const post = channel.postMessage.bind(channel);
  const secret = String(config.secret || '');
  send = (text) => post(secret + text);
  Object.defineProperty(window, '__VORTIQ_RECEIVE__', {
    value: (batch) => {
      for (const text of batch) receive(text);
    },
  });
} else if (typeof config.socket === 'string') {
  transport = 'websocket';
  const key = encodeURIComponent(pageKey());
  assetQuery = '?key=' + key;
  const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
  const separator = config.socket.includes('?') ? '&' : '?';
  const socket = new WebSocket(scheme + window.location.host + config.socket + separator + 'key=' + key);
  const queued = [];
  let state = 'connecting';
  socket.addEventListener('open', () => {
    if (state !== 'connecting') return;
    state = 'open';
    for (const text of queued.splice(0)) socket.send(text);
  });
  socket.addEventListener('message', (event) => {
    if (typeof event.data === 'string') receive(event.data);
  });
  // A document that is being left closes its socket too: that is no loss to tell.
  let leaving = false;
  window.addEventListener('pagehide', () => {
    leaving = true;
  });
  window.addEventListener('pageshow', (event) => {
    leaving = false;
    if (event.persisted && state === 'closed') lose('stopped');  // back from the page cache, its socket gone
  });
  closeTransport = (reason, loss) => {
    if (state === 'closed') return;
    state = 'closed';
    queued.length = 0;
    failPending(reason);
    socket.close();
    if (!leaving) lose(loss);
  };
  // The server names its reason in the close frame (codes of the page server).
  const losses = { 4000: 'replaced', 4001: 'closed' };
  socket.addEventListener('close', (event) =>
    closeTransport('the connection to the back end was closed', losses[event.code] || 'stopped'));
  send = (text) => {
    if (state === 'closed') throw new Error('the connection to the back end is closed');
    if (state === 'open') socket.send(text);
    else queued.push(text);
  };
} else {
  transport = 'none';
  send = () => {
    throw new Error('this page has no connection to the back end');
  };
}

function invoke(cmd, args) {
  return new Promise((resolve, reject) => {
    const id = ++lastInvoke;
    pending.set(id, { resolve, reject });
    try {
      send(JSON.stringify({ kind: 'invoke', id, cmd, args: args === undefined ? {} : args }));
    } catch (error) {
      pending.delete(id);
      reject(String(error && error.message ? error.message : error));
    }
  });
}

function emit(event, payload) {
  return invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload }).then(() => undefined);
}

function unlisten(event, eventId) {
  const key = listenerKey(event, eventId);
  for (const id of byListener.get(key) || []) handlers.delete(id);
  byListener.delete(key);
  return invoke('plugin:event|unlisten', { event, eventId }).then(() => undefined);
}

function listen(event, callback) {
  const handler = ++lastHandler;
  // Registered before the call: an event may arrive ahead of the reply that carries its listener id.
  handlers.set(handler, { event, callback, eventId: null });
  return invoke('plugin:event|listen', { event, handler }).then(
    (eventId) => {
      const entry = handlers.get(handler);
      if (entry) {
        entry.eventId = eventId;
        const key = listenerKey(event, eventId);
        if (!byListener.has(key)) byListener.set(key, new Set());
        byListener.get(key).add(handler);
      }
      return () => unlisten(event, eventId);
    },
    (error) => {
      handlers.delete(handler);
      throw error;
    },
  );
}

function once(event, callback) {
  let stop = null;
  let done = false;
  const started = listen(event, (received) => {
    if (done) return;
    done = true;
    if (stop) stop();
    callback(received);
  });
  return started.then((unlistenFn) => {
    stop = unlistenFn;
    if (done) unlistenFn();
    return unlistenFn;
  });
}

function convertFileSrc(path) {
  return String(config.assetBase || '') + encodeURIComponent(path) + assetQuery;
}

Object.defineProperty(window, '__VORTIQ__', {
  value: Object.freeze({ invoke, emit, listen, unlisten, once, convertFileSrc, onLost, transport }),
  enumerable: true,
});
