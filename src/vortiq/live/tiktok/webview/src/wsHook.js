// Lets the other live-site scripts see every WebSocket the live page opens and every first batch it fetches
// over HTTP, without changing what the page sees: `WebSocket` stays the browser's constructor to every check
// the page can make (identity of `socket.constructor`, name, length, source text, the error of a call without
// `new`, subclasses), the page gets the browser's own socket and response objects, and observers only add
// listeners of their own. Same-origin frames are hooked as soon as the page can reach them. A worker's
// sockets stay unseen: its global is out of the page's reach, and hooking it would mean starting the worker
// from a script of ours at another address, which changes what the worker loads and what its page allows.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.wsHook) return;

  const socketObservers = [];
  const batchObservers = [];
  const listen = EventTarget.prototype.addEventListener;
  // What Function.prototype.toString shows for each stand-in: the function it stands in for.
  const shownAs = new WeakMap();

  function tell(observers, ...args) {
    for (const observe of observers) {
      try {
        observe(...args);
      } catch (error) {
        console.warn('live-site observer failed', error);
      }
    }
  }

  function pathOf(url) {
    try {
      return new URL(String(url), window.location.href).pathname;
    } catch (error) {
      return '';
    }
  }
  const isFirstBatch = (url) => pathOf(url).includes('/webcast/im/fetch/');

  // A stand-in that forwards everything to the original and keeps its attributes on the holder.
  function replace(holder, name, handler) {
    const descriptor = Object.getOwnPropertyDescriptor(holder, name);
    if (!descriptor || typeof descriptor.value !== 'function') return undefined;
    const original = descriptor.value;
    const standIn = new Proxy(original, handler);
    shownAs.set(standIn, original);
    Object.defineProperty(holder, name, Object.assign(descriptor, { value: standIn }));
    return standIn;
  }
  function replaceGetter(holder, name, after) {
    const descriptor = Object.getOwnPropertyDescriptor(holder, name);
    if (!descriptor || !descriptor.get) return;
    const original = descriptor.get;
    const standIn = new Proxy(original, {
      apply(target, self, args) {
        const value = Reflect.apply(target, self, args);
        after(value);
        return value;
      },
    });
    shownAs.set(standIn, original);
    Object.defineProperty(holder, name, Object.assign(descriptor, { get: standIn }));
  }

  function hookWindow(win) {
    // A frame keeps its window object when it loads another page, but the page gets a fresh global: what
    // tells a hooked global is its own toString being ours.
    if (shownAs.has(win.Function.prototype.toString)) return;
    replace(win.Function.prototype, 'toString', {
      apply(target, self, args) {
        return Reflect.apply(target, shownAs.has(self) ? shownAs.get(self) : self, args);
      },
    });

    const NativeSocket = win.WebSocket;
    const Socket = replace(win, 'WebSocket', {
      construct(target, args, newTarget) {
        const socket = Reflect.construct(target, args, newTarget === Socket ? target : newTarget);
        tell(socketObservers, socket, String(socket.url));
        return socket;
      },
    });
    if (Socket) {
      const constructor = Object.getOwnPropertyDescriptor(NativeSocket.prototype, 'constructor');
      Object.defineProperty(NativeSocket.prototype, 'constructor', Object.assign(constructor, { value: Socket }));
    }

    replace(win, 'fetch', {
      apply(target, self, args) {
        const answer = Reflect.apply(target, self, args);
        Promise.resolve(answer).then((response) => {
          if (response && response.ok && isFirstBatch(response.url))
            tell(batchObservers, response.clone().arrayBuffer(), response.url);
        }, () => {});
        return answer;
      },
    });
    const watched = new WeakSet();  // requests and frames that have our load listener
    replace(win.XMLHttpRequest.prototype, 'send', {
      apply(target, self, args) {
        if (!watched.has(self)) {
          watched.add(self);
          listen.call(self, 'load', () => {
            if (self.status < 200 || self.status > 299 || !isFirstBatch(self.responseURL)) return;
            // Only binary answers hold the bytes; a text answer has already lost them to UTF-8.
            const type = self.responseType;
            if (type === 'arraybuffer' || type === 'blob') tell(batchObservers, self.response, self.responseURL);
          });
        }
        return Reflect.apply(target, self, args);
      },
    });

    // A same-origin frame's window, as soon as the page reaches it (a fresh frame is the usual way to a
    // WebSocket nobody hooked) or the frame loads; a cross-origin frame cannot be reached, and is left be.
    const frameWindow = (frame) => {
      try {
        if (frame && frame.WebSocket) hookWindow(frame);
      } catch (error) {
        // another origin
      }
    };
    const Frame = win.HTMLIFrameElement.prototype;
    replaceGetter(Frame, 'contentWindow', frameWindow);
    replaceGetter(Frame, 'contentDocument', (doc) => doc && frameWindow(doc.defaultView));
    const watchFrame = (frame) => {
      frameWindow(frame.contentWindow);
      if (watched.has(frame)) return;
      watched.add(frame);
      listen.call(frame, 'load', () => frameWindow(frame.contentWindow));
    };
    new win.MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.nodeType !== 1) continue;
          if (node.localName === 'iframe') watchFrame(node);
          for (const frame of node.querySelectorAll('iframe')) watchFrame(frame);
        }
      }
    }).observe(win.document, { childList: true, subtree: true });
  }

  hookWindow(window);

  live.wsHook = Object.freeze({
    // observe(socket, url) runs for every socket opened from now on, in this page or a frame of it.
    onSocket(observe) {
      socketObservers.push(observe);
    },
    // observe(body, url) runs for every first batch fetched from now on; body is an ArrayBuffer, a Blob
    // or a promise of an ArrayBuffer.
    onFirstBatch(observe) {
      batchObservers.push(observe);
    },
  });
})();
