/*
 * Checks that an asset reference resolves its hash against the asset store while it is read, and
 * that the references it takes are counted exactly. The fixture opens a scoped store and inserts
 * one asset before a test body runs; count() then tells how many references to that asset are
 * alive. Reads, copies and failed reads are followed by a look at that count, which must fall back
 * as records are destroyed. The last test runs without the fixture, to show what reading does when
 * there is no store.
 */
#include <map>

#include <gtest/gtest.h>

#include "../support/three_sources.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/records/asset_ref/asset_ref.hpp"

namespace assets = vortiq::assets;
namespace json = vortiq::json;
using namespace vortiq::records::asset_ref;
using vortiq::test::fails;
using vortiq::test::same;

namespace {

const std::string H = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The same digits as H in capitals. Lookup is case-sensitive, so this names no stored asset.
const std::string H_UPPER = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

class AssetRefTest : public ::testing::Test {
 protected:
  // Both members are constructed before this body runs, so stored_ is ready although it is
  // declared after scope_.
  AssetRefTest() { scope_.store().insert(stored_); }
  // The store's own entry is not counted: with the asset inserted and no record alive, this is 0.
  std::uint64_t count() const { return assets::asset_reference_count(stored_); }

  // Declared first and so destroyed last: stored_ goes before the store's scope ends.
  assets::ScopedAssetStore scope_;
  assets::Asset stored_{H, H};
};

TEST_F(AssetRefTest, FormsAndFailureTexts) {
  const std::string held = R"({"name":"a.mp3","asset":")" + H + R"("})";
  // The asset member may be null but not missing: `{"name":"x"}` fails, while `"asset":null` reads
  // as a reference to nothing. A key spelled "Name" is skipped as unknown, so the missing name is
  // reported only at the closing brace, column 25.
  vortiq::test::check_rows(
      {
          {R"({"name":"a.mp3","asset":")" + H + R"("})", same(held)},
          {R"({"x":[1,{"y":2}],"asset":")" + H + R"(","name":"a.mp3"})", same(held)},
          {R"(["a.mp3",")" + H + R"("])", same(held)},
          {R"({"asset":null,"name":"x"})", same(R"({"name":"x","asset":null})")},
          {R"(["x",null])", same(R"({"name":"x","asset":null})")},
          // Not in the store, or in another case: no asset, no failure; written back as null.
          {R"({"name":"x","asset":"0000"})", same(R"({"name":"x","asset":null})")},
          {R"({"name":"x","asset":")" + H_UPPER + R"("})", same(R"({"name":"x","asset":null})")},
          {R"({"name":"x"})", fails("missing field `asset`", "line 1 column 12")},
          {R"({"asset":null})", fails("missing field `name`", "line 1 column 14")},
          {R"({"Name":"x","asset":null})", fails("missing field `name`", "line 1 column 25")},
          {R"({"name":"x","asset":5})",
           fails("invalid type: integer `5`, expected a string", "line 1 column 21")},
          {R"({"name":1,"asset":null})",
           fails("invalid type: integer `1`, expected a string", "line 1 column 9")},
          {R"("x")", fails("invalid type: string \"x\", expected struct AssetRef", "line 1 column 3")},
          {R"(["x"])",
           fails("invalid length 1, expected struct AssetRef with 2 elements", "line 1 column 5")},
          {R"(["x",null,1])",
           {"trailing characters at line 1 column 11", "invalid length 3, expected fewer elements in array",
            "invalid length 3, expected 2 elements in sequence"}},
          {R"({"name":"a","name":"b","asset":null})",
           {"duplicate field `name` at line 1 column 18", R"({"name":"b","asset":null})",
            "duplicate field `name`"}},
      },
      deserialize_asset_ref, asset_ref_to_json_text);
  EXPECT_EQ(count(), 0u);  // every record read above is gone again
}

TEST_F(AssetRefTest, ReadingCopyingAndDroppingCountExactly) {
  const std::string text = R"({"name":"a","asset":")" + H + R"("})";
  // One read from text and one from a parsed value take a reference each, giving 2.
  auto first = json::from_text(text, deserialize_asset_ref);
  auto second = json::from_value(*json::parse_value(text), deserialize_asset_ref);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(count(), 2u);
  {
    AssetRef copy = *first;
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(copy, *first);
    // Assigning a failure destroys the record held in first, taking the count from 3 to 2. The
    // copy keeps its own reference and does not depend on its source.
    first = json::fail(json::Error("dropped"));
    EXPECT_EQ(count(), 2u);
  }
  EXPECT_EQ(count(), 1u);
  second = json::fail(json::Error("dropped"));
  EXPECT_EQ(count(), 0u);
}

TEST_F(AssetRefTest, AFailedReadGivesItsReferenceBack) {
  const char* texts[] = {
      R"({"asset":"%","name":5})",                // a later member fails
      R"({"asset":"%","asset":"%","name":"x"})",  // the repeated key fails after the first resolved
      R"([{"name":"a","asset":"%"},{"name":"b","asset":"%"},7])",  // a later element of a list fails
  };
  for (std::string text : texts) {
    // The hash itself contains no '%', so each replacement leaves one fewer and the loop ends.
    for (auto p = text.find('%'); p != std::string::npos; p = text.find('%')) text.replace(p, 1, H);
    auto as_list = [](json::Reader& r) { return json::read_list(r, deserialize_asset_ref); };
    EXPECT_FALSE(json::from_text(text, as_list)) << text;
    EXPECT_FALSE(json::from_value(*json::parse_value(text), as_list)) << text;
    // In the list text two complete records exist when the 7 fails, and both must be destroyed
    // along with the unfinished list.
    EXPECT_EQ(count(), 0u) << text;
  }
}

TEST_F(AssetRefTest, ValueFormIsSorted) {
  auto with = *json::from_text(R"(["a.mp3",")" + H + R"("])", deserialize_asset_ref);
  EXPECT_EQ(json::dump(asset_ref_to_json_value(with)), R"({"asset":")" + H + R"(","name":"a.mp3"})");
  EXPECT_EQ(json::dump(asset_ref_to_json_value(AssetRef{"x", {}})), R"({"asset":null,"name":"x"})");

  // Starts as a null value; the first put turns it into an object.
  nlohmann::json obj;
  json_put_optional_asset_ref(obj, "icon", std::nullopt);
  // The map becomes an object keyed by its names, not an array, and "b" sorts before "src".
  json_put_asset_ref_list(obj, "assets", std::map<std::string, AssetRef>{{"src", with}, {"b", {"n", {}}}});
  EXPECT_EQ(json::dump(obj), R"({"assets":{"b":{"asset":null,"name":"n"},"src":{"asset":")" + H +
                                 R"(","name":"a.mp3"}},"icon":null})");

  // Null is a successful read of no reference. The star unwraps the result, leaving an empty
  // optional to compare.
  EXPECT_EQ(*asset_ref_from_value(nullptr), std::nullopt);
  auto from_value = asset_ref_from_value(nlohmann::json::parse(R"({"name":"n","asset":null})"));
  // Both layers are checked, the read and then the optional, before the name is reached through
  // them.
  ASSERT_TRUE(from_value && *from_value);
  EXPECT_EQ((*from_value)->name, "n");
}

TEST(AssetRefWithoutStore, NamesNoAsset) {
  // A precondition: a store left over from another test would make the result below depend on its
  // contents.
  ASSERT_EQ(assets::asset_store(), nullptr);
  auto r = json::from_text(R"({"name":"n","asset":"abc"})", deserialize_asset_ref);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->asset);
}

}  // namespace
