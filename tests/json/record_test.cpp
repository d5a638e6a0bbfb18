// A described record: its reader and its three writers, all from one list of members.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "vortiq/json/record.hpp"

namespace json = vortiq::json;

namespace {

// Declared out of byte order, with a float, a pair of them and an optional member.
struct Hook {
  std::string url;
  float volume = 0;
  std::pair<float, float> cut{};
  // An empty target is written as null by all three writers, not left out.
  std::optional<json::Uuid> target;
  // Compares the floats exactly, so a record holding a NaN is unequal even to itself. The round
  // trip below therefore uses finite numbers.
  friend bool operator==(const Hook&, const Hook&) = default;
};

// The order of this list is the order of the plain text and of the array form, while the name
// turns up in error messages as "struct Hook". The optional mark lets an object leave out target;
// the array form still needs all four elements.
struct HookForm {
  static constexpr std::string_view name = "Hook";
  static constexpr auto fields = std::tuple{
      json::field("url", &Hook::url), json::field("volume", &Hook::volume), json::field("cut", &Hook::cut),
      json::field("target", &Hook::target, json::Presence::optional)};
};

struct Wait {
  double seconds = 0;
  friend bool operator==(const Wait&, const Wait&) = default;
};

// With newtype in place of fields, the record is read and written as its single member, with no
// object around it. The key is empty because none is written.
struct WaitForm {
  static constexpr auto newtype = json::field("", &Wait::seconds);
};

using HookRecord = json::Described<HookForm>;
using WaitRecord = json::Described<WaitForm>;

template <class D>
std::string text_of(const typename D::Record& r) {
  std::string out;
  json::TextWriter w(out);
  // This writer returns nothing to check: a number that is not finite becomes null instead of an
  // error.
  D::text(w, r);
  return out;
}

// The stored text, or the error with what was written before it.
template <class D>
std::string stored_of(const typename D::Record& r) {
  std::string out;
  json::TextWriter w(out);
  auto s = D::stored(w, r);
  // The partial output is kept on failure, so a test can tell how far the writer got.
  return s ? out : s.error().text() + " after " + out;
}

template <class D>
std::string value_of(const typename D::Record& r) {
  auto v = D::value(r);
  return v ? json::dump(*v) : v.error().text();
}

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
const std::string not_finite = "a number that is not finite cannot be stored";

// Plain text keeps the listed order and writes a float by its own shortest digits, so 0.7f gives
// 0.7. The stored text and the value sort the keys and widen to double, so the same float gives
// 0.699999988079071.
TEST(DescribedRecord, WritersFollowTheirOrderAndNumberRules) {
  const auto id = *json::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  struct Row {
    Hook hook;
    std::string text, stored, value;
  };
  // Sorted order decides where the stored text stops. A NaN in cut ends it inside the first key,
  // after 1.0; a NaN in volume, the last key, comes after the other three are written.
  const Row rows[] = {
      {{"u", 0.7f, {0, 2.5f}, id},
       R"({"url":"u","volume":0.7,"cut":[0.0,2.5],"target":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       R"({"cut":[0.0,2.5],"target":"67e55044-10b1-426f-9247-bb680e5fe0c8","url":"u","volume":0.699999988079071})",
       R"({"cut":[0.0,2.5],"target":"67e55044-10b1-426f-9247-bb680e5fe0c8","url":"u","volume":0.699999988079071})"},
      {{"", 1, {}, std::nullopt},
       R"({"url":"","volume":1.0,"cut":[0.0,0.0],"target":null})",
       R"({"cut":[0.0,0.0],"target":null,"url":"","volume":1.0})",
       R"({"cut":[0.0,0.0],"target":null,"url":"","volume":1.0})"},
      // Text writes what is not finite as null; the stored text stops at it, as the value refuses it.
      {{"u", 1, {1, nan_f}, std::nullopt},
       R"({"url":"u","volume":1.0,"cut":[1.0,null],"target":null})",
       not_finite + R"( after {"cut":[1.0)",
       not_finite},
      {{"u", nan_f, {}, std::nullopt},
       R"({"url":"u","volume":null,"cut":[0.0,0.0],"target":null})",
       not_finite + R"( after {"cut":[0.0,0.0],"target":null,"url":"u","volume":)",
       not_finite},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text_of<HookRecord>(row.hook), row.text);
    EXPECT_EQ(stored_of<HookRecord>(row.hook), row.stored) << row.text;
    EXPECT_EQ(value_of<HookRecord>(row.hook), row.value) << row.text;
  }
}

TEST(DescribedRecord, ReadsWhatItsWritersWrite) {
  // 0.7f and 0.3f have no exact decimal form, so the reader must narrow both spellings, 0.7 and
  // 0.699999988079071, back to the same float.
  const Hook hook{"u", 0.7f, {0.3f, 2}, std::nullopt};
  for (const auto& text :
       {text_of<HookRecord>(hook), stored_of<HookRecord>(hook), value_of<HookRecord>(hook)}) {
    auto back = json::from_text(text, HookRecord::read);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, hook) << text;
  }
  struct Row {
    std::string text, outcome;
  };
  // An array is read by position and an object by key in any order. A missing field is reported at
  // the closing brace, column 23 here, and a short pair at its own closing bracket, column 31, not
  // at the end of the record.
  const Row rows[] = {
      {R"(["u",1,[0,1],null])", R"({"url":"u","volume":1.0,"cut":[0.0,1.0],"target":null})"},
      {R"({"volume":1,"cut":[0,1],"url":"u"})", R"({"url":"u","volume":1.0,"cut":[0.0,1.0],"target":null})"},
      {R"({"url":"u","cut":[0,1]})", "missing field `volume` at line 1 column 23"},
      {R"(["u",1,[0,1]])", "invalid length 3, expected struct Hook with 4 elements at line 1 column 13"},
      {R"({"url":"u","volume":1,"cut":[0]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 31"},
  };
  // One column serves both results: the plain text of the record that was read, or the error.
  for (const auto& row : rows) {
    auto r = json::from_text(row.text, HookRecord::read);
    EXPECT_EQ(r ? text_of<HookRecord>(*r) : r.error().text(), row.outcome) << row.text;
  }
}

TEST(DescribedRecord, NewtypeIsItsMembersOwnForm) {
  EXPECT_EQ(text_of<WaitRecord>({2}), "2.0");
  EXPECT_EQ(stored_of<WaitRecord>({0.5}), "0.5");
  EXPECT_EQ(value_of<WaitRecord>({std::nan("")}), not_finite);
  EXPECT_EQ(json::from_text("1.5", WaitRecord::read)->seconds, 1.5);
  EXPECT_EQ(json::from_text("\"1\"", WaitRecord::read).error().text(),
            "invalid type: string \"1\", expected f64 at line 1 column 3");
  // Both checks run at compile time, so the kind and the keys of a form are known without any text
  // to read.
  static_assert(WaitRecord::first_kind() == json::Kind::number);
  static_assert(HookRecord::first_kind() == json::Kind::object && HookRecord::has_key("cut"));
}

}  // namespace
