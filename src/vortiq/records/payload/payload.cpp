/*
 * Each parser hands a reader for its form to read_whole, which runs it over the text and flattens
 * an error to nullopt, so callers learn that a payload did not read but not why. Two-element forms
 * are put together by pair_of from two readers. The nesting check stands apart: it walks a value
 * that is already parsed.
 */
#include "vortiq/records/payload/payload.hpp"

#include "vortiq/json/read.hpp"

namespace vortiq::records::payload {
namespace {

template <class F>
auto read_whole(std::string_view text, F&& read) -> std::optional<json::ReadValue<F>> {
  auto r = json::from_text(text, read);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Gives a reader, not a value. Both element readers are captured by copy, so the result does not
// depend on this call's arguments staying alive.
template <class A, class B>
auto pair_of(A a, B b) {
  return [a, b](json::Reader& r) -> json::Result<std::pair<json::ReadValue<A>, json::ReadValue<B>>> {
    auto t = json::read_tuple(r, "a tuple of size 2", a, b);
    if (!t) return json::fail(std::move(t).error());
    return std::pair(std::move(std::get<0>(*t)), std::move(std::get<1>(*t)));
  };
}

// The monostate carries nothing; it keeps a null that was read apart from nullopt, a text that did
// not read.
json::Result<std::monostate> read_unit(json::Reader& r) {
  if (auto s = json::read_null(r); !s) return json::fail(std::move(s).error());
  return std::monostate{};
}

}  // namespace

std::optional<std::monostate> parse_json_unit(std::string_view text) {
  return read_whole(text, read_unit);
}

std::optional<std::string> parse_json_string(std::string_view text) {
  return read_whole(text, json::read_string);
}

std::optional<json::Uuid> parse_json_uuid(std::string_view text) {
  return read_whole(text, json::read_uuid);
}

std::optional<nlohmann::json> parse_json_value(std::string_view text) {
  return read_whole(text, json::read_value);
}

namespace {

// Containers opened down to `value`, itself included, stay within the limit; never deeper than it + 1.
bool nests_within(const nlohmann::json& value, int opened) {
  if (!value.is_structured()) return true;
  // `opened` counts the containers around this one. Returning before the loop bounds the
  // recursion: with a limit of 127, a 128th nested container is refused without a look at its
  // elements.
  if (opened + 1 > json::max_depth) return false;
  for (const auto& element : value)
    if (!nests_within(element, opened + 1)) return false;
  return true;
}

}  // namespace

// Starts with nothing open, so a lone scalar passes and [[]] counts as two levels.
bool nests_within_read_limit(const nlohmann::json& value) {
  return nests_within(value, 0);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_json_index_pair(std::string_view text) {
  auto usize = [](json::Reader& r) { return json::read_u64(r, "usize"); };
  return read_whole(text, pair_of(usize, usize));
}

std::optional<std::pair<json::Uuid, std::string>> parse_json_uuid_string_pair(std::string_view text) {
  return read_whole(text, pair_of(json::read_uuid, json::read_string));
}

std::optional<std::pair<std::string, nlohmann::json>> parse_json_string_value_pair(std::string_view text) {
  return read_whole(text, pair_of(json::read_string, json::read_value));
}

// Stricter than parse_json_string_value_pair in the second element only: anything but an object
// there fails the whole pair.
std::optional<std::pair<std::string, nlohmann::json>> parse_json_string_value_pair_2(std::string_view text) {
  auto object = [](json::Reader& r) { return json::read_object(r); };
  return read_whole(text, pair_of(json::read_string, object));
}

std::optional<std::pair<std::string, bool>> parse_json_string_bool_pair(std::string_view text) {
  auto flag = [](json::Reader& r) { return json::read_bool(r); };
  return read_whole(text, pair_of(json::read_string, flag));
}

std::optional<std::pair<std::string, std::string>> parse_json_string_pair(std::string_view text) {
  return read_whole(text, pair_of(json::read_string, json::read_string));
}

std::optional<ConnectionState> parse_connection_state(std::string_view text) {
  return read_whole(text, connection_state::deserialize_connection_state);
}

std::optional<ConnectionState> parse_connection_state_main(std::string_view text) {
  return read_whole(text, connection_state::deserialize_connection_state);
}

std::optional<std::vector<nlohmann::json>> parse_json_value_list(std::string_view text) {
  return read_whole(text, [](json::Reader& r) { return json::read_list(r, json::read_value); });
}

ValueBytes parse_json_value_bytes(std::string_view bytes) {
  // Two layers of optional: the outer is empty when the bytes do not read, the inner when they
  // hold null. So null gives {true, nullopt}, and a lone opening brace gives {false, nullopt}.
  auto read = read_whole(bytes, [](json::Reader& r) { return json::read_optional(r, json::read_value); });
  if (!read) return {};
  return {true, std::move(*read)};
}

// Unlike parse_json_value_bytes, null is not singled out here: it comes back as a JSON value.
std::optional<nlohmann::json> parse_json_value_bytes_2(std::string_view bytes) {
  return read_whole(bytes, json::read_value);
}

}  // namespace vortiq::records::payload
