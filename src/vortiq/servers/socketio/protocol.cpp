/*
 * Reads a peer's text in two layers and writes the text that goes back. The engine functions split
 * a polling body into records and take the type digit off each; the data of a text message is in
 * the form sio::decode reads, which takes type, attachment count, namespace, id and JSON in that
 * fixed order. Each decoder returns nullopt at the first malformed part, so a caller gets no
 * half-read packet. The sio encoders write both layers into one string.
 */
#include "vortiq/servers/socketio/protocol.hpp"

#include "vortiq/base/utf8.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace vortiq::servers::socketio {

namespace engine {

std::optional<Packet> decode(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  // The enumerators are the digit characters themselves, so the cast needs no subtraction: "4hi"
  // becomes a Message with data "hi".
  return Packet{static_cast<Type>(text[0]), std::string(text.substr(1)), false};
}

bool valid_utf8(std::string_view text) {
  return utf8::valid(text);
}

// Strict decoding: a missing pad, white space or a character outside the alphabet gives nullopt.
// Empty text is valid and gives an empty string.
std::optional<std::string> base64_decode(std::string_view text) {
  static constexpr auto table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, and only at its end.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        // The cast maps bytes from 0x80 up to indexes 128 to 255; a negative char would index
        // before the table.
        v[k] = table[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits, cut into three bytes. "TWE=" gives 19, 22, 4 and 0, so n is
    // 0x4D6100; with one pad the last byte is left out and "Ma" remains.
    const unsigned n =
        (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::optional<std::vector<Packet>> decode_payload(std::string_view body) {
  std::vector<Packet> packets;
  std::size_t start = 0;
  // The separator stands between records, so an empty body or a trailing separator yields an empty
  // record, which decode refuses. One bad record rejects the whole body, including the packets
  // already read.
  while (true) {
    const std::size_t end = body.find(kRecordSeparator, start);
    const std::string_view record =
        body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!record.empty() && record[0] == 'b') {
      auto bytes = base64_decode(record.substr(1));
      if (!bytes) return std::nullopt;
      packets.push_back(Packet{Type::Message, std::move(*bytes), true});
    } else {
      auto packet = decode(record);
      if (!packet) return std::nullopt;
      packets.push_back(std::move(*packet));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return packets;
}

}  // namespace engine

namespace sio {

namespace {

bool reserved_event(std::string_view name) {
  static constexpr std::array<std::string_view, 6> names = {
      "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"};
  for (auto n : names)
    if (n == name) return true;
  return false;
}

bool payload_valid(Type type, const std::optional<nlohmann::json>& data) {
  switch (type) {
    case Type::Connect:
      return !data || data->is_object();
    case Type::Disconnect:
      return !data;
    case Type::ConnectError:
      return data && (data->is_object() || data->is_string());
    case Type::Event:
    case Type::BinaryEvent:
      // The order matters: [0] may be read only once the value is known to be a non-empty array,
      // and the name only once it is a string.
      return data && data->is_array() && !data->empty() && (*data)[0].is_string() &&
             !reserved_event((*data)[0].get_ref<const std::string&>());
    case Type::Ack:
    case Type::BinaryAck:
      return data && data->is_array();
  }
  return false;
}

// Writes all that comes before the JSON. The leading 4 is the engine's Message type; the default
// namespace is left out, so type 2 with id 7 gives "427" on "/" and "42/chat,7" on "/chat".
void append_prefix(std::string& out, char type, std::string_view nsp, std::optional<std::uint64_t> id) {
  out.push_back('4');
  out.push_back(type);
  if (nsp != "/") {
    out.append(nsp);
    out.push_back(',');
  }
  if (id) out.append(std::to_string(*id));
}

// A packet's JSON as the library writes it, bytes that are no UTF-8 replaced; the fast writer gives the
// same text for nearly every value, and leaves the rest to the library.
void append_json(std::string& out, const nlohmann::json& value) {
  if (vortiq::json::append_library_compact(out, value)) return;
  out.append(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void append_joined(std::string& out, const std::vector<nlohmann::json>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(',');
    append_json(out, args[i]);
  }
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text) {
  auto value = vortiq::json::parse_peer_value(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Packet> decode(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  Packet packet;
  packet.type = static_cast<Type>(text[0] - '0');
  std::size_t i = 1;
  if (packet.type == Type::BinaryEvent || packet.type == Type::BinaryAck) {
    // find may hit a dash inside the JSON when the count is missing. Requiring the number to end
    // exactly at the dash refuses that case; "51-[...]" gives one attachment and goes on at index
    // 3.
    const std::size_t dash = text.find('-', i);
    if (dash == std::string_view::npos) return std::nullopt;
    auto [p, ec] = std::from_chars(text.data() + i, text.data() + dash, packet.attachments);
    if (ec != std::errc() || p != text.data() + dash || dash == i) return std::nullopt;
    i = dash + 1;
  }
  if (i < text.size() && text[i] == '/') {
    const std::size_t comma = text.find(',', i);
    // Without a comma the namespace takes the rest of the text: "0/admin" is a CONNECT to "/admin"
    // with no payload.
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    packet.nsp.assign(text.substr(i, end - i));
    i = comma == std::string_view::npos ? text.size() : comma + 1;
  }
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    std::uint64_t id = 0;
    auto [p, ec] = std::from_chars(text.data() + i, text.data() + j, id);
    // An id too large for 64 bits fails the packet instead of wrapping round to another id.
    // Leading digits cannot belong to a payload, since payload_valid accepts no bare number.
    if (ec != std::errc() || p != text.data() + j) return std::nullopt;
    packet.id = id;
    i = j;
  }
  if (i < text.size()) {
    auto data = parse_json(text.substr(i));
    if (!data) return std::nullopt;
    packet.data = std::move(*data);
  }
  if (!payload_valid(packet.type, packet.data)) return std::nullopt;
  if (packet.type == Type::Ack && !packet.id) return std::nullopt;
  return packet;
}

std::string encode_message(const Packet& packet) {
  std::string out;
  append_prefix(out, static_cast<char>('0' + static_cast<int>(packet.type)), packet.nsp, packet.id);
  if (packet.data) append_json(out, *packet.data);
  return out;
}

std::string encode_event(std::string_view nsp, std::optional<std::uint64_t> id, std::string_view event,
                         const std::vector<nlohmann::json>& args) {
  std::string out;
  out.reserve(16 + nsp.size() + event.size() + 32 * args.size());
  append_prefix(out, '2', nsp, id);
  out.push_back('[');
  if (!vortiq::json::append_library_string(out, event)) append_json(out, nlohmann::json(event));
  // Without arguments there must be no comma, or the array would end in one and not be valid JSON.
  if (!args.empty()) out.push_back(',');
  append_joined(out, args);
  out.push_back(']');
  return out;
}

std::string encode_ack(std::string_view nsp, std::uint64_t id, const std::vector<nlohmann::json>& args) {
  std::string out;
  append_prefix(out, '3', nsp, id);
  out.push_back('[');
  append_joined(out, args);
  out.push_back(']');
  return out;
}

}  // namespace sio

}  // namespace vortiq::servers::socketio
