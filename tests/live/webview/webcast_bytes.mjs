// The bytes the live site sends, written field by field with the site's own field numbers: a protobuf
// writer, the room's messages (user and badges, gift, chat, like, member, social, subscribe, control), the
// response that carries them, and the push frame that carries a response over the socket.
import { gzipSync } from 'node:zlib';

export class Proto {
  constructor() {
    this.parts = [];
  }
  #varint(value) {
    let v = BigInt.asUintN(64, BigInt(value));
    const out = [];
    do {
      let byte = Number(v & 0x7fn);
      v >>= 7n;
      if (v !== 0n) byte |= 0x80;
      out.push(byte);
    } while (v !== 0n);
    this.parts.push(Uint8Array.from(out));
  }
  #key(field, wire) {
    this.#varint((BigInt(field) << 3n) | BigInt(wire));
  }
  varint(field, value) {
    this.#key(field, 0);
    this.#varint(value);
    return this;
  }
  bytes(field, value) {
    const data = typeof value === 'string' ? new TextEncoder().encode(value) : value;
    this.#key(field, 2);
    this.#varint(data.length);
    this.parts.push(data);
    return this;
  }
  text(field, value) {
    return this.bytes(field, value);
  }
  message(field, nested) {
    return this.bytes(field, nested.encode());
  }
  // A packed list of varints: one length-delimited field.
  packed(field, values) {
    const list = new Proto();
    for (const value of values) list.#varint(value);
    return this.bytes(field, list.encode());
  }
  encode() {
    return Buffer.concat(this.parts);
  }
}

const image = (url) => new Proto().text(1, url);

// Badge forms: a scene type (badge field 3), an image badge (field 20, its picture in field 2, the
// picture's address in its field 1) and a text badge (field 21, its key in field 2).
export const badge = {
  scene: (type) => new Proto().varint(3, type),
  image: (url) => new Proto().message(20, new Proto().message(2, image(url))),
  text: (key) => new Proto().message(21, new Proto().text(2, key)),
};

// A user: id 1, nickname 3, avatar 9, follow info 22 (follow status in field 3), unique id 38, badges 64;
// `more(user)` adds further fields.
export function user({ id, uniqueId, nickname = uniqueId, followStatus = 0, badges = [], more } = {}) {
  const u = new Proto()
    .varint(1, id)
    .text(3, nickname)
    .message(9, image(`https://cdn.example/${uniqueId}.jpg`))
    .message(22, new Proto().varint(1, 10).varint(2, 20).varint(3, followStatus))
    .text(38, uniqueId);
  for (const b of badges) u.message(64, b);
  if (more) more(u);
  return u;
}

// The common part of every message: method 1; its display text (field 8) with the text's key in field 1.
const common = (method, displayKey) => {
  const c = new Proto().text(1, method).varint(2, 1).varint(3, 7);
  if (displayKey !== undefined) c.message(8, new Proto().text(1, displayKey));
  return c;
};

export const message = {
  gift: ({ viewer, giftId, repeatCount, repeatEnd, type = 1, diamonds = 1, name = 'Rose' }) =>
    ['WebcastGiftMessage', new Proto().message(1, common('WebcastGiftMessage')).varint(2, giftId).varint(5, repeatCount)
      .message(7, viewer).varint(9, repeatEnd ? 1 : 0)
      .message(15, new Proto().message(1, image(`https://cdn.example/gift-${giftId}.png`)).varint(5, giftId)
        .varint(11, type).varint(12, diamonds).text(16, name))],
  chat: (viewer, content) =>
    ['WebcastChatMessage', new Proto().message(1, common('WebcastChatMessage')).message(2, viewer).text(3, content)],
  like: (viewer, count, total) =>
    ['WebcastLikeMessage', new Proto().message(1, common('WebcastLikeMessage')).varint(2, count).varint(3, total).message(5, viewer)],
  join: (viewer) => ['WebcastMemberMessage', new Proto().message(1, common('WebcastMemberMessage')).message(2, viewer).varint(10, 1)],
  // The social message: action in field 4, the kind told again by its common part's display key.
  social: (viewer, action, displayKey) =>
    ['WebcastSocialMessage', new Proto().message(1, common('WebcastSocialMessage', displayKey)).message(2, viewer).varint(4, action)],
  subscribe: (viewer) => ['WebcastSubNotifyMessage', new Proto().message(1, common('WebcastSubNotifyMessage')).message(2, viewer)],
  // Control message: action in field 2 (3 ended, 4 suspended).
  control: (action) => ['WebcastControlMessage', new Proto().message(1, common('WebcastControlMessage')).varint(2, action)],
  unknown: () => ['WebcastNobodyKnows', new Proto().varint(1, 1)],
};

// The response: messages in field 1, each {method 1, payload 2, msg id 3}; cursor 2, fetch interval 3.
export function response(messages) {
  const r = new Proto();
  messages.forEach(([method, payload], n) => r.message(1, new Proto().text(1, method).message(2, payload).varint(3, n + 1)));
  return r.text(2, 'cursor-1').varint(3, 1000).varint(4, 1700000000000);
}

// The push frame: seq id 1, log id 2, service 3, method 4, payload encoding 6, payload type 7, payload 8.
export function pushFrame(messages, { encoding = 'gzip', type = 'msg' } = {}) {
  const body = response(messages).encode();
  return new Proto().varint(1, 11).varint(2, 12).varint(3, 1).varint(4, 8).text(6, encoding).text(7, type)
    .bytes(8, encoding === 'gzip' ? gzipSync(body) : body).encode();
}
