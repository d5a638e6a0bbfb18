// Decodes one binary frame of the room's push channel: the push frame, its (gzip or zlib) payload, the
// response with its messages, and each message the program uses.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.webcast) return;

  const LIVE_ENDED = 3;

  function compressed(bytes) {
    // gzip magic, or a zlib header (CMF 0x78 with a valid check value).
    if (bytes.length < 2) return false;
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) return true;
    return bytes[0] === 0x78 && ((bytes[0] << 8) | bytes[1]) % 31 === 0;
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

    // {events: [{sub_type, payload}], ended: whether the room said the live is over}
    decodeFrame(bytes) {
      const result = { events: [], ended: false };
      const schema = live.schema;
      const frame = schema.decode(bytes, schema.PushFrame);
      if (frame.payloadType !== undefined && frame.payloadType !== 'msg') return result;
      let body = frame.payload || new Uint8Array(0);
      if (frame.payloadEncoding === 'gzip' || compressed(body)) body = live.pako.inflate(body);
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
          if (decoded.action === LIVE_ENDED) result.ended = true;
          continue;
        }
        const event = live.convert(message.method, decoded);
        if (event) result.events.push(event);
      }
      return result;
    },
  });
})();
