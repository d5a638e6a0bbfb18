/*
 * Checks which spellings of a UUID parse accepts or refuses, and what random ones look like. Every
 * accepted spelling must print as the same lowercase, hyphenated text, and printing then parsing
 * must give back an equal value.
 */
#include <set>

#include <gtest/gtest.h>

#include "vortiq/json/uuid.hpp"

namespace json = vortiq::json;

namespace {

TEST(Uuid, AcceptedNotations) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",   "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",       "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* f : forms) {
    auto u = json::Uuid::parse(f);
    ASSERT_TRUE(u) << f << ": " << u.error();
    EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << f;
  }
}

TEST(Uuid, RefusedNotations) {
  const char* bad[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",   // a digit missing
      "67e5504410b1426f9247bb680e5fe0c",       // a digit missing
      "67e55044-10b1-426f-9247-bb680e5fe0cg",  // not hex
      "67e5504-410b1-426f-9247-bb680e5fe0c8",  // hyphen misplaced
      "{67e5504410b1426f9247bb680e5fe0c8}",    // braces need hyphens
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* b : bad) {
    auto u = json::Uuid::parse(b);
    EXPECT_FALSE(u) << b;
    if (!u) {
      EXPECT_FALSE(u.error().empty());
    }
  }
}

TEST(Uuid, RandomVersionFour) {
  std::set<json::Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const auto u = json::Uuid::new_v4();
    // The high half of byte 6 is the version: 0x4a >> 4 is 4.
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    // The top two bits of byte 8 are the variant, binary 10, so 0x80 to 0xbf all give 2.
    EXPECT_EQ(u.bytes()[8] >> 6, 2);
    seen.insert(u);
    const auto text = u.to_string();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(*json::Uuid::parse(text), u);
  }
  // A set drops duplicates, so 64 entries mean no value repeated.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
