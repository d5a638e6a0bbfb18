// Percent-encoding as URLs carry it, and the two rules for a "%" that is not an escape: the local servers
// refuse such a text, the page bridge takes the "%" as it stands.
#include "vortiq/base/percent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vortiq {
namespace {

using namespace std::string_view_literals;

TEST(PercentEncode, OnlyUnreservedBytesStandAsTheyAre) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b/c?d=e&f%"), "a%20b%2Fc%3Fd%3De%26f%25");
  EXPECT_EQ(percent_encode("\0\x7f\xc3\xa7"sv), "%00%7F%C3%A7");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(PercentDecode, EscapesOfEitherCaseAndThePlusOfQueries) {
  struct Case {
    std::string_view text;
    bool plus_is_space;
    std::string_view decoded;
  };
  const Case cases[] = {
      {"a%20b", false, "a b"}, {"%2f%2F", false, "//"},  {"%00", false, "\0"sv},
      {"a+b", false, "a+b"},   {"a+b%2B", true, "a b+"}, {"%C3%A7", false, "\xc3\xa7"},
  };
  for (const auto& c : cases) {
    for (const auto bad : {BadEscape::refuse, BadEscape::keep})
      EXPECT_EQ(percent_decode(c.text, c.plus_is_space, bad), std::string(c.decoded)) << c.text;
  }
}

TEST(PercentDecode, ABadEscapeIsRefusedOrKeptAsItStands) {
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  const Case cases[] = {
      {"%zz", "%zz"}, {"%", "%"}, {"a%4", "a%4"}, {"%4g%41", "%4gA"}, {"%%41", "%A"}, {"100%", "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text, false, BadEscape::refuse), std::nullopt) << c.text;
    EXPECT_EQ(percent_decode(c.text, false, BadEscape::keep), std::string(c.kept)) << c.text;
  }
}

}  // namespace
}  // namespace vortiq
