// The trigger table's rows and the stored assets a widget's set-up names.
#include "vortiq/widgets/store/table_rows.hpp"

#include "vortiq/assets/asset.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

namespace ra = vortiq::records::action;
namespace rtr = vortiq::records::trigger;
namespace rw = vortiq::records::widget;
using vortiq::assets::Asset;
using vortiq::assets::AssetHandle;
using vortiq::json::Uuid;
using Json = nlohmann::json;

// Each test gets a fresh fixture, so the trigger and action stores start empty. The helpers fill
// them and hand back ids, and `rows()` turns whatever they hold at that moment into table rows.
class TableRows : public testing::Test {
 protected:
  // The returned id is what a trigger lists as a target. Without an icon the action is still
  // stored, so a walk over targets can find it and pass on, unlike an id that was never stored.
  Uuid action(const std::string& name, bool with_icon) {
    ra::Action a{name, ra::Instruction{ra::Delay{1}, {}}, std::nullopt, Uuid::new_v4()};
    if (with_icon) a.icon = ra::AssetRef{"icon.png", AssetHandle(icon)};
    ra::actions_upsert(actions, a);
    return a.id;
  }
  Uuid trigger(Json filter, std::vector<Uuid> targets, bool active = true) {
    auto t = rtr::trigger_new(std::move(filter));
    t.target = std::move(targets);
    t.active = active;
    // The id is read here because `t` is moved into the store on the next line.
    const Uuid id = t.id;
    rtr::triggers_upsert(triggers, std::move(t));
    return id;
  }
  Json rows() { return vortiq::widgets::table2_data_json(triggers, actions, gifts)["items"]; }

  // The row's address ends in the second value, "feed", and not in a file name: the reference made
  // in `action()` calls the same asset "icon.png".
  Asset icon{"feed.png", "feed"};
  rtr::Events triggers = rtr::events_new();
  ra::Actions actions = ra::actions_store_new();
  // The lookup takes the id as text while the filters below hold the number 5655, so the number
  // has to be turned into text on the way. The one known id gives an address, and others give
  // nothing.
  vortiq::widgets::GiftIconLookup gifts = [](std::string_view id) -> std::optional<std::string> {
    if (id == "5655") return "https://gifts/rose.png";
    return std::nullopt;
  };
};

TEST_F(TableRows, OneRowPerActiveTriggerLeadingToAnIconBeforeAnyMissingAction) {
  const Uuid a = action("Rose dance", true), b = action("Plain", false);
  const Json follow{{"type", "tiktok"}, {"sub_type", "follow"}};
  trigger(follow, {a});                            // T1
  trigger(follow, {a}, false);                     // T2: inactive
  trigger(follow, {b, a});                         // T3: passes over b
  trigger(follow, {Uuid::new_v4(), a});            // a missing action ends the walk
  trigger(follow, {});                             // no targets
  trigger({{"type", "tiktok"}}, {a});              // no sub_type
  trigger({{"type", 3}, {"sub_type", "x"}}, {a});  // a type that is no text
  trigger(follow, {b});                            // no icon anywhere
  // The follow filter has no amount and is no gift, so the row has neither an "amount" nor a "url"
  // key. The description is the name of the action that had the icon.
  const Json expected_row{{"asset", "http://127.0.0.1:8102/assets/feed"},
                          {"description", "Rose dance"},
                          {"type", "tiktok"},
                          {"sub_type", "follow"}};
  // Eight triggers go in and two rows come out, from T1 and T3. The T3 row carries "Rose dance"
  // although "Plain" comes first among its targets.
  EXPECT_EQ(rows(), Json::array({expected_row, expected_row}));
}

TEST_F(TableRows, AmountOnlyWhenUnsignedAndTheGiftIconOnlyForGifts) {
  const Uuid a = action("A", true);
  // The three outcomes for "url" differ: gift 5655 gives the address, the unknown gift 1 gives a
  // null under the key, and a gift stored as text or a sub_type other than "gift" gives no key.
  // Amounts 2.5 and -1 are not unsigned integers and are left out.
  const struct {
    Json filter;
    Json amount;  // null: no "amount" key
    Json url;     // a string, null, or "absent"
  } cases[] = {
      {{{"type", "tiktok"}, {"sub_type", "gift"}, {"gift", 5655}, {"amount", 10}},
       10,
       "https://gifts/rose.png"},
      {{{"type", "tiktok"}, {"sub_type", "gift"}, {"gift", 1}}, nullptr, nullptr},
      {{{"type", "tiktok"}, {"sub_type", "gift"}, {"gift", "5655"}}, nullptr, "absent"},
      {{{"type", "tiktok"}, {"sub_type", "like"}, {"gift", 5655}, {"amount", 2.5}}, nullptr, "absent"},
      {{{"type", "tiktok"}, {"sub_type", "like"}, {"amount", -1}}, nullptr, "absent"},
  };
  for (const auto& c : cases) {
    // Emptying the store keeps the triggers of earlier cases from adding rows, so the one row
    // belongs to this case.
    triggers = rtr::events_new();
    trigger(c.filter, {a});
    auto got = rows();
    ASSERT_EQ(got.size(), 1u) << c.filter.dump();
    const Json& row = got[0];
    EXPECT_EQ(row.contains("amount"), !c.amount.is_null()) << c.filter.dump();
    if (!c.amount.is_null()) {
      EXPECT_EQ(row["amount"], c.amount);
    }
    if (c.url == "absent") {
      EXPECT_FALSE(row.contains("url")) << c.filter.dump();
    } else {
      EXPECT_EQ(row["url"], c.url) << c.filter.dump();
    }
  }
  triggers = rtr::events_new();
  // With no triggers the answer is still an object with an empty "items" array, not null.
  EXPECT_EQ(vortiq::widgets::table2_data_json(triggers, actions, gifts), (Json{{"items", Json::array()}}));
}

// The set-up data asks the sources afresh at every request: a store loaded or a trigger added later shows.
TEST_F(TableRows, SetUpDataReadsTheSourcesHandedInAtEachRequest) {
  const Json none{{"items", Json::array()}};
  vortiq::widgets::table2_set_sources({});
  EXPECT_EQ(vortiq::widgets::table2_setup_data(), none) << "no sources yet";

  std::optional<ra::Actions> current;
  // These callbacks refer to the local `current` and to the fixture, which end with the test. The
  // last line of the test therefore sets empty sources again.
  vortiq::widgets::table2_set_sources({
      .actions = [&current] { return current; },
      .triggers = [this] { return triggers; },
      .gifts = gifts,
  });
  // The trigger and its action exist already, but `current` is still empty, so the set-up data has
  // no rows.
  trigger({{"type", "tiktok"}, {"sub_type", "gift"}, {"gift", 5655}}, {action("Rose", true)});
  EXPECT_EQ(vortiq::widgets::table2_setup_data(), none) << "no action store loaded";
  current = actions;
  EXPECT_EQ(vortiq::widgets::table2_setup_data(),
            vortiq::widgets::table2_data_json(triggers, actions, gifts));
  EXPECT_EQ(vortiq::widgets::table2_setup_data()["items"][0]["url"], "https://gifts/rose.png");

  // "Wave" goes into the fixture's `actions` after `current` was assigned from it. Expecting a
  // second row means that a copied `Actions` must still see entries added through the original.
  trigger({{"type", "tiktok"}, {"sub_type", "follow"}}, {action("Wave", true)});
  EXPECT_EQ(vortiq::widgets::table2_setup_data()["items"].size(), 2u);
  vortiq::widgets::table2_set_sources({});
}

TEST(WidgetAssets, EachStoredAssetOnceNamesIgnored) {
  Asset song{"song.mp3", "aaaa"}, image{"pic.png", "bbbb"};
  auto widget = *rw::deserialize_widget_value(Json{{"type", "image"}, {"name", "w"}});
  auto& assets = std::get<rw::ImageWidget>(widget).setup.assets;
  std::set<std::string> hashes;
  vortiq::widgets::widget_asset_hashes(widget, hashes);
  EXPECT_TRUE(hashes.empty());
  // A default handle refers to no stored asset, so this entry adds no hash.
  assets["unresolved"] = ra::AssetRef{"gone.png", AssetHandle()};
  assets["a"] = ra::AssetRef{"song.mp3", AssetHandle(song)};
  // The same song under another key and another file name gives the same hash, "aaaa", and the set
  // holds it once.
  assets["b"] = ra::AssetRef{"again.mp3", AssetHandle(song)};
  vortiq::widgets::widget_asset_hashes(widget, hashes);
  auto other = *rw::deserialize_widget_value(Json{{"type", "video"}, {"name", "v"}});
  std::get<rw::VideoWidget>(other).setup.assets["c"] = ra::AssetRef{"pic.png", AssetHandle(image)};
  std::get<rw::VideoWidget>(other).setup.assets["d"] = ra::AssetRef{"s.mp3", AssetHandle(song)};
  // The second call adds to the hashes gathered from the first widget and does not clear them.
  // "bbbb" comes only from the video widget, "aaaa" from both.
  vortiq::widgets::widget_asset_hashes(other, hashes);
  EXPECT_EQ(hashes, (std::set<std::string>{"aaaa", "bbbb"}));
}

}  // namespace
