// The action record and the stored action list.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../support/three_sources.hpp"
#include "fixture.hpp"
#include "vortiq/records/action/actions.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::action;
using vortiq::test::fails;
using vortiq::test::same;
using vortiq::test::with_hashes;

namespace {

const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// The written form of a one-second delay: the number gains its ".0" and the configuration that the
// input leaves out appears with its defaults.
const std::string kDelay =
    R"({"i":{"t":"Delay","c":1.0},"e":{"repeat_count":1,"detach":null,"combo":null,"uncancel":null,"semaphore":null}})";

// Trailing newlines and spaces are cut because the writers end at the last brace and the
// comparisons are exact. A file that cannot be opened gives an empty string.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(VORTIQ_SOURCE_DIR) + "/tests/records/action/golden/" + name);
  std::stringstream s;
  s << in.rdbuf();
  auto text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Builds a record with the default configuration and no icon, so it holds no asset reference. The
// id must parse, since the result is dereferenced unchecked.
Action delay_action(std::string name, const std::string& id) {
  return Action{std::move(name), Instruction{Delay{1}, {}}, std::nullopt, *json::Uuid::parse(id)};
}

// GoogleTest builds a new fixture for each test, so the reference counts start from a store that
// holds just the fixture's sound and icon.
class ActionRecord : public vortiq::test::WithAssets {};

TEST_F(ActionRecord, Reading) {
  const std::string d = R"({"i":{"t":"Delay","c":1}})";
  // Expected text for a successful row; only the icon varies, and it is passed as raw JSON, so
  // null needs no quotes inside.
  auto shown = [&](const std::string& icon) {
    return R"({"name":"n","instruction":)" + kDelay + R"(,"icon":)" + icon + R"(,"id":")" + kId + R"("})";
  };
  // A row with three outcomes lists them for text, parsed value and held content, in that order.
  // They part when the array is too long: text stops after the fourth element and calls the fifth,
  // at column 76, trailing characters, while the other two know the full length and report 5. They
  // part again on a repeated key, where the parsed value has already kept the last one. With
  // several members missing, the first in declaration order is named: {"name":"n"} lacks both
  // `instruction` and `id` and reports `instruction`.
  vortiq::test::check_rows(
      {
          {R"({"name":"n","instruction":)" + d + R"(,"id":")" + kId + R"("})", same(shown("null"))},
          {R"({"id":")" + kId + R"(","icon":null,"instruction":)" + d + R"(,"name":"n","x":[{}]})",
           same(shown("null"))},
          {R"({"name":"n","instruction":)" + d + R"(,"icon":{"name":"i.png","asset":null},"id":")" + kId +
               R"("})",
           same(shown(R"({"name":"i.png","asset":null})"))},
          {with_hashes(R"({"name":"n","instruction":)" + d + R"(,"icon":["i.png","%I"],"id":")" + kId +
                       R"("})"),
           same(shown(with_hashes(R"({"name":"i.png","asset":"%I"})")))},
          // Any notation of the id is written back hyphenated in lower case.
          {R"({"name":"n","instruction":)" + d + R"(,"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})",
           same(shown("null"))},
          {R"({"name":"n","instruction":)" + d + R"(,"id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
           same(shown("null"))},
          {R"(["n",)" + d + R"(,null,"67E5504410B1426F9247BB680E5FE0C8"])", same(shown("null"))},
          // The third element is always the icon.
          {R"(["n",)" + d + R"(,")" + kId + R"("])",
           fails("invalid type: string \"" + kId + "\", expected struct AssetRef", "line 1 column 69")},
          {R"(["n",)" + d + R"(,null])",
           fails("invalid length 3, expected struct Action with 4 elements", "line 1 column 36")},
          {R"(["n",)" + d + R"(])",
           fails("invalid length 3, expected struct Action with 4 elements", "line 1 column 31")},
          {R"(["n"])", fails("invalid length 1, expected struct Action with 4 elements", "line 1 column 5")},
          {R"([])", fails("invalid length 0, expected struct Action with 4 elements", "line 1 column 2")},
          {R"(["n",)" + d + R"(,null,")" + kId + R"(",1])",
           {"trailing characters at line 1 column 76", "invalid length 5, expected fewer elements in array",
            "invalid length 5, expected 4 elements in sequence"}},
          {R"({"instruction":)" + d + R"(})", fails("missing field `name`", "line 1 column 41")},
          {R"({"name":"n"})", fails("missing field `instruction`", "line 1 column 12")},
          {R"({"Name":"n","instruction":)" + d + R"(,"id":")" + kId + R"("})",
           fails("missing field `name`", "line 1 column 96")},
          {R"({"name":5})", fails("invalid type: integer `5`, expected a string", "line 1 column 9")},
          {R"({"name":"n","instruction":5})",
           fails("invalid type: integer `5`, expected struct Instruction", "line 1 column 27")},
          {R"({"name":"n","id":5})",
           fails("invalid type: integer `5`, expected a UUID string", "line 1 column 18")},
          {R"({"name":"n","icon":5})",
           fails("invalid type: integer `5`, expected struct AssetRef", "line 1 column 20")},
          {R"(null)", fails("invalid type: null, expected struct Action", "line 1 column 4")},
          {R"({"name":"a","name":"b","instruction":)" + d + R"(,"id":")" + kId + R"("})",
           {"duplicate field `name` at line 1 column 18",
            R"({"name":"b","instruction":)" + kDelay + R"(,"icon":null,"id":")" + kId + R"("})",
            "duplicate field `name`"}},
      },
      deserialize_action, vortiq::test::shown_by(write_action));
  // One row resolved the stored icon; its records are gone by now and must have released it.
  EXPECT_EQ(icon_refs(), 0u);

  auto bad_id = json::from_text(R"({"name":"n","instruction":)" + d + R"(,"id":"nope"})", deserialize_action);
  ASSERT_FALSE(bad_id);
  // Only the prefix is compared, since the rest describes what the UUID parser disliked. A reverse
  // search limited to position 0 is a "starts with" test.
  EXPECT_EQ(bad_id.error().message().rfind("UUID parsing failed: ", 0), 0u);
}

TEST_F(ActionRecord, AFailedReadGivesEveryReferenceBack) {
  // Both asset kinds are needed: the icon hangs directly on the action, while the sound sits
  // inside the instruction tree, so they are released along different paths.
  const std::string sound =
      R"({"i":{"t":"Sound","c":{"audio":{"name":"s","asset":"%S"},"volume":1,"cut":[0,1]}}})";
  const std::string texts[] = {
      // The tree breaks after the icon resolved.
      R"({"icon":{"name":"i","asset":"%I"},"instruction":{"i":5},"id":")" + kId + R"(","name":"n"})",
      // A sound of the tree resolved, then a later step breaks.
      R"({"icon":{"name":"i","asset":"%I"},"name":"n","instruction":{"i":{"t":"Container","c":{"instructions":[)" +
          sound + R"(,{"i":{"t":"Delay","c":"x"}}],"execution_method":{"t":"Sequence"}}}},"id":")" + kId +
          R"("})",
      // Everything read, then the id breaks.
      R"({"icon":{"name":"i","asset":"%I"},"instruction":)" + sound + R"(,"name":"n","id":"nope"})",
      // The sound is held (content first) and read after the icon; its volume breaks.
      R"({"icon":{"name":"i","asset":"%I"},"id":")" + kId +
          R"(","name":"n","instruction":{"i":{"c":{"audio":{"name":"s","asset":"%S"},"volume":"x","cut":[0,1]},"t":"Sound"}}})",
  };
  for (const auto& t : texts) {
    const auto text = with_hashes(t);
    EXPECT_FALSE(json::from_text(text, deserialize_action)) << text;
    // A parsed value hands out its members in key order: icon, id, instruction, name. The same
    // text can therefore break at another point than it does when read as text; with the bad id of
    // the third case, the failure comes before the sound is reached.
    EXPECT_FALSE(json::from_value(*json::parse_value(text), deserialize_action)) << text;
    // Holding stores the content without interpreting it, so no asset is resolved until from_held
    // runs the action reader over it.
    auto held = json::from_text(text, [](json::Reader& r) { return r.hold(); });
    EXPECT_FALSE(json::from_held(std::move(*held), deserialize_action)) << text;
    // Checking inside the loop ties a leaked reference to the text that caused it. A count above
    // zero means that a half-built record kept its asset after the read failed.
    EXPECT_EQ(icon_refs(), 0u) << text;
    EXPECT_EQ(sound_refs(), 0u) << text;
  }
}

TEST_F(ActionRecord, GoldenRoundTripWithEveryStepKind) {
  // Two forms of one action: the compact text in declaration order, and the pretty-printed value
  // with sorted keys.
  const auto text = golden("every_step.json");
  const auto stored = golden("every_step.value.json");
  {
    auto action = json::from_text(text, deserialize_action);
    ASSERT_TRUE(action) << action.error().text();
    // The text must survive unchanged, so the golden file has to be written exactly as the writer
    // prints it, with defaults spelled out and floats such as 1.0.
    EXPECT_EQ(action_to_json_text(*action), text);
    EXPECT_EQ(icon_refs(), 1u);
    EXPECT_EQ(sound_refs(), 1u);

    auto value = serialize_action(*action);
    ASSERT_TRUE(value);
    EXPECT_EQ(json::dump(*value, json::Style::pretty), stored);

    // The stored form reads back to the same action (every tagged member met content first).
    auto back = json::from_value(*json::parse_value(stored), deserialize_action);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *action);
    EXPECT_EQ(action_to_json_text(*back), text);
    // One reference for the original and one for the action read back; turning the action into a
    // JSON value took none.
    EXPECT_EQ(icon_refs(), 2u);

    // Copying a record takes its own references, which raises both counts from 2 to 3. Without
    // that, destroying one copy would release an asset that another still uses.
    Action copy = *back;
    EXPECT_EQ(icon_refs(), 3u);
    EXPECT_EQ(sound_refs(), 3u);
  }
  EXPECT_EQ(icon_refs(), 0u);
  EXPECT_EQ(sound_refs(), 0u);
}

TEST_F(ActionRecord, ValueFormIsSorted) {
  auto a = delay_action("n", kId);
  // An asset reference with a name but no asset is written with "asset":null, and inside it
  // "asset" sorts before "name".
  a.icon = vortiq::records::asset_ref::AssetRef{"i", {}};
  EXPECT_EQ(
      json::dump(*serialize_action(a)),
      R"({"icon":{"asset":null,"name":"i"},"id":")" + kId +
          R"(","instruction":{"e":{"combo":null,"detach":null,"repeat_count":1,"semaphore":null,"uncancel":null},)"
          R"("i":{"c":1.0,"t":"Delay"}},"name":"n"})");
}

// Condenses order and content into one string: names in list order, each closed by a semicolon, so
// records a and c give "a;c;" and an empty list gives "".
std::string names_of(const Actions& store) {
  std::string out;
  for (const auto& a : actions_list_ordered(store)) out += a.name + ";";
  return out;
}

class ActionList : public vortiq::test::WithAssets {
 protected:
  json::Result<Actions> read(const std::string& text) {
    // The text must be valid JSON, because the parse result is dereferenced unchecked; the cases
    // here are about wrong shapes, not broken syntax. Complaints about single elements go to err_
    // rather than to the result.
    return actions_store_from_profile(*json::parse_value(with_hashes(text)), err_);
  }
  std::ostringstream err_;
};

// The icon is raw JSON, by default the word null. Name and id are inserted without escaping, so
// they must not contain quotes or backslashes.
std::string element(const std::string& name, const std::string& id, const std::string& icon = "null") {
  return R"({"name":")" + name + R"(","instruction":{"i":{"t":"Delay","c":1}},"icon":)" + icon +
         R"(,"id":")" + id + R"("})";
}

const std::string kId2 = "0b9e3f5c-2a41-4d8e-9f7a-3c6d5e4b2a10";
const std::string kId3 = "11111111-2222-4333-8444-555555555555";

TEST_F(ActionList, BrokenElementsAreSkippedWithALine) {
  auto store = read("[" + element("a", kId) + R"(,{"name":"b","instruction":{"i":{"t":"Delay","c":1}}},)" +
                    element("c", kId2) + ",5]");
  // Two of the four elements are unusable, yet the read as a whole succeeds. The lines follow the
  // array order and carry no position, since the elements come from a parsed value.
  ASSERT_TRUE(store);
  EXPECT_EQ(names_of(*store), "a;c;");
  EXPECT_EQ(err_.str(),
            "Erro ao desserializar Action: missing field `id`\n"
            "Erro ao desserializar Action: invalid type: integer `5`, expected struct Action\n");
}

TEST_F(ActionList, ARepeatedIdKeepsItsPlaceAndTakesTheLaterRecord) {
  auto store =
      read("[" + element("first", kId) + "," + element("b", kId2) + "," + element("second", kId) + "]");
  ASSERT_TRUE(store);
  // The later record takes over slot 0, where its id was first seen, instead of moving to the end.
  // A repeated id is no error, so nothing is printed.
  EXPECT_EQ(names_of(*store), "second;b;");
  EXPECT_EQ(actions_ordered_ids(*store).size(), 2u);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ActionList, OnlyAValueThatIsNoArrayFails) {
  EXPECT_EQ(read("{}").error().text(),
            "invalid type: map, expected a sequence of Action elements to deserialize into Actions");
  // Null is not taken for an empty list; an empty array is the way to say that.
  EXPECT_EQ(read("null").error().text(),
            "invalid type: null, expected a sequence of Action elements to deserialize into Actions");
  auto empty = read("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::dump(*actions_to_json(*empty)), "[]");
}

TEST_F(ActionList, ReferencesLiveAsLongAsTheRecords) {
  {
    auto store =
        read("[" + element("a", kId, R"({"name":"i","asset":"%I"})") + "," +
             element("b", kId2, R"({"name":"i","asset":"%I"})") + "," +
             // Broken after its icon resolved: skipped, reference given back.
             R"({"name":"c","icon":{"name":"i","asset":"%I"},"instruction":5,"id":")" + kId3 + R"("}])");
    ASSERT_TRUE(store);
    // Two, not three: the skipped third element no longer counts.
    EXPECT_EQ(icon_refs(), 2u);
    // A record replaced by a later one with the same id lets its reference go.
    actions_upsert(*store, delay_action("a2", kId));
    // The replacement has no icon, so only the record with the second id still holds a reference.
    EXPECT_EQ(icon_refs(), 1u);
  }
  EXPECT_EQ(icon_refs(), 0u);
}

TEST_F(ActionList, WritingFollowsTheOrderThroughMovesReplacementsAndRemovals) {
  Actions store;
  actions_upsert(store, delay_action("a", kId));
  actions_upsert(store, delay_action("b", kId2));
  actions_upsert(store, delay_action("c", kId3));
  // Moves the entry at index 2 to index 0: a, b, c becomes c, a, b. The next upsert replaces "a"
  // where it stands, and removing c leaves "a again", b.
  ASSERT_TRUE(actions_reorder(store, 2, 0));
  actions_upsert(store, delay_action("a again", kId));
  ASSERT_TRUE(actions_remove(store, *json::Uuid::parse(kId3)));
  // Removing an id that is no longer in the list returns false.
  EXPECT_FALSE(actions_remove(store, *json::Uuid::parse(kId3)));
  auto v = actions_to_json(store);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0]["name"], "a again");
  EXPECT_EQ((*v)[1]["name"], "b");
  // A default-constructed nlohmann value is null, so the put must also turn it into an object.
  nlohmann::json profile;
  ASSERT_TRUE(json_put_actions(profile, "actions", store));
  EXPECT_EQ(profile["actions"], *v);

  // One record that cannot be stored fails the whole list.
  auto broken = delay_action("nan", kId3);
  // JSON has no number for NaN, so this record cannot be serialized. It joins two sound ones, and
  // the list still yields an error rather than a shortened array that would silently lose an
  // action.
  broken.instruction.i = Delay{std::nan("")};
  actions_upsert(store, broken);
  EXPECT_FALSE(actions_to_json(store));
  nlohmann::json untouched = nlohmann::json::object();
  EXPECT_FALSE(json_put_actions(untouched, "actions", store));
  // A failed put leaves the target as it was, without even an empty "actions" key.
  EXPECT_EQ(untouched, nlohmann::json::object());
}

}  // namespace
