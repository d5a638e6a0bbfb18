// The message schema of the live room's push channel, and a reader of the protobuf wire format for it.
// 64-bit identifiers are read exactly (BigInt) and kept as decimal text; counts become numbers.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.schema) return;

  const utf8 = new TextDecoder('utf-8');

  class Reader {
    constructor(bytes) {
      this.bytes = bytes;
      this.at = 0;
    }
    done() {
      return this.at >= this.bytes.length;
    }
    varint() {
      let value = 0n;
      for (let shift = 0n; shift < 70n; shift += 7n) {
        if (this.at >= this.bytes.length) throw new Error('truncated varint');
        const byte = this.bytes[this.at++];
        value |= BigInt(byte & 0x7f) << shift;
        if ((byte & 0x80) === 0) return value;
      }
      throw new Error('varint too long');
    }
    take(length) {
      if (length < 0 || this.at + length > this.bytes.length) throw new Error('truncated field');
      const part = this.bytes.subarray(this.at, this.at + length);
      this.at += length;
      return part;
    }
    lengthDelimited() {
      return this.take(Number(this.varint()));
    }
    skip(wireType) {
      if (wireType === 0) this.varint();
      else if (wireType === 1) this.take(8);
      else if (wireType === 2) this.lengthDelimited();
      else if (wireType === 5) this.take(4);
      else throw new Error('unsupported wire type ' + wireType);
    }
  }

  const kinds = {
    id: (r) => r.varint().toString(),
    int: (r) => Number(BigInt.asIntN(64, r.varint())),
    bool: (r) => r.varint() !== 0n,
    string: (r) => utf8.decode(r.lengthDelimited()),
    bytes: (r) => r.lengthDelimited(),
  };
  const wireTypes = { id: 0, int: 0, bool: 0, string: 2, bytes: 2, message: 2 };

  // A schema maps field numbers to [name, kind, repeated, nested schema].
  function decode(bytes, schema) {
    const reader = new Reader(bytes);
    const out = {};
    while (!reader.done()) {
      const key = Number(reader.varint());
      const number = key >>> 3;
      const wireType = key & 7;
      const field = schema[number];
      if (!field || wireTypes[field[1]] !== wireType) {
        reader.skip(wireType);
        continue;
      }
      const [name, kind, repeated, nested] = field;
      const value = kind === 'message' ? decode(reader.lengthDelimited(), nested) : kinds[kind](reader);
      if (repeated) (out[name] = out[name] || []).push(value);
      else out[name] = value;
    }
    return out;
  }

  const Image = { 1: ['urlList', 'string', true] };
  const FollowInfo = { 1: ['followingCount', 'int'], 2: ['followerCount', 'int'], 3: ['followStatus', 'int'] };
  // A viewer's badge: its scene type, an image badge (whose picture's address names it) or a text badge
  // (whose display key names it).
  const Badge = {
    3: ['sceneType', 'int'],
    20: ['image', 'message', false, { 2: ['image', 'message', false, Image] }],
    21: ['text', 'message', false, { 2: ['key', 'string'] }],
  };
  // Fields 60 to 62 are lists and messages that say nothing of the roles; they are skipped by leaving them out.
  const User = {
    1: ['id', 'id'],
    3: ['nickname', 'string'],
    9: ['avatarThumb', 'message', false, Image],
    22: ['followInfo', 'message', false, FollowInfo],
    32: ['attributes', 'message', false, { 2: ['isAdmin', 'bool'] }],
    38: ['uniqueId', 'string'],
    63: ['subscription', 'message', false, { 2: ['isSubscribed', 'bool'] }],
    64: ['badges', 'message', true, Badge],
    1090: ['isSubscribed', 'bool'],
  };
  const Text = { 1: ['key', 'string'] };
  const Common = {
    1: ['method', 'string'],
    2: ['msgId', 'id'],
    3: ['roomId', 'id'],
    4: ['createTime', 'int'],
    8: ['displayText', 'message', false, Text],
  };
  const common = ['common', 'message', false, Common];
  const GiftDetails = {
    1: ['image', 'message', false, Image],
    5: ['id', 'int'],
    11: ['type', 'int'],
    12: ['diamondCount', 'int'],
    16: ['name', 'string'],
  };

  const messages = {
    WebcastGiftMessage: {
      1: common,
      2: ['giftId', 'int'],
      5: ['repeatCount', 'int'],
      7: ['user', 'message', false, User],
      9: ['repeatEnd', 'int'],
      15: ['gift', 'message', false, GiftDetails],
    },
    WebcastChatMessage: { 1: common, 2: ['user', 'message', false, User], 3: ['content', 'string'] },
    WebcastLikeMessage: { 1: common, 2: ['count', 'int'], 3: ['total', 'int'], 5: ['user', 'message', false, User] },
    WebcastMemberMessage: { 1: common, 2: ['user', 'message', false, User], 10: ['action', 'int'] },
    WebcastSocialMessage: { 1: common, 2: ['user', 'message', false, User], 4: ['action', 'int'] },
    WebcastSubNotifyMessage: { 1: common, 2: ['user', 'message', false, User] },
    WebcastControlMessage: { 1: common, 2: ['action', 'int'] },
  };

  const Message = { 1: ['method', 'string'], 2: ['payload', 'bytes'], 3: ['msgId', 'id'], 4: ['msgType', 'int'] };
  const Response = {
    1: ['messages', 'message', true, Message],
    2: ['cursor', 'string'],
    3: ['fetchInterval', 'int'],
    4: ['now', 'int'],
    5: ['internalExt', 'string'],
    9: ['needAck', 'bool'],
  };
  const HeaderEntry = { 1: ['key', 'string'], 2: ['value', 'string'] };
  const PushFrame = {
    1: ['seqId', 'id'],
    2: ['logId', 'id'],
    3: ['service', 'int'],
    4: ['method', 'int'],
    5: ['headers', 'message', true, HeaderEntry],
    6: ['payloadEncoding', 'string'],
    7: ['payloadType', 'string'],
    8: ['payload', 'bytes'],
  };

  live.schema = Object.freeze({ decode, PushFrame, Response, messages });
})();
