/*
 * Checks how the setup part of a widget, its settings and its map of assets, is read, given
 * defaults, refused and written back. The settings tests splice JSON into a small widget document
 * and compare the settings written back, or the error message. The asset tests put two known
 * assets in a store and watch their reference counts as widgets are read, copied and destroyed, or
 * fail to be read.
 */
#include <gtest/gtest.h>

#include "vortiq/assets/store.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/widget/widget.hpp"

namespace assets = vortiq::assets;
namespace json = vortiq::json;
using namespace vortiq::records::widget;

namespace {

// The settings of a widget of `type` read with `setup`, written back as a value, or the message.
std::string settings_of(std::string_view type, std::string_view setup) {
  // `setup` is pasted in as raw JSON, so it can be an object, an array or a bare number such as
  // `7`. Writing through a value sorts the keys, so the expected texts are alphabetical at each
  // level.
  auto w = deserialize_widget_text(R"({"type":")" + std::string(type) + R"(","name":"W","setup":)" +
                                   std::string(setup) + "}");
  if (!w) return w.error().message();
  auto v = serialize_widget(*w);
  return json::dump((*v)["setup"]["settings"]);
}

TEST(Settings, GoalDefaultsAndRules) {
  const std::string defaults =
      R"({"barBackgroundColor":"cyan","barColor":"blue","items":[{"amount":200.0}],"target":[],"textColor":"white"})";
  struct Case {
    std::string setup;
    std::string outcome;
  };
  // An absent `settings`, `{}` and `[]` give the same defaults, but an explicit `"items":[]` is
  // kept and does not fall back to the single item of 200. An item's `amount` has no default, so
  // `{}` and `[]` fail as items. Unknown keys such as `bar_color` are skipped, whereas `barColor`
  // given as null is an error. An array fills the fields in the order of the text form, `barColor`
  // first and `target` last.
  const Case cases[] = {
      {"{}", defaults},
      {R"({"settings":{}})", defaults},
      {R"({"settings":[]})", defaults},
      {R"({"settings":{"bar_color":"red","barColor":null}})", "invalid type: null, expected a string"},
      {R"({"settings":{"bar_color":"red"}})", defaults},
      {R"({"settings":{"items":[]}})",
       R"({"barBackgroundColor":"cyan","barColor":"blue","items":[],"target":[],"textColor":"white"})"},
      {R"({"settings":["blue","cyan","white",[]]})",
       R"({"barBackgroundColor":"cyan","barColor":"blue","items":[],"target":[],"textColor":"white"})"},
      {R"({"settings":{"items":[{}]}})", "missing field `amount`"},
      {R"({"settings":{"items":[[]]}})", "invalid length 0, expected struct Item with 1 element"},
      {R"({"settings":{"items":[[1,2]]}})", "invalid length 2, expected 1 element in sequence"},
      {R"({"settings":{"items":[5]}})", "invalid type: integer `5`, expected struct Item"},
      {R"({"settings":{"items":[[150],{"amount":100},{"amount":0}]}})",
       R"({"barBackgroundColor":"cyan","barColor":"blue","items":[{"amount":150.0},{"amount":100.0},{"amount":0.0}],"target":[],"textColor":"white"})"},
      {R"({"settings":{"barColor":"red","barColor":"green"}})", "duplicate field `barColor`"},
      {R"({"settings":{"target":["xyz"]}})", "UUID parsing failed: "},
      {R"({"settings":{"target":["67E5504410B1426F9247BB680E5FE0C8"]}})",
       R"({"barBackgroundColor":"cyan","barColor":"blue","items":[{"amount":200.0}],"target":["67e55044-10b1-426f-9247-bb680e5fe0c8"],"textColor":"white"})"},
      {R"({"settings":"x"})", R"(invalid type: string "x", expected struct Settings)"},
  };
  for (const auto& c : cases) {
    const auto got = settings_of("goal", c.setup);
    // An expected text that ends in a colon and a space is matched as a prefix, which leaves the
    // UUID parser's own wording unpinned.
    if (c.outcome.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.outcome)) << c.setup << " -> " << got;
    else
      EXPECT_EQ(got, c.outcome) << c.setup;
  }
}

TEST(Settings, Table2DefaultsAndRules) {
  // The colours contain `)"`, which would end a plain raw string early, hence the `j` delimiter.
  const std::string defaults =
      R"j({"border":{"color":"rgba(255, 255, 0, 1)","size":1.0},"border_active":true,"columns":5,)j"
      R"j("font":{"color":"rgba(255, 255, 255, 1)"},"item_size":1,"scroll_x":0.0,"spacing":1})j";
  struct Case {
    std::string settings;
    std::string outcome;
  };
  // Counts take integers alone, so `5.0` and `1e3` are refused although they are whole, while
  // `scroll_x` accepts 3 and writes 3.0. Nested structs fill their own gaps:
  // `{"border":{"size":2}}` keeps the default border colour. The last case has eight elements for
  // seven fields and fails on the length.
  const Case cases[] = {
      {"{}", defaults},
      {R"({"border":{},"font":[]})", defaults},
      {R"({"border":{"size":2}})",
       R"j({"border":{"color":"rgba(255, 255, 0, 1)","size":2.0},"border_active":true,"columns":5,)j"
       R"j("font":{"color":"rgba(255, 255, 255, 1)"},"item_size":1,"scroll_x":0.0,"spacing":1})j"},
      {R"({"columns":3,"scroll_x":3})",
       R"j({"border":{"color":"rgba(255, 255, 0, 1)","size":1.0},"border_active":true,"columns":3,)j"
       R"j("font":{"color":"rgba(255, 255, 255, 1)"},"item_size":1,"scroll_x":3.0,"spacing":1})j"},
      {R"({"columns":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"columns":5.0})", "invalid type: floating point `5.0`, expected usize"},
      {R"({"item_size":1e3})", "invalid type: floating point `1000.0`, expected usize"},
      {R"({"columns":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"border_active":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"border":5})", "invalid type: integer `5`, expected struct Border"},
      {R"({"font":null})", "invalid type: null, expected struct Font"},
      {R"({"font":["a","b"]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"itemSize":9})", defaults},
      {R"([1,5,1,true,0,{},{},"extra"])", "invalid length 8, expected 7 elements in sequence"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(settings_of("table2", R"({"settings":)" + c.settings + "}"), c.outcome) << c.settings;
}

TEST(Settings, FreeFormSettingsAreAnObject) {
  EXPECT_EQ(settings_of("text", R"({"settings":{"b":1,"a":{"d":2,"c":3}}})"), R"({"a":{"c":3,"d":2},"b":1})");
  // In a free-form map a repeated key is no error and the later value stands, unlike in `goal`,
  // where `barColor` given twice is refused.
  EXPECT_EQ(settings_of("text", R"({"settings":{"a":1,"a":2}})"), R"({"a":2})");
  EXPECT_EQ(settings_of("image", R"({"settings":[]})"), "invalid type: sequence, expected a map");
  EXPECT_EQ(settings_of("video", R"({"assets":null})"), "invalid type: null, expected a map");
  // A setup given as an array is settings first, assets second, so a third element is one too
  // many.
  EXPECT_EQ(settings_of("table", R"([{"k":true}])"), R"({"k":true})");
  EXPECT_EQ(settings_of("table", R"([{},{},3])"), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(settings_of("x1", R"(7)"), "invalid type: integer `7`, expected struct Setup");
}

TEST(Settings, TextFormKeepsFieldOrderAndTheValueSortsIt) {
  auto w = deserialize_widget_text(R"({"type":"goal","name":"G"})");
  std::string text;
  json::TextWriter tw(text);
  write_setup(tw, std::get<GoalWidget>(*w).setup);
  EXPECT_EQ(
      text,
      R"({"settings":{"barColor":"blue","barBackgroundColor":"cyan","textColor":"white","items":[{"amount":200.0}],"target":[]},"assets":{}})");
  auto t2 = deserialize_widget_text(R"({"type":"table2","name":"T"})");
  text.clear();
  json::TextWriter tw2(text);
  write_setup(tw2, std::get<Table2Widget>(*t2).setup);
  EXPECT_EQ(
      text,
      R"({"settings":{"item_size":1,"columns":5,"spacing":1,"border_active":true,"scroll_x":0.0,)"
      R"j("border":{"color":"rgba(255, 255, 0, 1)","size":1.0},"font":{"color":"rgba(255, 255, 255, 1)"}},"assets":{}})j");
}

// Puts two assets in a store so that their hashes resolve during a read. The hash strings are
// declared before the assets because they initialize them. Neither the store's entry nor the
// fixture's own members show in the count, which is zero when no widget or setup refers to the
// asset.
class AssetMapTest : public testing::Test {
 protected:
  AssetMapTest() {
    scope_.store().insert(song_);
    scope_.store().insert(picture_);
  }
  std::uint64_t count(const assets::Asset& a) const { return assets::asset_reference_count(a); }

  const std::string song_hash_ = std::string(64, 'a');
  const std::string picture_hash_ = std::string(64, 'b');
  assets::ScopedAssetStore scope_;
  assets::Asset song_{song_hash_, song_hash_};
  assets::Asset picture_{picture_hash_, picture_hash_};
};

// The inner block ends the lives of the widget and its copy, so both counts must then be back at
// zero. The hash `0123` was never inserted: its entry is still read, keeps its name and is written
// with a null asset. The copy holds a reference of its own, which takes the picture from 1 to 2.
TEST_F(AssetMapTest, ReferencesLiveAsLongAsTheWidget) {
  {
    auto w = deserialize_widget_text(R"({"type":"image","name":"I","setup":{"assets":{
        "src":{"name":"a.png","asset":")" +
                                     picture_hash_ + R"("},
        "bg":{"name":"b.mp3","asset":")" +
                                     song_hash_ + R"("},
        "gone":{"name":"c.png","asset":"0123"}}}})");
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(count(picture_), 1u);
    EXPECT_EQ(count(song_), 1u);
    const auto v = *serialize_widget(*w);
    EXPECT_EQ(json::dump(v["setup"]["assets"]),
              R"({"bg":{"asset":")" + song_hash_ +
                  R"(","name":"b.mp3"},"gone":{"asset":null,"name":"c.png"},)" + R"("src":{"asset":")" +
                  picture_hash_ + R"(","name":"a.png"}})");
    Widget copy = *w;
    EXPECT_EQ(count(picture_), 2u);
  }
  EXPECT_EQ(count(picture_), 0u);
  EXPECT_EQ(count(song_), 0u);
}

// Has to start from text, since parsing into a value first would already drop the first `src`. The
// second entry replaces the first, and the song's reference must go with it.
TEST_F(AssetMapTest, ARepeatedNameKeepsOnlyTheSecondReference) {
  auto w = deserialize_widget_text(R"({"type":"image","name":"I","setup":{"assets":{
      "src":{"name":"b.mp3","asset":")" +
                                   song_hash_ + R"("},
      "src":{"name":"a.png","asset":")" +
                                   picture_hash_ + R"("}}}})");
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(count(song_), 0u);
  EXPECT_EQ(count(picture_), 1u);
  EXPECT_EQ(std::get<ImageWidget>(*w).setup.assets.at("src").name, "a.png");
}

TEST_F(AssetMapTest, AFailedReadLeavesEveryCountAsItWas) {
  const std::string good = R"("ok":{"name":"a.png","asset":")" + picture_hash_ + R"("})";
  // In each text the good asset comes before the faulty part, so its reference may already be held
  // when the read fails. The faults are an entry without `asset`, an item without `amount`, a
  // negative screen and a third array element. With the fault placed first, the release would go
  // untested.
  const std::string cases[] = {
      R"({"type":"image","name":"I","setup":{"assets":{)" + good + R"(,"bad":{"name":"x"}}}})",
      R"({"type":"goal","name":"G","setup":{"assets":{)" + good + R"(},"settings":{"items":[{}]}}})",
      R"({"type":"text","name":"T","setup":{"assets":{)" + good + R"(}},"screen":-1})",
      R"({"type":"text","name":"T","setup":[{},{)" + good + R"(},null]})",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(deserialize_widget_text(text)) << text;
    EXPECT_EQ(count(picture_), 0u) << text;
  }
}

TEST_F(AssetMapTest, StandaloneSetupTakesAnySettings) {
  const auto read = [](std::string_view text) { return json::from_text(text, deserialize_standalone_setup); };
  auto empty = read("{}");
  ASSERT_TRUE(empty);
  // Absent settings stay null here, as there is no widget type to supply an empty object or
  // defaults.
  EXPECT_TRUE(empty->settings.is_null());
  auto s = read(R"({"settings":[1,2],"assets":{"bg":{"name":"b.mp3","asset":")" + song_hash_ + R"("}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(count(song_), 1u);
  nlohmann::json obj = {{"type", "text"}, {"name", "New Widget 1"}};
  json_put_standalone_setup(obj, "setup", *s);
  EXPECT_EQ(json::dump(obj["setup"]),
            R"({"assets":{"bg":{"asset":")" + song_hash_ + R"(","name":"b.mp3"}},"settings":[1,2]})");
  // Put into the new widget, a settings value that is no object fails as the type's set-up.
  auto w = deserialize_widget_value(std::move(obj));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "invalid type: sequence, expected a map");
  // The remaining reference belongs to `s`; the failed read has added none.
  EXPECT_EQ(count(song_), 1u);
}

}  // namespace
