// Readers of front-end event payloads and of the few other texts read the same way (a connection header,
// the live-event batch, HTTP and push-socket bodies). The whole text must hold exactly one value of the
// form, with only space, tab, line feed or carriage return around it; nesting stops at 127 levels.
// A payload that does not read gives nullopt and nothing else: callers drop the event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/uuid.hpp"
#include "vortiq/records/connection_state/connection_state.hpp"

namespace vortiq::records::payload {

using connection_state::ConnectionState;

// null
std::optional<std::monostate> parse_json_unit(std::string_view text);
// one JSON string, escapes decoded
std::optional<std::string> parse_json_string(std::string_view text);
// one JSON string holding a UUID
std::optional<json::Uuid> parse_json_uuid(std::string_view text);
// any one JSON value
std::optional<nlohmann::json> parse_json_value(std::string_view text);
// Whether a value parsed elsewhere, under a looser limit, nests no deeper than these readers read: taken
// in place of its text, it is then dropped where its text would be.
bool nests_within_read_limit(const nlohmann::json& value);
// [unsigned, unsigned]
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_json_index_pair(std::string_view text);
// [UUID string, string]
std::optional<std::pair<json::Uuid, std::string>> parse_json_uuid_string_pair(std::string_view text);
// [string, any value]
std::optional<std::pair<std::string, nlohmann::json>> parse_json_string_value_pair(std::string_view text);
// [string, JSON object]
std::optional<std::pair<std::string, nlohmann::json>> parse_json_string_value_pair_2(std::string_view text);
// [string, true or false]
std::optional<std::pair<std::string, bool>> parse_json_string_bool_pair(std::string_view text);
// [string, string]
std::optional<std::pair<std::string, std::string>> parse_json_string_pair(std::string_view text);
// a connection state: its name, or {name: null}
std::optional<ConnectionState> parse_connection_state(std::string_view text);
std::optional<ConnectionState> parse_connection_state_main(std::string_view text);
// parse_instruction_json belongs with the instruction record: it reads the whole text with that record's
// reader under the same rule (json::from_text(text, deserialize_instruction)).
// one JSON array of any values
std::optional<std::vector<nlohmann::json>> parse_json_value_list(std::string_view text);
// Bytes holding one JSON value (every string valid UTF-8); null reads as a value that is absent.
struct ValueBytes {
  bool readable = false;                // false: not one JSON value, or a string that is no UTF-8
  std::optional<nlohmann::json> value;  // when readable: the value, none for null
};
ValueBytes parse_json_value_bytes(std::string_view bytes);
std::optional<nlohmann::json> parse_json_value_bytes_2(std::string_view bytes);

}  // namespace vortiq::records::payload
