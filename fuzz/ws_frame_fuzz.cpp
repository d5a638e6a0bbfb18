// libFuzzer target: the WebSocket frame reader on a client's bytes. The first byte sets the message limit,
// the second the size of the pieces the bytes arrive in: the messages and the error must not depend on how
// the stream is cut.
#include "fuzz_check.hpp"
#include "vortiq/servers/common/ws_frame.hpp"

#include <cstring>
#include <vector>

namespace {

namespace ws = vortiq::servers::common::ws;

struct Outcome {
  std::vector<ws::Message> messages;
  std::optional<ws::Error> error;
};

Outcome read_in_pieces(std::string_view bytes, std::size_t limit, std::size_t piece) {
  ws::Reader reader(limit);
  Outcome out;
  while (!bytes.empty() && !reader.error()) {
    const std::size_t n = std::min(piece, bytes.size());
    std::memcpy(reader.prepare(n), bytes.data(), n);
    reader.commit(n);
    bytes.remove_prefix(n);
    while (auto message = reader.next()) out.messages.push_back(std::move(*message));
  }
  out.error = reader.error();
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.error != b.error || a.messages.size() != b.messages.size()) return false;
  for (std::size_t i = 0; i < a.messages.size(); ++i) {
    if (a.messages[i].op != b.messages[i].op || a.messages[i].payload != b.messages[i].payload) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vortiq::fuzz::require;
  vortiq::fuzz::Input input(data, size);
  const std::size_t limit = std::size_t{input.byte()} * 64 + 1;
  const std::size_t piece = std::size_t{input.byte()} % 32 + 1;
  const std::string_view bytes = input.rest();
  const Outcome whole = read_in_pieces(bytes, limit, bytes.size() + 1);
  require(same(whole, read_in_pieces(bytes, limit, piece)), "the same stream in pieces reads the same");
  require(same(whole, read_in_pieces(bytes, limit, 1)), "the same stream byte by byte reads the same");
  for (const auto& m : whole.messages) {
    require(m.op != ws::Opcode::Continuation, "a message is whole");
    require(m.op == ws::Opcode::Close || m.op == ws::Opcode::Ping || m.op == ws::Opcode::Pong ||
                m.payload.size() <= limit,
            "a data message keeps to the limit");
  }
  return 0;
}
