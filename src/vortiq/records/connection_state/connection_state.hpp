// State of the live-room and donation-service connections, as the two watched cells hold it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::connection_state {

enum class ConnectionState { Disconnected, Connecting, Connected };

std::string_view connection_state_name(ConnectionState s);

// "Disconnected", "Connecting", "Connected", or a one-member object of that name with null.
json::Result<ConnectionState> deserialize_connection_state(json::Reader& r);

// Written as the name in a JSON string.
void write_connection_state(json::TextWriter& w, ConnectionState s);
std::string connection_state_to_json_text(ConnectionState s);
nlohmann::json serialize_connection_state(ConnectionState s);

}  // namespace vortiq::records::connection_state
