// Decodes what the room sends: one binary frame of the push channel (the push frame and its payload) or the
// first batch fetched over HTTP; each is the response with its messages, gzip'd, zlib'd or plain.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.webcast) return;

  // The control message's actions after which the room sends nothing more: the live ended, or was suspended.
  const LIVE_OVER = new Set([3, 4]);

  function compressed(bytes) {
    // gzip magic, or a zlib header (CMF 0x78 with a valid check value).
    if (bytes.length < 2) return false;
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) return true;
    return bytes[0] === 0x78 && ((bytes[0] << 8) | bytes[1]) % 31 === 0;
  }

  // {events: [{sub_type, payload}], ended: whether the room said the live is over}. The messages after the
  // end are not read.
  function decodeResponse(body, encoding) {
    const result = { events: [], ended: false };
    const schema = live.schema;
    if (encoding === 'gzip' || compressed(body)) body = live.pako.inflate(body);
    const response = schema.decode(body, schema.Response);
    for (const message of response.messages || []) {
      const fields = schema.messages[message.method];
      if (!fields) continue;
      let decoded;
      try {
        decoded = schema.decode(message.payload || new Uint8Array(0), fields);
      } catch (error) {
        continue;  // one broken message does not cost the others
      }
      if (message.method === 'WebcastControlMessage') {
        if (LIVE_OVER.has(decoded.action)) {
          result.ended = true;
          break;
        }
        continue;
      }
      const event = live.convert(message.method, decoded);
      if (event) result.events.push(event);
    }
    return result;
  }

  live.webcast = Object.freeze({
    // The room's push channel lives under /webcast/im/ on the platform's hosts.
    isPushAddress(url) {
      try {
        return new URL(url, window.location.href).pathname.includes('/webcast/im/');
      } catch (error) {
        return false;
      }
    },

    // One binary frame of the push channel. Whatever its payload type ("msg", "im_enter_room_resp"), its
    // payload is the room's response message, gzip'd or plain ("pb").
    decodeFrame(bytes) {
      const frame = live.schema.decode(bytes, live.schema.PushFrame);
      return decodeResponse(frame.payload || new Uint8Array(0), frame.payloadEncoding);
    },

    // The first batch, fetched over HTTP: the same response message as a frame's payload.
    decodeFirstBatch(bytes) {
      return decodeResponse(bytes, undefined);
    },
  });
})();
