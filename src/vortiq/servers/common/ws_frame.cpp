/*
 * Builds unmasked outgoing WebSocket frames and parses masked incoming ones. The reader's unread
 * bytes lie between begin_ and end_: prepare makes room behind them, and next consumes whole
 * frames from the front. Fragments gather in message_ while partial_ holds the opcode of the first
 * one. Once error_ is set, next yields nothing more.
 */
#include "vortiq/servers/common/ws_frame.hpp"

#include "vortiq/base/utf8.hpp"

#include <cstring>

namespace vortiq::servers::common::ws {

namespace {

// The defined codes an endpoint may put in a close frame (1004-1006 and 1015 are reserved or only reported
// locally), and the ranges for libraries and applications.
bool sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

constexpr unsigned char kFin = 0x80;
constexpr unsigned char kReserved = 0x70;
constexpr unsigned char kMask = 0x80;

bool is_control(Opcode op) {
  return static_cast<std::uint8_t>(op) >= 8;
}

bool known(std::uint8_t op) {
  return op <= 2 || (op >= 8 && op <= 10);
}

// Eight bytes at a time: every message a page or a peer sends passes through here.
void unmask(char* data, std::size_t size, const unsigned char* key) {
  std::uint32_t key32;
  std::memcpy(&key32, key, sizeof key32);
  // Both halves hold the same four bytes, so the key repeats correctly in memory on either byte
  // order.
  const std::uint64_t key64 = (std::uint64_t{key32} << 32) | key32;
  std::size_t at = 0;
  for (; at + sizeof key64 <= size; at += sizeof key64) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    word ^= key64;
    std::memcpy(data + at, &word, sizeof word);
  }
  // The word loop stops at a multiple of eight, so the key stays in phase: of 11 bytes, the last
  // three use key[0], key[1] and key[2].
  for (; at < size; ++at) data[at] = static_cast<char>(data[at] ^ key[at & 3]);
}

}  // namespace

// Needs room for up to 10 bytes in out and returns how many it wrote. Lengths are big-endian: a
// size of 300 gives 126, 1, 44 after the first byte. FIN is always set, so each frame is a whole
// message.
std::size_t write_header(unsigned char* out, Opcode op, std::size_t size) {
  out[0] = kFin | static_cast<unsigned char>(op);
  if (size < 126) {
    out[1] = static_cast<unsigned char>(size);
    return 2;
  }
  if (size <= 0xffff) {
    out[1] = 126;
    out[2] = static_cast<unsigned char>(size >> 8);
    out[3] = static_cast<unsigned char>(size);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i)
    out[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
  return 10;
}

std::string encode(Opcode op, std::string_view payload) {
  unsigned char header[kMaxHeader];
  const std::size_t n = write_header(header, op, payload.size());
  std::string out;
  out.reserve(n + payload.size());
  out.append(reinterpret_cast<const char*>(header), n);
  out.append(payload);
  return out;
}

// High byte first: 1000 becomes 0x03 0xE8.
std::string close_payload(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

std::uint16_t close_answer(std::string_view payload) {
  if (payload.empty()) return kCloseNormal;  // no status code given
  if (payload.size() < 2) return kCloseProtocolError;
  const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                               static_cast<unsigned char>(payload[1]));
  if (!sendable_close_code(code)) return kCloseProtocolError;
  // What follows the two code bytes is the reason text, which must be UTF-8.
  if (!utf8::valid(payload.substr(2))) return kCloseInvalidPayload;
  return kCloseNormal;
}

// Unread bytes move to the front only when the tail is too short. With begin_ 100, end_ 110 and a
// buffer of 128, asking for 50 moves 10 bytes and returns offset 10. A later call may move or
// reallocate the buffer, so the pointer must not be kept across calls.
char* Reader::prepare(std::size_t n) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0 && end_ + n > buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < end_ + n) buffer_.resize(end_ + n);
  return buffer_.data() + end_;
}

// An incomplete frame leaves begin_ where it was, so its header is parsed again on the next call.
std::optional<Message> Reader::next() {
  while (!error_) {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
    const std::size_t avail = end_ - begin_;
    if (avail < 2) return std::nullopt;
    const bool fin = p[0] & kFin;
    const std::uint8_t code = p[0] & 0x0f;
    if ((p[0] & kReserved) || !known(code) || !(p[1] & kMask))
      return fail(Error::Protocol);  // no extensions; clients mask
    const auto op = static_cast<Opcode>(code);
    std::uint64_t size = p[1] & 0x7f;
    std::size_t header = 2;
    if (size == 126) {
      if (avail < 4) return std::nullopt;
      size = (std::uint64_t(p[2]) << 8) | p[3];
      header = 4;
    } else if (size == 127) {
      if (avail < 10) return std::nullopt;
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | p[2 + i];
      header = 10;
    }
    // Control frames may arrive between fragments, so they are checked apart from partial_ and
    // message_. For data, size is first compared alone with the limit, so that a huge 64-bit
    // length cannot wrap the sum.
    if (is_control(op)) {
      if (!fin || size > 125) return fail(Error::Protocol);
    } else if ((op == Opcode::Continuation) != partial_.has_value()) {
      return fail(Error::Protocol);  // a continuation without a start, or a new message inside one
    } else if (size > max_message_ || message_.size() + size > max_message_) {
      return fail(Error::TooBig);  // refused before its bytes arrive
    }
    header += 4;  // masking key
    // Subtracting after the first test avoids a sum of header and size.
    if (avail < header || avail - header < size) return std::nullopt;
    const unsigned char* key = p + header - 4;
    const char* payload = buffer_.data() + begin_ + header;
    begin_ += header + size;

    std::string* target = nullptr;
    Message control;
    if (is_control(op)) {
      control.op = op;
      target = &control.payload;
    } else {
      // Continuations keep the first frame's opcode.
      if (!partial_) partial_ = op;
      target = &message_;
    }
    const std::size_t base = target->size();
    target->append(payload, size);
    unmask(target->data() + base, size, key);

    if (is_control(op)) {
      // A close body is either empty or starts with a two-byte code.
      if (op == Opcode::Close && control.payload.size() == 1) return fail(Error::Protocol);
      return control;
    }
    if (fin) {
      Message done{*partial_, std::move(message_)};
      // A moved-from string has unspecified contents, and the next message must start from empty.
      message_.clear();
      partial_.reset();
      return done;
    }
  }
  return std::nullopt;
}

}  // namespace vortiq::servers::common::ws
