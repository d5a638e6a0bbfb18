/*
 * Checks how keys, key lists and key sets are read from and written to JSON. A named key is
 * written as a plain string and an unknown one as an object holding its code, while reading also
 * accepts a named key as an object with a null value. The list rows go through check_rows, which
 * compares either the rewritten text or the error message, and the later tests call the readers
 * and writers directly.
 */
#include <gtest/gtest.h>

#include "../../records/support/three_sources.hpp"
#include "vortiq/keys/keyname_json/keyname_json.hpp"

namespace json = vortiq::json;
namespace keyname = vortiq::keys::keyname;
using namespace vortiq::keys::keyname_json;
using vortiq::test::fails;
using vortiq::test::same;

namespace {

// Spelled out by hand instead of being joined from names(), so a renamed or moved key changes the
// expected error message here as well. The order is that of the name table, with Unknown last.
const std::string kAll121 =
    "one of `Alt`, `AltGr`, `Backspace`, `CapsLock`, `ControlLeft`, `ControlRight`, `Delete`, `DownArrow`, "
    "`End`, "
    "`Escape`, `F1`, `F2`, `F3`, `F4`, `F5`, `F6`, `F7`, `F8`, `F9`, `F10`, `F11`, `F12`, `F13`, `F14`, "
    "`F15`, "
    "`F16`, `F17`, `F18`, `F19`, `F20`, `F21`, `F22`, `F23`, `F24`, `VolumeMute`, `VolumeDown`, `VolumeUp`, "
    "`Home`, "
    "`LeftArrow`, `MetaLeft`, `MetaRight`, `PageDown`, `PageUp`, `Return`, `RightArrow`, `ShiftLeft`, "
    "`ShiftRight`, "
    "`Space`, `Tab`, `UpArrow`, `PrintScreen`, `ScrollLock`, `Pause`, `NumLock`, `BackQuote`, `Num1`, "
    "`Num2`, "
    "`Num3`, `Num4`, `Num5`, `Num6`, `Num7`, `Num8`, `Num9`, `Num0`, `Minus`, `Equal`, `KeyQ`, `KeyW`, "
    "`KeyE`, "
    "`KeyR`, `KeyT`, `KeyY`, `KeyU`, `KeyI`, `KeyO`, `KeyP`, `LeftBracket`, `RightBracket`, `KeyA`, `KeyS`, "
    "`KeyD`, "
    "`KeyF`, `KeyG`, `KeyH`, `KeyJ`, `KeyK`, `KeyL`, `SemiColon`, `Quote`, `BackSlash`, `IntlBackslash`, "
    "`KeyZ`, "
    "`KeyX`, `KeyC`, `KeyV`, `KeyB`, `KeyN`, `KeyM`, `Comma`, `Dot`, `Slash`, `Insert`, `KpReturn`, "
    "`KpMinus`, "
    "`KpPlus`, `KpMultiply`, `KpDivide`, `Kp0`, `Kp1`, `Kp2`, `Kp3`, `Kp4`, `Kp5`, `Kp6`, `Kp7`, `Kp8`, "
    "`Kp9`, "
    "`KpDelete`, `Function`, `Unknown`";

// Turns a list that was read back into text, so a row can compare the normal form:
// {"ShiftLeft":null} comes back as "ShiftLeft".
std::string text_of(const std::vector<KeyName>& keys) {
  std::string out;
  json::TextWriter w(out);
  write_key_list(w, keys);
  return out;
}

TEST(KeyNameJson, ListsFromEverySource) {
  // Columns count from 1 and point at the last character consumed when the error is found. In
  // ["keya"] that is the closing quote, column 7; in [{"Unknown":4294967296}] the digits fill
  // columns 13 to 22, so the error is at 22. A wrong outermost type is reported at column 0.
  vortiq::test::check_rows(
      {
          {R"(["KeyA",{"Unknown":13},{"ShiftLeft":null}])", same(R"(["KeyA",{"Unknown":13},"ShiftLeft"])")},
          {R"([])", same("[]")},
          {R"(["KeyA","KeyA"])", same(R"(["KeyA","KeyA"])")},
          {R"([{"Unknown":4294967295}])", same(R"([{"Unknown":4294967295}])")},
          {R"(["Unknown"])",
           fails("invalid type: unit variant, expected newtype variant", "line 1 column 10")},
          {R"(["keya"])", fails("unknown variant `keya`, expected " + kAll121, "line 1 column 7")},
          {R"([{"Unknown":-1}])", fails("invalid value: integer `-1`, expected u32", "line 1 column 14")},
          {R"([{"Unknown":4294967296}])",
           fails("invalid value: integer `4294967296`, expected u32", "line 1 column 22")},
          {R"([{"KeyA":1}])", fails("invalid type: integer `1`, expected unit", "line 1 column 10")},
          {R"({"keys":[]})", fails("invalid type: map, expected a sequence", "line 1 column 0")},
          // Another kind, or an object of another size: the text reader's syntax error, the others' typed
          // one.
          {R"([5])",
           {"expected value at line 1 column 2", "invalid type: integer `5`, expected string or map",
            "invalid type: integer `5`, expected string or map"}},
          {R"([{}])",
           {"expected value at line 1 column 3", "invalid value: map, expected map with a single key",
            "invalid value: map, expected map with a single key"}},
          {R"([{"KeyA":null,"KeyB":null}])",
           {"expected value at line 1 column 13", "invalid value: map, expected map with a single key",
            "invalid value: map, expected map with a single key"}},
      },
      read_key_list, text_of);
}

TEST(KeyNameJson, EveryNameRoundTripsInBothForms) {
  // Stops one short of kKeyCount because the last entry is Unknown, which needs a code and has no
  // plain string form.
  for (std::size_t i = 0; i + 1 < keyname::kKeyCount; ++i) {
    const KeyName k(static_cast<keyname::Key>(i));
    const std::string name(keyname::names()[i]);
    std::string text;
    json::TextWriter w(text);
    write_key_name(w, k);
    EXPECT_EQ(text, "\"" + name + "\"");
    EXPECT_EQ(key_name_value(k), nlohmann::json(name));
    EXPECT_EQ(*json::from_text(text, read_key_name), k);
    // The object form with null must read as the same key, although the writer does not produce
    // it.
    EXPECT_EQ(*json::from_text("{\"" + name + "\":null}", read_key_name), k);
  }
  const auto unknown = KeyName::unknown(13);
  EXPECT_EQ(key_name_value(unknown), nlohmann::json::parse(R"({"Unknown":13})"));
  nlohmann::json obj;
  ASSERT_TRUE(json_put_key_list(obj, "keys", std::vector<KeyName>{keyname::Key::Dot, unknown}));
  EXPECT_EQ(json::dump(obj), R"({"keys":["Dot",{"Unknown":13}]})");
}

TEST(KeyNameJson, SetsMergeEqualKeys) {
  // Five entries become three: both spellings of KeyA are equal, and the two unknown keys with
  // code 1 merge while code 2 stays apart.
  auto set =
      json::from_text(R"(["KeyA",{"KeyA":null},{"Unknown":1},{"Unknown":2},{"Unknown":1}])", read_key_set);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(*set, (std::set<KeyName>{keyname::Key::KeyA, KeyName::unknown(1), KeyName::unknown(2)}));
  EXPECT_EQ(json::from_value(nlohmann::json::object(), read_key_set).error().text(),
            "invalid type: map, expected a sequence");
}

}  // namespace
