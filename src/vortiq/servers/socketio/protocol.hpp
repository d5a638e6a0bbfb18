// Engine.IO 4 and Socket.IO 5 packet framing. Pure functions, no I/O.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::servers::socketio {

namespace engine {

enum class Type : char {
  Open = '0',
  Close = '1',
  Ping = '2',
  Pong = '3',
  Message = '4',
  Upgrade = '5',
  Noop = '6',
};

struct Packet {
  Type type = Type::Message;
  std::string data;
  bool binary = false;  // data holds raw bytes ("b" + base64 on polling, a binary frame on WebSocket)
};

// One text packet (a WebSocket text frame or one record of a polling body).
std::optional<Packet> decode(std::string_view text);

// A polling body: records joined by the record separator 0x1e; "b" records are base64 binary.
std::optional<std::vector<Packet>> decode_payload(std::string_view body);

constexpr char kRecordSeparator = '\x1e';

std::optional<std::string> base64_decode(std::string_view text);

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF): text packets must be,
// and every answer that repeats a peer's bytes stays so.
bool valid_utf8(std::string_view text);

}  // namespace engine

namespace sio {

enum class Type : int {
  Connect = 0,
  Disconnect = 1,
  Event = 2,
  Ack = 3,
  ConnectError = 4,
  BinaryEvent = 5,
  BinaryAck = 6,
};

struct Packet {
  Type type = Type::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  std::optional<nlohmann::json> data;  // absent when the packet carries no payload
  std::size_t attachments = 0;
};

// Reads a Socket.IO packet and checks its payload has the form its type requires
// (CONNECT: object or none; EVENT: non-empty array led by a non-reserved name; ACK: array).
std::optional<Packet> decode(std::string_view text);

// Encodes a packet as the text of an Engine.IO message ("4" included).
std::string encode_message(const Packet& packet);

// "42/nsp,<id>[event,args...]" written directly, so a broadcast is serialised once.
std::string encode_event(std::string_view nsp, std::optional<std::uint64_t> id, std::string_view event,
                         const std::vector<nlohmann::json>& args);
std::string encode_ack(std::string_view nsp, std::uint64_t id, const std::vector<nlohmann::json>& args);

// Parses a peer's JSON text (half of a surrogate pair reads as U+FFFD); nullopt for invalid text or nesting
// beyond the reader's limit (json::max_depth levels), which it finds before it goes deeper.
std::optional<nlohmann::json> parse_json(std::string_view text);

}  // namespace sio

}  // namespace vortiq::servers::socketio
