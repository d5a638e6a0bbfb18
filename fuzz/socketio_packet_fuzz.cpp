// libFuzzer target: Engine.IO packets and polling bodies, and the Socket.IO packets inside them. A packet
// that reads encodes to a text that reads back to it.
#include "fuzz_check.hpp"
#include "vortiq/servers/socketio/protocol.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace engine = vortiq::servers::socketio::engine;
  namespace sio = vortiq::servers::socketio::sio;
  using vortiq::fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)engine::decode(text);
  if (auto packets = engine::decode_payload(text)) {
    const auto records = std::count(text.begin(), text.end(), engine::kRecordSeparator) + 1;
    require(packets->size() == static_cast<std::size_t>(records), "a body holds a packet per record");
  }
  auto packet = sio::decode(text);
  // Binary packets are refused, never sent: only what the server may send is encoded.
  if (!packet || packet->type == sio::Type::BinaryEvent || packet->type == sio::Type::BinaryAck) return 0;
  const std::string encoded = sio::encode_message(*packet);
  require(!encoded.empty() && encoded.front() == '4', "a packet encodes as an Engine.IO message");
  auto again = sio::decode(std::string_view(encoded).substr(1));
  require(again.has_value(), "an encoded packet reads back");
  require(again->type == packet->type && again->nsp == packet->nsp && again->id == packet->id &&
              again->data == packet->data && again->attachments == packet->attachments,
          "an encoded packet reads back to itself");
  return 0;
}
