/*
 * Checks is_valid_event_name against a table of names, one verdict per name, covering letters and
 * digits of several scripts, punctuation, control bytes and broken UTF-8.
 */
#include "vortiq/platform/framework/framework.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vortiq::platform::framework {
namespace {

struct NameCase {
  const char* what;
  // A std::string, so that a name can hold a NUL: std::string("a\0b", 3) keeps all three bytes,
  // where a plain literal would end after "a".
  std::string name;
  bool valid;
};

TEST(EventName, FollowsTheLetterDigitAndFourSignsRule) {
  // The ASCII signs sit right at the edges of the letter ranges: '@' is 0x40 and 'A' 0x41, '['
  // follows 'Z'. The overlong case, C0 AF, would decode to the allowed '/' in a lax decoder.
  const NameCase cases[] = {
      {"empty", "", true},
      {"program name", "s::config::value::get", true},
      {"the four signs", "a-b/c:d_e", true},
      {"ascii digits", "screen123", true},
      {"latin letters with accents", "ação::évènement", true},
      {"greek", "Ελληνικά", true},
      {"cjk", "日本語", true},
      {"arabic-indic digit", "\xd9\xa3", true},                 // U+0663
      {"roman numeral (letter number)", "\xe2\x85\xab", true},  // U+216B
      {"vulgar fraction (other number)", "\xc2\xbd", true},     // U+00BD
      {"space", "config::value::my key", false},
      {"dot", "config::value::a.b", false},
      {"tab", "a\tb", false},
      {"exclamation", "a!b", false},
      {"at sign, before the capitals", "a@b", false},
      {"bracket, after them", "a[b", false},
      {"backquote, before the small letters", "a`b", false},
      {"brace, after them", "a{b", false},
      {"delete", "a\x7f", false},
      {"emoji", "a\xf0\x9f\x98\x80", false},
      {"NUL inside", std::string("a\0b", 3), false},
      {"stray continuation byte", "a\x80", false},
      {"truncated sequence", "a\xc3", false},
      {"overlong slash", "a\xc0\xaf", false},
      {"encoded surrogate", "\xed\xa0\x80", false},
      {"not UTF-8 at all", "\xff\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.what;
}

}  // namespace
}  // namespace vortiq::platform::framework
