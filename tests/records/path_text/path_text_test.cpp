#include <gtest/gtest.h>

#include "vortiq/records/path_text/path_text.hpp"

using namespace vortiq::records::path_text;

namespace {

TEST(PathText, OnlyUtf8PathsHaveText) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"C:\\gifts\\rosa.png", true},
      {"/home/ana/presentes/coração.webp", true},
      {"\xF0\x9F\x8E\x81.png", true},  // four-byte sequence
      {"bad\xFF.png", false},          // never a UTF-8 byte
      {"cut\xC3", false},              // sequence ends early
      {"\xC0\xAF", false},             // overlong "/"
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"", true},
  };
  for (const auto& c : cases) {
    auto text = path_to_text(std::filesystem::path(c.bytes));
    ASSERT_EQ(text.has_value(), c.valid) << c.bytes;
    if (c.valid)
      EXPECT_EQ(*text, c.bytes);
    else
      EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
