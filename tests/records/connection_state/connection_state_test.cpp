/*
 * Checks how a connection state is read from JSON text and from a parsed value, and that it is
 * written as its bare name. Reading accepts that name or an object whose single key is the name
 * and whose value is null. The tests turn each result into one string, the state's name or the
 * error text, so that successes and failures share the same comparison.
 */
#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/records/connection_state/connection_state.hpp"

namespace json = vortiq::json;
using vortiq::records::connection_state::ConnectionState;
using namespace vortiq::records::connection_state;

namespace {

// The error's text() includes line and column for input read from text, so the cases fix the
// position as well.
std::string from_text(std::string_view text) {
  auto s = json::from_text(text, deserialize_connection_state);
  return s ? std::string(connection_state_name(*s)) : s.error().text();
}

TEST(ConnectionState, ReadFromText) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // Names are case-sensitive, and an unknown one is reported at the end of its string:
  // `"connecting"` with its quotes ends at column 12. After `{"Connected":null` only a closing
  // brace may follow; both a second key and the end of input are reported at column 17, the last
  // character of null.
  const Case cases[] = {
      {"\"Disconnected\"", "Disconnected"},
      {"  \"Connecting\"\r\n", "Connecting"},
      {"{\"Connected\":null}", "Connected"},
      {"{ \"Disconnected\" : null }", "Disconnected"},
      {"\"connecting\"",
       "unknown variant `connecting`, expected one of `Disconnected`, `Connecting`, `Connected` at line 1 "
       "column 12"},
      {"{\"Disconnected\":true}", "invalid type: boolean `true`, expected unit at line 1 column 20"},
      {"{\"Connected\":null,\"Connecting\":null}", "expected value at line 1 column 17"},
      {"{\"Connected\":null", "EOF while parsing an object at line 1 column 17"},
      {"{\"connected\":null}",
       "unknown variant `connected`, expected one of `Disconnected`, `Connecting`, `Connected` at line 1 "
       "column 12"},
      {"\"Connected\",", "trailing characters at line 1 column 12"},
      {"\"Connected\" \"Connected\"", "trailing characters at line 1 column 13"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"[\"Connected\"]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text(c.text), c.outcome) << c.text;
}

TEST(ConnectionState, ReadFromValue) {
  // Errors from a parsed value carry no position. The messages differ as well: 5 is an invalid
  // type here, but "expected value" in text.
  auto read = [](nlohmann::json v) {
    auto s = json::from_value(std::move(v), deserialize_connection_state);
    return s ? std::string(connection_state_name(*s)) : s.error().text();
  };
  EXPECT_EQ(read("Connected"), "Connected");
  // The nested braces build an object with one key, not an array.
  EXPECT_EQ(read({{"Connecting", nullptr}}), "Connecting");
  EXPECT_EQ(read(5), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(read(nlohmann::json::object()), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read({{"Connected", 1}}), "invalid type: integer `1`, expected unit");
}

TEST(ConnectionState, WrittenAsItsName) {
  EXPECT_EQ(connection_state_to_json_text(ConnectionState::Disconnected), "\"Disconnected\"");
  EXPECT_EQ(connection_state_to_json_text(ConnectionState::Connecting), "\"Connecting\"");
  EXPECT_EQ(connection_state_to_json_text(ConnectionState::Connected), "\"Connected\"");
  EXPECT_EQ(serialize_connection_state(ConnectionState::Connected), nlohmann::json("Connected"));
  // The written name must read back as the same state.
  for (auto s : {ConnectionState::Disconnected, ConnectionState::Connecting, ConnectionState::Connected})
    EXPECT_EQ(*json::from_text(connection_state_to_json_text(s), deserialize_connection_state), s);
}

}  // namespace
