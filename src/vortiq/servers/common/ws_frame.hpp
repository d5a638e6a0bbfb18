// WebSocket framing (RFC 6455) for the server side, after the HTTP handshake. Pure code, no I/O:
// our servers frame themselves so that one socket write can carry every frame queued for a peer, and
// so that a broadcast's frame (unmasked, as server frames are) is encoded once for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::servers::common::ws {

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

constexpr std::size_t kMaxHeader = 10;  // server frames carry no masking key

// Close codes we send.
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseProtocolError = 1002;
constexpr std::uint16_t kCloseInvalidPayload = 1007;  // a text message that is not UTF-8
constexpr std::uint16_t kCloseTooBig = 1009;

// Writes the header of one final, unmasked frame into out (kMaxHeader bytes of room); returns its size.
std::size_t write_header(unsigned char* out, Opcode op, std::size_t payload_size);

// Header and payload of one final, unmasked frame.
std::string encode(Opcode op, std::string_view payload);

// The payload of a close frame with this status code.
std::string close_payload(std::uint16_t code);

// The code that answers a peer's close frame with this payload: 1002 for a status code no peer may send
// (RFC 6455 §7.4), 1007 for a reason that is not UTF-8, else 1000.
std::uint16_t close_answer(std::string_view payload);

struct Message {
  Opcode op = Opcode::Text;  // Text, Binary, Close, Ping or Pong
  std::string payload;       // a whole message: fragments joined, unmasked
};

enum class Error { Protocol, TooBig };

// Splits the bytes a client sends into messages. Control frames come out as soon as they are
// complete, also between the fragments of a data message.
class Reader {
 public:
  explicit Reader(std::size_t max_message) : max_message_(max_message) {}

  // Room for n more bytes; commit() what was actually received there.
  char* prepare(std::size_t n);
  void commit(std::size_t n) { end_ += n; }

  // The next message from the bytes committed so far; nullopt when more bytes are needed or on an
  // error (then error() is set and the connection must be failed).
  std::optional<Message> next();
  std::optional<Error> error() const { return error_; }

 private:
  std::optional<Message> fail(Error e) {
    error_ = e;
    return std::nullopt;
  }

  const std::size_t max_message_;
  std::string buffer_;  // [begin_, end_) received, not yet consumed; grows, never shrinks
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::optional<Opcode> partial_;  // opcode of a fragmented data message in progress
  std::string message_;            // its fragments so far
  std::optional<Error> error_;
};

}  // namespace vortiq::servers::common::ws
