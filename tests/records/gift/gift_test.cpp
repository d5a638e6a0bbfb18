/*
 * Checks that a gift catalogue survives being written to JSON text, indented or compact, and read
 * back, and fixes the rules for reading a single gift. Gifts are built or read with an icon URL
 * that passes through IconUrl, which refuses relative addresses and holds the rest in a normal
 * form. One bad element makes the whole operation fail, both when writing a list and when reading
 * one.
 */
#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/records/gift/gift.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::gift;

namespace {

// The URL must be one that IconUrl accepts, because the parse result is dereferenced unchecked.
// Without a path the gift has none, which is written as null.
Gift make_gift(std::string name, std::string id, std::string url, std::uint64_t diamonds,
               std::optional<std::filesystem::path> path = std::nullopt) {
  return Gift{std::move(name), std::move(id), *IconUrl::parse(url), diamonds, std::move(path)};
}

// The message of a failed read, or "ok".
std::string read_error(std::string_view text) {
  auto g = json::from_text(text, deserialize_gift);
  // Uses message(), which leaves out the line and column that text() adds, so the rows need no
  // positions.
  return g ? "ok" : g.error().message();
}

TEST(Gift, EmptyCatalogueIsAnEmptyArrayInBothTexts) {
  // An empty list stays on one line even in the indented style.
  EXPECT_EQ(*gift_to_json_text({}, json::Style::pretty), "[]");
  EXPECT_EQ(*gift_to_json_text({}, json::Style::compact), "[]");
}

TEST(Gift, CacheTextIsIndentedWithKeysInFieldOrder) {
  // The two gifts cover both states of the path. The second also has a non-ASCII name, which is
  // written as it is, and backslashes, which are doubled in the JSON text.
  const std::vector<Gift> gifts{
      make_gift("Rosa", "5655", "https://cdn.example.com/rosa.png", 1),
      make_gift("Leão", "6369", "https://cdn.example.com/leao.png", 29999, R"(C:\gifts\leao.png)"),
  };
  EXPECT_EQ(*gift_to_json_text(gifts, json::Style::pretty),
            "[\n"
            "  {\n"
            "    \"name\": \"Rosa\",\n"
            "    \"id\": \"5655\",\n"
            "    \"icon_url\": \"https://cdn.example.com/rosa.png\",\n"
            "    \"diamonds\": 1,\n"
            "    \"icon_path\": null\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Leão\",\n"
            "    \"id\": \"6369\",\n"
            "    \"icon_url\": \"https://cdn.example.com/leao.png\",\n"
            "    \"diamonds\": 29999,\n"
            "    \"icon_path\": \"C:\\\\gifts\\\\leao.png\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(
      *gift_to_json_text(gifts, json::Style::compact),
      R"([{"name":"Rosa","id":"5655","icon_url":"https://cdn.example.com/rosa.png","diamonds":1,"icon_path":null},)"
      R"({"name":"Leão","id":"6369","icon_url":"https://cdn.example.com/leao.png","diamonds":29999,)"
      R"("icon_path":"C:\\gifts\\leao.png"}])");
}

TEST(Gift, PathThatIsNotUtf8FailsTheWholeText) {
  // The byte FF never occurs in UTF-8. The bad path is in the second gift, so the test shows that
  // the first is not returned as partial text.
  const std::vector<Gift> gifts{make_gift("A", "1", "https://x.example/a.png", 1),
                                make_gift("B", "2", "https://x.example/b.png", 2, "b\xFF.png")};
  for (auto style : {json::Style::pretty, json::Style::compact}) {
    auto text = gift_to_json_text(gifts, style);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
  }
}

TEST(Gift, ReadsWhatTheCacheWrote) {
  // These URLs are already in normal form, so writing and reading leave them unchanged.
  const std::vector<Gift> gifts{
      make_gift("Rosa", "5655", "https://cdn.example.com/rosa.png", 1),
      make_gift("Leão", "6369", "https://cdn.example.com/l.png", 29999, "/tmp/l.png")};
  for (auto style : {json::Style::pretty, json::Style::compact}) {
    auto back = json::from_text(*gift_to_json_text(gifts, style), deserialize_gift_list);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].name, "Leão");
    EXPECT_EQ((*back)[1].icon_url, gifts[1].icon_url);
    EXPECT_EQ((*back)[1].diamonds, 29999u);
    EXPECT_EQ((*back)[1].icon_path, std::filesystem::path("/tmp/l.png"));
    // A null path comes back as no path, not as an empty one.
    EXPECT_EQ((*back)[0].icon_path, std::nullopt);
  }
}

TEST(Gift, ReadingRules) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::string url = R"("icon_url":"https://x.example/a.png")";
  const Case cases[] = {
      {R"({"name":"A","id":"1",)" + url + R"(,"diamonds":1})", "ok"},
      {R"({"name":"A","id":"1",)" + url + R"(,"diamonds":0,"icon_path":null,"extra":[1,{}]})", "ok"},
      {R"({"name":"A","id":"1",)" + url + R"(,"diamonds":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"name":"A","id":"1",)" + url + R"(,"diamonds":10.0})",
       "invalid type: floating point `10.0`, expected u64"},
      {R"({"name":"A","id":"1",)" + url + R"(,"diamonds":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"A","id":"1",)" + url + R"(,"diamonds":18446744073709551615})", "ok"},
      {R"({"name":"A","id":1,)" + url + R"(,"diamonds":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"A","id":"1",)" + url + "}", "missing field `diamonds`"},
      {R"({"id":"1",)" + url + "}", "missing field `name`"},
      {R"({"name":"A","id":"1","icon_url":"cdn.example.com/a.png","diamonds":1})",
       R"(relative URL without a base: "cdn.example.com/a.png")"},
      {R"({"name":"A","id":"1","icon_url":"/a.png","diamonds":1})",
       R"(relative URL without a base: "/a.png")"},
      {R"({"name":"A","id":"1","icon_url":"https://","diamonds":1})", R"(empty host: "https://")"},
      {R"({"name":"A","id":"1","icon_url":5,"diamonds":1})",
       "invalid type: integer `5`, expected a string representing an URL"},
      {R"({"name":"A","id":"1",)" + url + R"(,"diamonds":1,"icon_path":5})",
       "invalid type: integer `5`, expected path string"},
      {R"({"name":"A","name":"B","id":"1",)" + url + R"(,"diamonds":1})", "duplicate field `name`"},
      {R"(["A","1","https://x.example/a.png",1,null])", "ok"},
      {R"(["A","1","https://x.example/a.png",1])", "invalid length 4, expected struct Gift with 5 elements"},
      {R"("A")", R"(invalid type: string "A", expected struct Gift)"},
      {R"({"Name":"A","id":"1",)" + url + R"(,"diamonds":1})", "missing field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.outcome) << c.text;
}

TEST(Gift, ErrorsFromTextCarryThePosition) {
  // Columns start again after the line break: in `"id":7}` the key takes columns 1 to 4, the colon
  // 5 and the number 6.
  auto g = json::from_text("{\"name\":\"A\",\n\"id\":7}", deserialize_gift);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "invalid type: integer `7`, expected a string at line 2 column 6");
}

TEST(Gift, OneBadGiftFailsTheCachedList) {
  // The first gift is valid, yet the read returns only the error of the second and no shortened
  // list.
  auto list = json::from_text(R"([{"name":"A","id":"1","icon_url":"https://x.example/a","diamonds":1},
                                  {"name":"B","id":"2","icon_url":"b.png","diamonds":2}])",
                              deserialize_gift_list);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), R"(relative URL without a base: "b.png")");
  // A second array after a complete one is refused, so the list must be the whole text.
  EXPECT_FALSE(json::from_text(R"([] [])", deserialize_gift_list));
}

TEST(IconUrl, IsHeldNormalised) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Scheme and host are lowered, but the path keeps its case. A port is dropped when it is empty
  // or the scheme's default: 443 goes from https but stays on http. A host without a path gains
  // "/", and `/a/../b.png` shrinks to `/b.png` with its query and fragment kept. A data URL has no
  // host and passes through unchanged.
  const Case cases[] = {
      {"HTTPS://CDN.Example.COM/Img/A.png", "https://cdn.example.com/Img/A.png"},
      {"http://example.com", "http://example.com/"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:/a", "http://example.com/a"},
      {"https://example.com:8443/a", "https://example.com:8443/a"},
      {"http://example.com:443/a", "http://example.com:443/a"},
      {"https://example.com/a/../b.png?x=1#f", "https://example.com/b.png?x=1#f"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
  };
  for (const auto& c : cases) {
    auto u = IconUrl::parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error();
    EXPECT_EQ(u->text(), c.out) << c.in;
  }
  // A space cannot stand in a host name, so this is invalid, while the empty text below counts as
  // relative because it has no scheme. Both messages quote the input as it was given.
  EXPECT_EQ(IconUrl::parse("http://a b").error(), R"(invalid URL: "http://a b")");
  EXPECT_EQ(IconUrl::parse("").error(), R"(relative URL without a base: "")");
}

}  // namespace
