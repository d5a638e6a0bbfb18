/*
 * Tests the trigger list through reading, writing, replacing, removing and lookup. A list comes
 * either from read_list, which reads a JSON value and gathers the skip messages in a string, or
 * from events_new filled through triggers_upsert. An edit has to keep the order of ids, the
 * trigger under each id and the lookup index in step, and the tests compare these after changes.
 * The last ones cover candidate sets and copies that share one list.
 */
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/trigger/events.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::trigger;

namespace {

// Only the low byte of n is used, so ids stay distinct for 0 to 255; uuid(1) is
// 00000000-0000-4000-8000-000000000001. Bytes 6 and 8 carry the version 4 and variant bits.
json::Uuid uuid(int n) {
  json::Uuid::Bytes b{};
  b[15] = static_cast<std::uint8_t>(n);
  b[6] = 0x40;
  b[8] = 0x80;
  return json::Uuid(b);
}

// The filter may be any JSON value, which lets a test store an element that fails to read, such as
// one whose filter is 5.
nlohmann::json stored(int n, nlohmann::json filter, bool active = true) {
  return {{"filter", std::move(filter)},
          {"target", nlohmann::json::array()},
          {"active", active},
          {"id", uuid(n).to_string()}};
}

struct Read {
  json::Result<Events> list;
  std::string err;
};

Read read_list(nlohmann::json value) {
  std::ostringstream err;
  // Messages collect in err while the list is read, so err.str() has to be taken after this call.
  auto list = json::from_value(std::move(value), [&](json::Reader& r) { return deserialize_events(r, err); });
  return Read{std::move(list), err.str()};
}

TEST(Events, BadElementIsSkippedWithOneLine) {
  auto r = read_list({stored(1, {{"type", "tiktok"}}), stored(2, 5), stored(3, {{"type", "hotkey"}})});
  ASSERT_TRUE(r.list);
  EXPECT_EQ(triggers_ordered_ids(*r.list), (std::vector<json::Uuid>{uuid(1), uuid(3)}));
  EXPECT_EQ(r.err, "Erro ao desserializar Trigger: invalid type: integer `5`, expected a map\n");
}

TEST(Events, RepeatedIdKeepsFirstPlaceAndLaterContent) {
  // Ids arrive as 1, 2, 1: the third element replaces the content of the first but not its place,
  // giving the order 1, 2 and an inactive pix trigger. A repeat is no error, hence the empty err.
  auto r = read_list({stored(1, {{"type", "tiktok"}}), stored(2, nlohmann::json::object()),
                      stored(1, {{"type", "pix"}}, false)});
  ASSERT_TRUE(r.list);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(triggers_ordered_ids(*r.list), (std::vector<json::Uuid>{uuid(1), uuid(2)}));
  auto t = triggers_get(*r.list, uuid(1));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->active);
  EXPECT_EQ((*t->filter)["type"], "pix");
  // The lookup index follows the replacement.
  const auto ids = r.list->contents().index;
  EXPECT_EQ(ids.count(IndexPair{"type", "tiktok"}), 0u);
  EXPECT_EQ(ids.at(IndexPair{"type", "pix"}), std::unordered_set<json::Uuid>{uuid(1)});
}

TEST(Events, OnlyANonArrayFails) {
  for (auto value : {nlohmann::json::object(), nlohmann::json(nullptr), nlohmann::json(3)}) {
    auto r = read_list(value);
    ASSERT_FALSE(r.list);
    EXPECT_TRUE(r.list.error().message().ends_with(
        ", expected a sequence of Trigger elements to deserialize into Triggers"))
        << r.list.error().message();
  }
  auto empty = read_list(nlohmann::json::array());
  ASSERT_TRUE(empty.list);
  EXPECT_EQ(serialize_events(*empty.list), nlohmann::json::array());
}

TEST(Events, WritingFollowsTheOrderAndPassesOverMissingIds) {
  Events list = events_new();
  // Filter keys go in as b, a and come out as a, b, because nlohmann::json keeps object keys
  // sorted; the triggers themselves follow insertion, 2 before 1.
  triggers_upsert(list, *json::from_value(stored(2, {{"b", 1}, {"a", 2}}), deserialize_trigger));
  triggers_upsert(list, *json::from_value(stored(9, nlohmann::json::object()), deserialize_trigger));
  triggers_upsert(list, *json::from_value(stored(1, nlohmann::json::object()), deserialize_trigger));
  triggers_remove_entry(list, uuid(9));  // its id stays in the order, without a trigger
  EXPECT_EQ(json::dump(serialize_events(list)),
            R"([{"active":true,"filter":{"a":2,"b":1},"id":")" + uuid(2).to_string() + R"(","target":[]},)" +
                R"({"active":true,"filter":{},"id":")" + uuid(1).to_string() + R"(","target":[]}])");
}

TEST(Events, RuntimeStateIsLostThroughWriteAndRead) {
  Events list = events_new();
  triggers_upsert(list, *json::from_value(stored(1, nlohmann::json::object()), deserialize_trigger));
  // The count is set through one lookup and seen through the next, so both reach the same shared
  // state.
  triggers_get(list, uuid(1))->data->state["activations"] = 4;
  EXPECT_EQ(triggers_get(list, uuid(1))->data->state["activations"], 4);
  auto again = read_list(serialize_events(list));
  ASSERT_TRUE(again.list);
  EXPECT_EQ(triggers_get(*again.list, uuid(1))->data->state, nlohmann::json::object());
}

TEST(Events, LookupIndexHoldsTypeAndSubTypePairs) {
  Events list = events_new();
  Trigger gift = trigger_new({{"type", "tiktok"}, {"sub_type", "gift"}, {"gift", 5655}});
  Trigger hotkey = trigger_new({{"type", "hotkey"}});
  Trigger odd = trigger_new({{"type", 1}});
  Trigger none = trigger_new(nlohmann::json::object());
  for (const auto& t : {gift, hotkey, odd, none}) EXPECT_FALSE(triggers_upsert(list, t));

  EXPECT_EQ(trigger_index_key(gift), (std::vector<IndexPair>{{"sub_type", "gift"}, {"type", "tiktok"}}));
  EXPECT_TRUE(trigger_index_key(none).empty());
  auto ids = list.contents().index;
  // The pairs add up as gift 2, hotkey 1, odd 1 and none 0; the numeric member of gift makes no
  // pair.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.at(IndexPair{"type", "tiktok"}), std::unordered_set<json::Uuid>{gift.id});
  EXPECT_EQ(ids.count(IndexPair{"type", 1.0}), 0u);  // an integer never equals a float
  EXPECT_EQ(ids.count(IndexPair{"type", "1"}), 0u);

  auto replaced =
      triggers_upsert(list, Trigger{std::make_shared<const nlohmann::json>(nlohmann::json{{"type", "pix"}}),
                                    {},
                                    std::make_shared<TriggerData>(),
                                    true,
                                    gift.id});
  ASSERT_TRUE(replaced);
  // An upsert under a held id returns the trigger it pushed out, known here by its data pointer,
  // as the new one has a TriggerData of its own.
  EXPECT_EQ(replaced->data, gift.data);
  ids = list.contents().index;
  // No other trigger held these pairs, so their keys leave the index instead of staying with an
  // empty set.
  EXPECT_EQ(ids.count(IndexPair{"sub_type", "gift"}), 0u);
  EXPECT_EQ(ids.count(IndexPair{"type", "tiktok"}), 0u);
  EXPECT_EQ(triggers_ordered_ids(list).front(), gift.id);

  EXPECT_TRUE(triggers_remove_entry(list, hotkey.id));
  EXPECT_FALSE(triggers_remove_entry(list, hotkey.id));
  EXPECT_EQ(list.contents().index.count(IndexPair{"type", "hotkey"}), 0u);
  EXPECT_FALSE(triggers_get(list, hotkey.id));
}

// A reading gives the active triggers of an event's pairs; the candidates of a live sub-type are found
// once and given again until the next edit of the list.
TEST(Events, AReadingGivesTheActiveCandidatesAndRemembersThoseOfBothPairsUntilAnEdit) {
  Events list = events_new();
  Trigger hotkey = trigger_new({{"type", "hotkey"}});
  Trigger off = trigger_new({{"type", "hotkey"}});
  off.active = false;
  Trigger gift = trigger_new({{"type", "tiktok"}, {"sub_type", "gift"}});
  Trigger other_gift = trigger_new({{"type", "tiktok"}, {"sub_type", "gift"}, {"gift", 1}});
  Trigger like = trigger_new({{"type", "tiktok"}, {"sub_type", "like"}});
  for (const auto& t : {hotkey, off, gift, other_gift, like}) triggers_upsert(list, t);
  const auto ids_of = [](const std::shared_ptr<const CandidateSet>& set) {
    std::set<std::string> out;
    for (const auto& c : set->candidates) out.insert(c.trigger->id.to_string());
    return out;
  };
  const IndexPairView tiktok{"type", "tiktok"}, gifts{"sub_type", "gift"};
  {
    auto reading = list.try_read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(ids_of(reading->candidates_of_type("hotkey")), std::set<std::string>{hotkey.id.to_string()});
    // A type that no trigger has gives a null set, while the lookup by two pairs below gives a set
    // that is there but empty.
    EXPECT_FALSE(reading->candidates_of_type("pix"));
    auto both = reading->candidates_under_both(tiktok, gifts);
    EXPECT_EQ(ids_of(both), (std::set<std::string>{gift.id.to_string(), other_gift.id.to_string()}));
    // Comparing the shared pointers shows that the second call returns the very same set, not an
    // equal one built anew.
    EXPECT_EQ(reading->candidates_under_both(tiktok, gifts), both) << "remembered";
    EXPECT_TRUE(
        reading->candidates_under_both(tiktok, IndexPairView{"sub_type", "share"})->candidates.empty());
  }
  // Two combinations were asked for, but the one with share matches no trigger and is not kept, so
  // the count is 1.
  EXPECT_EQ(list.contents().remembered_sets, 1u) << "only pairs some trigger holds";
  triggers_remove(list, other_gift.id);
  // Removing other_gift drops the remembered set, which still listed it; the next reading finds
  // the candidates again and gives gift alone.
  EXPECT_EQ(list.contents().remembered_sets, 0u);
  EXPECT_EQ(ids_of(list.try_read()->candidates_under_both(tiktok, gifts)),
            std::set<std::string>{gift.id.to_string()});
}

TEST(Events, CopiesAreViewsOfOneList) {
  Events list = events_new();
  Events view = list;
  triggers_upsert(view, trigger_new({{"type", "pix"}}));
  EXPECT_EQ(triggers_ordered_ids(list).size(), 1u);
}

}  // namespace
