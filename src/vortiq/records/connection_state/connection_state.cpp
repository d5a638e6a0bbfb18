/*
 * Translates connection states to and from their JSON names through one table: writing indexes it
 * with the enumerator's value, and reading casts the matched position back.
 */
#include "vortiq/records/connection_state/connection_state.hpp"

#include <array>

#include "vortiq/json/read.hpp"

namespace vortiq::records::connection_state {
namespace {

// Must keep the order of the enumerators: Connecting has the value 1 and takes names[1].
// Reordering one side alone still compiles but swaps the names.
constexpr std::array<std::string_view, 3> names = {"Disconnected", "Connecting", "Connected"};

}  // namespace

std::string_view connection_state_name(ConnectionState s) {
  return names[static_cast<std::size_t>(s)];
}

json::Result<ConnectionState> deserialize_connection_state(json::Reader& r) {
  auto i = json::read_unit_enum(r, names);
  if (!i) return json::fail(std::move(i).error());
  return static_cast<ConnectionState>(*i);
}

void write_connection_state(json::TextWriter& w, ConnectionState s) {
  w.string(connection_state_name(s));
}

std::string connection_state_to_json_text(ConnectionState s) {
  std::string out;
  json::TextWriter w(out);
  write_connection_state(w, s);
  return out;
}

nlohmann::json serialize_connection_state(ConnectionState s) {
  return std::string(connection_state_name(s));
}

}  // namespace vortiq::records::connection_state
