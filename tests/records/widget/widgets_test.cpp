/*
 * Checks a widget store that finds widgets by id and keeps, for each screen, an ordered list of
 * ids. The tests build widgets through the JSON deserializer, change the store by upsert or
 * replace, then read it back as collected order, screen lists or a serialized array. Stored lists
 * are read with an error stream beside them, so a list that fails can be told from one whose bad
 * elements were skipped and reported.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/records/widget/widgets.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::widget;

namespace {

// Sets just the last byte, so n from 0 to 255 gives distinct ids; 256 would wrap round to the id
// of 0.
json::Uuid uuid(int n) {
  json::Uuid::Bytes b{};
  b[15] = static_cast<std::uint8_t>(n);
  return json::Uuid(b);
}

// The result is dereferenced unchecked, so the arguments must form a widget the deserializer
// accepts.
Widget widget(int n, std::uint64_t screen, std::string name = "W") {
  return *deserialize_widget_value(
      {{"type", "text"}, {"name", std::move(name)}, {"screen", screen}, {"id", uuid(n).to_string()}});
}

std::vector<json::Uuid> ids(const Widgets& store) {
  std::vector<json::Uuid> out;
  for (const auto& w : widgets_collect(store)) out.push_back(widget_id(w));
  return out;
}

struct Read {
  json::Result<Widgets> store;
  std::string err;
};

// The error text is copied out after from_value returns, when the reader callback has written all
// its messages to the local stream.
Read read_list(nlohmann::json value) {
  std::ostringstream err;
  auto store =
      json::from_value(std::move(value), [&](json::Reader& r) { return deserialize_widgets(r, err); });
  return Read{std::move(store), err.str()};
}

TEST(Widgets, UpsertKeepsEachScreensOrder) {
  Widgets store = widgets_store_new();
  for (auto [n, screen] : {std::pair{1, 0}, {2, 0}, {3, 0}, {4, 1}})
    EXPECT_FALSE(widgets_upsert(store, widget(n, screen)));
  EXPECT_EQ(ids(store), (std::vector<json::Uuid>{uuid(1), uuid(2), uuid(3), uuid(4)}));

  // Same id, same screen: the old widget comes back and the new one takes its place, so 2 stays
  // between 1 and 3.
  auto old = widgets_upsert(store, widget(2, 0, "again"));
  ASSERT_TRUE(old);
  EXPECT_EQ(widget_name(*old), "W");
  EXPECT_EQ(ids(store), (std::vector<json::Uuid>{uuid(1), uuid(2), uuid(3), uuid(4)}));
  EXPECT_EQ(widget_name(*widgets_get(store, uuid(2))), "again");

  // A changed screen takes the id out of its old list and appends it to the new one: screen 0
  // becomes {1, 3}, screen 1 goes from {4} to {4, 2}.
  widgets_upsert(store, widget(2, 1));
  EXPECT_EQ(store.screens().at(0), (std::vector<json::Uuid>{uuid(1), uuid(3)}));
  EXPECT_EQ(store.screens().at(1), (std::vector<json::Uuid>{uuid(4), uuid(2)}));

  widgets_upsert(store, widget(4, 2));
  widgets_upsert(store, widget(2, 2));
  EXPECT_TRUE(store.screens().at(1).empty());  // the list stays
  EXPECT_FALSE(widgets_get(store, uuid(9)));
}

// Replace is upsert for a widget still held: one not held (deleted meanwhile) is not stored again.
TEST(Widgets, ReplaceStoresOnlyAWidgetTheStoreHolds) {
  Widgets store = widgets_store_new();
  widgets_upsert(store, widget(1, 0));
  widgets_upsert(store, widget(2, 0));
  auto old = widgets_replace(store, widget(1, 3, "moved"));
  ASSERT_TRUE(old);
  EXPECT_EQ(widget_name(*old), "W");
  EXPECT_EQ(store.screens().at(3), (std::vector<json::Uuid>{uuid(1)}));

  // Id 7 was never stored. Screen 0 must stay at {2}, as widget 1 has moved to screen 3.
  EXPECT_FALSE(widgets_replace(store, widget(7, 0)));
  EXPECT_FALSE(widgets_get(store, uuid(7)));
  EXPECT_EQ(store.screens().at(0), (std::vector<json::Uuid>{uuid(2)}));
  EXPECT_FALSE(store.screens().contains(5)) << "no list made for a widget not stored";
  EXPECT_FALSE(widgets_replace(store, widget(8, 5)));
  EXPECT_FALSE(store.screens().contains(5));
}

TEST(Widgets, StoredListSkipsBadElements) {
  // The second element has no name and the third an unknown type. Both are left out with one
  // message each, in list order, and reading goes on to the fourth.
  auto r = read_list({{{"type", "text"}, {"name", "A"}, {"id", uuid(1).to_string()}},
                      {{"type", "text"}, {"id", uuid(2).to_string()}},
                      {{"type", "nope"}, {"name", "C"}},
                      {{"type", "image"}, {"name", "D"}, {"id", uuid(4).to_string()}}});
  ASSERT_TRUE(r.store);
  EXPECT_EQ(ids(*r.store), (std::vector<json::Uuid>{uuid(1), uuid(4)}));
  EXPECT_EQ(r.err,
            "Erro ao desserializar Widget: missing field `name`\n"
            "Erro ao desserializar Widget: unknown variant `nope`, expected one of `best_gift`, "
            "`game_overlay`, `goal`, "
            "`image`, `table`, `table2`, `text`, `timer`, `video`, `x1`\n");
}

TEST(Widgets, RepeatedIdKeepsTheFirstPlaceWithTheLaterContent) {
  auto r = read_list({{{"type", "text"}, {"name", "A"}, {"id", uuid(1).to_string()}},
                      {{"type", "text"}, {"name", "B"}, {"id", uuid(2).to_string()}},
                      {{"type", "timer"}, {"name", "A2"}, {"id", uuid(1).to_string()}}});
  ASSERT_TRUE(r.store);
  EXPECT_EQ(ids(*r.store), (std::vector<json::Uuid>{uuid(1), uuid(2)}));
  // The order alone would also fit a dropped duplicate; the timer type shows that the later
  // element's content was kept.
  EXPECT_EQ(widget_type(*widgets_get(*r.store, uuid(1))), WidgetType::Timer);
}

TEST(Widgets, OnlyANonArrayFails) {
  auto r = read_list(nlohmann::json::object());
  ASSERT_FALSE(r.store);
  EXPECT_EQ(r.store.error().text(),
            "invalid type: map, expected a sequence of Widget elements to deserialize into Widgets");
  // Elements that are not even maps are skipped like other bad ones, which leaves an empty store
  // and no failure.
  auto all_bad = read_list({5, "x"});
  ASSERT_TRUE(all_bad.store);
  EXPECT_TRUE(widgets_collect(*all_bad.store).empty());
}

TEST(Widgets, WrittenAndReadBackScreenByScreen) {
  Widgets store = widgets_store_new();
  EXPECT_EQ(*serialize_widgets(store), nlohmann::json::array());
  // Stored in the order 3, 1, 2, these give the lists {1} for screen 0 and {3, 2} for screen 1.
  // Reading back must rebuild both.
  widgets_upsert(store, widget(3, 1));
  widgets_upsert(store, widget(1, 0));
  widgets_upsert(store, widget(2, 1));
  auto value = serialize_widgets(store);
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 3u);
  auto back = read_list(*value);
  ASSERT_TRUE(back.store);
  EXPECT_EQ(back.store->screens(), store.screens());
  EXPECT_EQ(*serialize_widgets(*back.store), *value);

  // JSON has no infinity. The replace still succeeds, so the value is refused at writing, and one
  // such widget fails the whole store.
  auto unstorable = *widgets_get(store, uuid(2));
  std::get<TextWidget>(unstorable).bounds.scale = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(widgets_replace(store, unstorable));
  EXPECT_FALSE(serialize_widgets(store));
}

}  // namespace
