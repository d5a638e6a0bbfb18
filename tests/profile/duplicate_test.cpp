// Duplicate and merge: the copies' identities and the references between their actions, triggers and
// widgets, where they go in the list, what becomes current, and what lies in their folders.
#include "store_fixture.hpp"

#include "vortiq/profile/current.hpp"
#include "vortiq/profile/duplicate.hpp"
#include "vortiq/profile/events.hpp"
#include "vortiq/profile/operations.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace fs = std::filesystem;
namespace profile = vortiq::profile;
using nlohmann::json;
using vortiq::json::Uuid;
using vortiq::testing::quoted;
using vortiq::testing::read_text;
using vortiq::testing::write_text;

// Duplicates and merges profiles in a store that starts with Source, whose parts refer to each
// other, followed by Other. The operations run through the handlers, which take JSON text, or by
// direct calls; the tests then compare the stored JSON, the list order, the current profile, the
// messages sent and the folders on disk. Actions and widgets get new ids in a copy while triggers
// keep theirs, so the tests find copied actions and widgets by name or position and triggers by
// id.
const Uuid Source = *Uuid::parse("a0000000-0000-4000-8000-000000000000");
const Uuid Other = *Uuid::parse("b0000000-0000-4000-8000-000000000000");
const Uuid Unknown = *Uuid::parse("e0000000-0000-4000-8000-000000000000");

// The first digit tells the kinds apart: 1 for actions, 2 for widgets, 3 for triggers. A reference
// left pointing at the source's part is thus easy to recognise in a failure message.
const std::string X1 = "10000000-0000-4000-8000-000000000001";
const std::string X2 = "10000000-0000-4000-8000-000000000002";
const std::string Gone = "10000000-0000-4000-8000-00000000dead";  // an action deleted from the profile
const std::string W1 = "20000000-0000-4000-8000-000000000001";
const std::string W2 = "20000000-0000-4000-8000-000000000002";
const std::string W3 = "20000000-0000-4000-8000-000000000003";
const std::string T1 = "30000000-0000-4000-8000-000000000001";
const std::string T2 = "30000000-0000-4000-8000-000000000002";

// Two actions (the second steps the goal widget), triggers whose targets include a deleted action, a goal
// and a best-gift widget targeting actions, and a text widget whose name mentions the goal's id.
std::string linked_profile(const Uuid& id, const std::string& name) {
  // The first trigger has a deleted target between live ones and a repeated one, so dropping,
  // order and repeats are tested together. The second has only the deleted target and must end up
  // with an empty list.
  return R"({"version":"2.1.0","name":")" + name + R"(","description":"linked","id":)" + quoted(id) + R"(,
  "actions":[
    {"id":")" +
         X1 + R"(","name":"one","icon":null,
     "instruction":{"e":{"repeat_count":1},"i":{"t":"Delay","c":1}}},
    {"id":")" +
         X2 + R"(","name":"two","icon":null,
     "instruction":{"e":{"repeat_count":1},"i":{"t":"Widget","c":{"event":{"t":"Add","c":5},"target":")" +
         W1 + R"("}}}}],
  "events":[
    {"id":")" +
         T1 + R"(","active":true,"target":[")" + X1 + R"(",")" + Gone + R"(",")" + X2 + R"(",")" + X2 + R"("],
     "filter":{"type":"tiktok","sub_type":"like"}},
    {"id":")" +
         T2 + R"(","active":false,"target":[")" + Gone +
         R"("],"filter":{"type":"tiktok","sub_type":"follow"}}],
  "widgets":[
    {"type":"goal","name":"goal","id":")" +
         W1 + R"(","setup":{"settings":{"target":[")" + X2 + R"(",")" + Gone + R"("]},"assets":{}}},
    {"type":"best_gift","name":"best","id":")" +
         W2 + R"(","setup":{"settings":{"target":[")" + X1 + R"("]},"assets":{}}},
    {"type":"text","name":"shows )" +
         W1 + R"(","id":")" + W3 + R"("}]})";
}

class DuplicateAndMerge : public vortiq::testing::StoreFixture {
 protected:
  void SetUp() override {
    // The spaces around the name show where an operation trims it and where it does not.
    write_text(profiles() / Source.to_string() / "config.json", linked_profile(Source, "  spaced  "));
    // The file lies in a subfolder, so it reaches a duplicate only if the folder is copied with
    // its nested contents.
    write_text(profiles() / Source.to_string() / "notes" / "kept.txt", "a file beside the profile");
    add_profile(Other, "other");
    list_file(Source, {Source, Other});
    build();
  }
  // The profile's stored form as the file would hold it.
  json stored(const Uuid& id) {
    auto p = profile::profile_get(*store, id);
    EXPECT_TRUE(p);
    auto v = vortiq::records::profile::serialize_profile(*p);
    EXPECT_TRUE(v);
    return *v;
  }
  // Names survive copying while ids do not, which makes them the key for finding a copied element.
  // emplace keeps the first of two equal names, so this suits a duplicate but would hide half of a
  // profile merged with itself.
  static std::map<std::string, json> by_name(const json& list) {
    std::map<std::string, json> named;
    for (const auto& element : list) named.emplace(element["name"].get<std::string>(), element);
    return named;
  }
};

TEST_F(DuplicateAndMerge, ADuplicateGetsNewIdsWhoseReferencesStillHold) {
  profile::profiles_duplicate_handler(*store, quoted(Source));
  ASSERT_EQ(items().size(), 3u);
  const Uuid copy = items()[1];
  EXPECT_EQ(current(), copy) << "the copy becomes current";
  EXPECT_EQ(profile::current_profile_snapshot().id, copy);
  // The whole vector is compared, so the list must be sent exactly once, already in its final
  // order.
  EXPECT_EQ(sent("c::profiles::profile-list::post"), std::vector<json>{id_list({Source, copy, Other})});
  EXPECT_EQ(sent("c::profiles::current::post").back(), copy.to_string());

  const json original = stored(Source);
  const json dup = stored(copy);
  // The name is not trimmed: its two trailing spaces and the one before "(copy)" make three.
  EXPECT_EQ(dup["name"], "  spaced   (copy)");
  EXPECT_EQ(dup["description"], "linked");
  auto actions = by_name(dup["actions"]);
  const std::string x1 = actions.at("one")["id"], x2 = actions.at("two")["id"];
  EXPECT_NE(x1, X1);
  EXPECT_NE(x2, X2);
  auto widgets = by_name(dup["widgets"]);
  const std::string w1 = widgets.at("goal")["id"];
  EXPECT_NE(w1, W1);
  EXPECT_NE(widgets.at("best")["id"], W2);
  // The id is replaced inside free text as well; at() throws if the widget still carries the old
  // id in its name.
  EXPECT_EQ(widgets.at("shows " + w1)["type"], "text") << "a text naming the widget names the copy's widget";
  EXPECT_EQ(actions.at("two")["instruction"]["i"]["c"]["target"], w1) << "the widget step targets the copy";
  // The goal widget targeted the second action and the deleted one; only the first of these has a
  // counterpart in the copy.
  EXPECT_EQ(widgets.at("goal")["setup"]["settings"]["target"], json::array({x2}));
  EXPECT_EQ(widgets.at("best")["setup"]["settings"]["target"], json::array({x1}));
  ASSERT_EQ(dup["events"].size(), 2u);
  // Triggers are matched by id, so their order in the stored form does not matter here.
  for (const auto& trigger : dup["events"]) {
    if (trigger["id"] == T1) {
      EXPECT_EQ(trigger["target"], json::array({x1, x2, x2}))
          << "order and repeats kept, the deleted one dropped";
    } else {
      EXPECT_EQ(trigger["id"], T2) << "trigger ids stay";
      // A trigger that loses its last target stays in the profile with an empty list.
      EXPECT_EQ(trigger["target"], json::array());
    }
  }
  EXPECT_EQ(original, stored(Source)) << "the source is left as it was";

  const fs::path folder = profiles() / copy.to_string();
  EXPECT_EQ(read_text(folder / "notes" / "kept.txt"), "a file beside the profile");
  // Read from disk and not from the store: copying the folder brings along the source's
  // config.json, which would load under the source's id if it were left in place.
  auto on_disk = profile::profile_load_folder(folder);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->id, copy) << "the copied config.json was replaced by the copy's own";

  // A second duplicate of the same source goes directly after it, before the first copy.
  ASSERT_TRUE(profile::profile_duplicate(*store, Source));
  // The new copy takes index 1 and pushes the first one to 2, giving Source, second copy, first
  // copy, Other.
  EXPECT_EQ(items()[2], copy);
  EXPECT_EQ(items().size(), 4u);
}

TEST_F(DuplicateAndMerge, MergingAProfileWithItselfDoublesActionsAndWidgetsButNotTriggers) {
  profile::profiles_merge_handler(*store, "[" + quoted(Source) + "," + quoted(Source) + "]");
  ASSERT_EQ(items().size(), 3u);
  // Unlike a duplicate, a merged profile goes to the end of the list.
  const Uuid merged = items()[2];
  EXPECT_EQ(current(), Source) << "a merge does not change the current profile";
  EXPECT_EQ(sent("c::profiles::profile-list::post"), std::vector<json>{id_list({Source, Other, merged})});
  const json m = stored(merged);
  // The three spaces after the plus are the separator's one and the second name's two leading
  // ones.
  EXPECT_EQ(m["name"], "spaced +   spaced  ") << "the first name trimmed, the second as it is";
  EXPECT_EQ(m["description"], "linked");
  // Two actions and three widgets are each taken twice under new ids, giving four and six. Trigger
  // ids are kept, so both copies of a trigger share one id and only two triggers remain.
  ASSERT_EQ(m["actions"].size(), 4u);
  ASSERT_EQ(m["widgets"].size(), 6u);
  ASSERT_EQ(m["events"].size(), 2u);
  // The triggers are the second copy's: they target the second set of actions.
  std::set<std::string> second_set;
  // The second copy's actions follow the first's, at indexes 2 and 3.
  for (std::size_t i = 2; i < 4; ++i) second_set.insert(m["actions"][i]["id"].get<std::string>());
  const auto& t1 = m["events"][0]["id"] == T1 ? m["events"][0] : m["events"][1];
  // Four targets less the deleted one; the repeated one still counts twice.
  ASSERT_EQ(t1["target"].size(), 3u);
  for (const auto& target : t1["target"]) EXPECT_TRUE(second_set.contains(target.get<std::string>()));
  std::set<std::string> ids;
  for (const auto& a : m["actions"]) ids.insert(a["id"].get<std::string>());
  for (const auto& w : m["widgets"]) ids.insert(w["id"].get<std::string>());
  // Four actions and six widgets: a set smaller than ten would mean that two of them share an id.
  EXPECT_EQ(ids.size(), 10u) << "every action and widget has an id of its own";

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(profiles() / merged.to_string()))
    files.push_back(entry.path().filename().string());
  // A merge takes no other files along, so the source's notes folder must not appear.
  EXPECT_EQ(files, std::vector<std::string>{"config.json"});
  EXPECT_EQ(profile::profile_load_folder(profiles() / merged.to_string())->name->get(),
            "spaced +   spaced  ");
}

TEST_F(DuplicateAndMerge, UnknownIdsAndBadPayloadsChangeNothing) {
  // An unknown id in either place, too few ids, too many, one that does not parse, and a bare id
  // where a list is expected.
  const std::string payloads[] = {
      "[" + quoted(Source) + "," + quoted(Unknown) + "]",
      "[" + quoted(Unknown) + "," + quoted(Source) + "]",
      "[" + quoted(Source) + "]",
      "[" + quoted(Source) + "," + quoted(Source) + "," + quoted(Source) + "]",
      "[" + quoted(Source) + ",\"nope\"]",
      quoted(Source),
  };
  for (const auto& payload : payloads) profile::profiles_merge_handler(*store, payload);
  profile::profiles_duplicate_handler(*store, quoted(Unknown));
  profile::profiles_duplicate_handler(*store, "[]");
  EXPECT_EQ(items(), (std::vector<Uuid>{Source, Other}));
  EXPECT_TRUE(sent("c::profiles::profile-list::post").empty());
  std::size_t folders = 0;
  // Adds one for each directory and nothing for plain files, so a half-made profile folder left by
  // a refused call would show up in the count.
  for (const auto& entry : fs::directory_iterator(profiles())) folders += entry.is_directory();
  EXPECT_EQ(folders, 2u);
}

TEST_F(DuplicateAndMerge, AProfileTooDeepToReadBackIsNotCopied) {
  // Free settings nested as deep as a widget may be read with: inside a profile's text they are too deep.
  auto p = profile::profile_get(*store, Other);
  ASSERT_TRUE(p);
  std::optional<vortiq::records::widget::Widget> widget;
  // Counts down to the deepest nesting the widget reader accepts, so the test does not depend on
  // its exact limit. Within a profile the widget sits inside an array inside an object, and those
  // added levels push it over.
  for (int depth = 127; depth > 0 && !widget; --depth) {
    json deep = 1;
    // Each pass wraps the value in one more array: a depth of 3 gives [[[1]]].
    for (int i = 0; i < depth; ++i) deep = json::array({deep});
    auto read = vortiq::records::widget::deserialize_widget_value(
        json{{"type", "text"},
             {"name", "deep"},
             {"setup", {{"settings", {{"x", deep}}}, {"assets", json::object()}}}});
    if (read) widget = std::move(*read);
  }
  ASSERT_TRUE(widget);
  (void)vortiq::records::widget::widgets_upsert(p->widgets, std::move(*widget));
  // The clone fails by itself first. The next two calls are given only the store and ids, so they
  // can fail only if the widget added through p is seen by the store's own profile.
  EXPECT_FALSE(profile::profile_clone_fresh_ids(*p));
  EXPECT_FALSE(profile::profile_duplicate(*store, Other));
  EXPECT_FALSE(profile::profile_merge(*store, Source, Other));
  EXPECT_EQ(items().size(), 2u);
}

}  // namespace
