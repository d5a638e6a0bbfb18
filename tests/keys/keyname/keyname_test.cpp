/*
 * Pins the fixed table of key names, the exact lookup from a name back to its key, and the key
 * value that can also carry a numeric code. A name's position in the table is the numeric value of
 * its Key, so the order test and the round trip through name() and key_from_name() guard the same
 * table from both sides.
 */
#include "vortiq/keys/keyname/keyname.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vortiq::keys::keyname {
namespace {

TEST(KeyNames, VocabularyOrderIsFixed) {
  // Positions that differ from an alphabetical or "natural" order.
  struct Case {
    std::size_t index;
    std::string_view name;
  };
  for (const Case& c : {Case{0, "Alt"},        Case{9, "Escape"},      Case{10, "F1"},
                        Case{33, "F24"},       Case{34, "VolumeMute"}, Case{37, "Home"},
                        Case{43, "Return"},    Case{54, "BackQuote"},  Case{55, "Num1"},
                        Case{64, "Num0"},      Case{67, "KeyQ"},       Case{79, "KeyA"},
                        Case{88, "SemiColon"}, Case{90, "BackSlash"},  Case{91, "IntlBackslash"},
                        Case{92, "KeyZ"},      Case{100, "Dot"},       Case{103, "KpReturn"},
                        Case{108, "Kp0"},      Case{117, "Kp9"},       Case{118, "KpDelete"},
                        Case{119, "Function"}, Case{120, "Unknown"}}) {
    EXPECT_EQ(names()[c.index], c.name) << c.index;
  }
  // A set drops duplicates, so a repeated name would leave fewer than kKeyCount entries, and
  // key_from_name() could not give both keys back.
  EXPECT_EQ(std::set<std::string_view>(names().begin(), names().end()).size(), kKeyCount) << "names repeat";
}

TEST(KeyNames, EveryNameRoundTrips) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const auto key = static_cast<Key>(i);
    ASSERT_EQ(key_from_name(name(key)), key) << names()[i];
  }
}

TEST(KeyNames, LookupIsExactAndCaseSensitive) {
  for (std::string_view text :
       {"keya", "KEYA", "Keya", " KeyA", "KeyA ", "", "Semicolon", "Backslash", "Enter", "Unknown(13)"}) {
    EXPECT_EQ(key_from_name(text), std::nullopt) << text;
  }
  EXPECT_EQ(key_from_name("Unknown"), Key::Unknown);
}

TEST(KeyNames, UnknownCarriesItsCode) {
  EXPECT_EQ(KeyName::unknown(13), KeyName::unknown(13));
  EXPECT_NE(KeyName::unknown(13), KeyName::unknown(14));
  // Code 0 must not be mistaken for a named key; the next line uses the largest 32-bit value to
  // show that no code is cut short.
  EXPECT_NE(KeyName::unknown(0), KeyName(Key::KeyA));
  EXPECT_EQ(KeyName::unknown(4294967295u).code(), 4294967295u);
  EXPECT_EQ(display_name(KeyName::unknown(13)), "Unknown(13)");
  EXPECT_EQ(display_name(Key::ControlLeft), "ControlLeft");
}

}  // namespace
}  // namespace vortiq::keys::keyname
