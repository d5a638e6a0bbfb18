/*
 * Drives the trigger list through the handlers a page calls, and checks the replies, the save
 * signals and the list itself. Handlers take JSON text, change the shared list and emit to a fake
 * window, whose page keeps the events in order for the test to read; a test must listen for a name
 * before the call that emits it. The last `Store` tests send live events to stored triggers and
 * read the resulting data back through the same handlers. The `StoredList` tests need no window
 * and cover reading, writing and random edits.
 */
#include "vortiq/triggers/triggers.hpp"

#include "vortiq/triggers/evaluate/evaluate.hpp"
#include "vortiq/triggers/matcher/matcher.hpp"

#include "rt/test_support.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using vortiq::json::Uuid;
namespace tr = vortiq::triggers;
namespace fake = vortiq::platform::framework::fake;
namespace rtt = vortiq::rt::testing;

constexpr const char* kList = "triggers::trigger-list::post";

// What the list must hold after every operation: each id once in the order, the same ids in the map,
// and exactly the pairs of the stored triggers in the lookup index.
void expect_invariants(const tr::Events& list) {
  // One snapshot serves all the checks, so they describe the same moment of the list.
  const auto contents = list.contents();
  auto order = contents.order;
  std::vector<Uuid> sorted = order;
  // `adjacent_find` sees just neighbours, so equal ids have to be brought together first. The text
  // form is used merely to have some order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Uuid& a, const Uuid& b) { return a.to_string() < b.to_string(); });
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an id twice in the order";
  // No id twice, equal sizes, and each trigger's id found in the order: together these prove that
  // the order and the map hold the same ids.
  EXPECT_EQ(order.size(), contents.triggers.size());
  std::size_t pairs = 0;
  for (const auto& trigger : contents.triggers) {
    EXPECT_NE(std::find(order.begin(), order.end(), trigger.id), order.end());
    for (const auto& pair : tr::trigger_index_key(trigger)) {
      auto entry = contents.index.find(pair);
      // Needed before `entry` is read. A failed assertion leaves this helper but not the test that
      // called it.
      ASSERT_NE(entry, contents.index.end());
      EXPECT_TRUE(entry->second.contains(trigger.id));
      ++pairs;
    }
  }
  std::size_t indexed = 0;
  for (const auto& [pair, ids] : contents.index) {
    EXPECT_FALSE(ids.empty()) << "an empty entry was left";
    indexed += ids.size();
  }
  // The loop above showed that each expected pair is indexed, so equal totals leave no room for
  // extra ones. If a put turned a gift trigger into a hotkey trigger and its old pair stayed
  // behind, `indexed` would be one more than `pairs`.
  EXPECT_EQ(indexed, pairs) << "an id indexed under a pair its trigger does not hold";
}

// Starts each test with three gift triggers, a window listening for the list, and handlers wired
// to both. The same trigger kind three times means they share an index entry, so removing one must
// leave the others in it.
class Store : public testing::Test {
 protected:
  Store() {
    main = platform.open_window("main");
    // Listens before any handler runs and waits for the listener to be in place, so the first list
    // a test causes is not lost.
    main->page().listen(kList).get();
    for (int i = 0; i < 3; ++i) {
      auto t = tr::trigger_new(json{{"type", "tiktok"}, {"sub_type", "gift"}});
      ids.push_back(t.id);
      tr::triggers_upsert(list, std::move(t));
    }
    // The handlers reach the list through `current`, and the tests through `list`. Both must share
    // the same contents, since tests read handler edits through `list`.
    current->set(list);
    tr::TriggerEventLinks links;
    // Stands in for the delayed save: each request is recorded at once by name, so a test can
    // check the requests without waiting for a timer.
    links.debounce = [this](std::string_view name) {
      std::lock_guard lock(mutex);
      signals.emplace_back(name);
    };
    events = std::make_shared<tr::TriggerEvents>(app, current, std::move(links));
  }
  // Runs after each test in this fixture, so any edit that leaves the order, map or index out of
  // step fails even where the test itself looks at something else.
  ~Store() override { expect_invariants(list); }

  std::vector<std::string> take_signals() {
    std::lock_guard lock(mutex);
    // Empties the record while reading it, so each call reports just what was signalled since the
    // last one.
    return std::exchange(signals, {});
  }
  std::vector<Uuid> next_list() {
    auto event = main->page().next_event_named(kList);
    if (!event) {
      // Reports the failure and returns an empty list, so a missing event is not dereferenced.
      ADD_FAILURE() << "no list";
      return {};
    }
    std::vector<Uuid> out;
    for (const auto& id : event->payload) out.push_back(*Uuid::parse(id.get<std::string>()));
    return out;
  }
  // Handlers parse their argument as JSON, so a bare id has to become a JSON string.
  static std::string quoted(const Uuid& id) { return '"' + id.to_string() + '"'; }

  // Declared before `app`, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  fake::FakePlatform platform;
  vortiq::platform::framework::App app{fake::test_context(), platform, {}};
  std::shared_ptr<fake::FakeWindow> main;
  tr::Events list = tr::trigger_collection_new();
  std::shared_ptr<tr::CurrentTriggers> current = std::make_shared<tr::CurrentTriggers>();
  std::shared_ptr<tr::TriggerEvents> events;
  std::vector<Uuid> ids;  // a, b, c
  std::mutex mutex;
  std::vector<std::string> signals;
  // The signals of one successful edit, in order. Comparing the whole vector also catches a signal
  // sent twice.
  const std::vector<std::string> saved_and_signalled{"current-profile", "triggers::changed"};
};

TEST_F(Store, CreateAppendsANewTriggerAndListsIt) {
  // Null stands for no filter and gives an empty one. A new trigger goes to the end, is active and
  // has no targets.
  events->create("null");
  auto listed = next_list();
  ASSERT_EQ(listed.size(), 4u);
  auto made = tr::triggers_get(list, listed.back());
  ASSERT_TRUE(made);
  EXPECT_EQ(*made->filter, json::object());
  EXPECT_TRUE(made->active);
  EXPECT_TRUE(made->target.empty());
  EXPECT_EQ(take_signals(), saved_and_signalled);

  events->create(R"({"type": "tiktok", "sub_type": "gift", "gift": 5655})");
  listed = next_list();
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(tr::triggers_get(list, listed.back())->filter->at("gift"), 5655);

  events->create("[1]");
  events->create("{} x");
  EXPECT_EQ(tr::triggers_ordered_ids(list).size(), 5u) << "payloads that do not read change nothing";
}

TEST_F(Store, PutReplacesInPlaceWithAnEmptyStateAndAppendsUnknownIds) {
  // A copy of the stored trigger that shares its data, so the counter written here is in the list
  // too. The put must then replace it with an empty state.
  auto old = *tr::triggers_get(list, ids[1]);
  old.data->state = json::parse(R"({"u":{"activations":3}})");
  const std::string data_event = "trigger::" + ids[1].to_string() + "::data::post";
  const std::string trigger_event = "c::triggers::trigger::" + ids[1].to_string() + "::post";
  main->page().listen(trigger_event).get();
  main->page().listen(data_event).get();

  const std::string text =
      R"({"filter":{"type":"hotkey","keys":["F1"]},"target":[],"active":false,"id":)" + quoted(ids[1]) + "}";
  events->put(text + " x");
  EXPECT_TRUE(take_signals().empty()) << "text after the trigger makes it unreadable";
  events->put(text);
  // The order is part of the check: the trigger goes out first, then its data, already emptied.
  auto first = main->page().next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event, trigger_event);
  EXPECT_EQ(first->payload["filter"]["type"], "hotkey");
  auto second = main->page().next_event();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->event, data_event);
  EXPECT_EQ(second->payload, json::object());
  EXPECT_EQ(tr::triggers_ordered_ids(list), ids) << "kept its place";
  EXPECT_FALSE(tr::triggers_get(list, ids[1])->active);
  EXPECT_EQ(take_signals(), saved_and_signalled);

  const Uuid fresh = Uuid::new_v4();
  main->page().listen("trigger::" + fresh.to_string() + "::data::post").get();
  // This text has no `target`, which a trigger may leave out, and an unknown id is added at the
  // end instead of being refused.
  events->put(R"({"filter":{},"active":true,"id":)" + quoted(fresh) + "}");
  ASSERT_TRUE(main->page().next_event_named("trigger::" + fresh.to_string() + "::data::post"));
  EXPECT_EQ(tr::triggers_ordered_ids(list).back(), fresh);
  for (const auto& e : main->page().received()) EXPECT_NE(e.event, kList) << "a put lists nothing";
}

TEST_F(Store, ReorderMovesWithinRangeAndAlwaysListsAndSaves) {
  const struct {
    const char* move;
    std::vector<int> expected;
    // A move takes the item out and then inserts it at the new position: [0,2] turns a, b, c into
    // b, c, a, and moving 2 to 0 turns it back. In [1,3] the position 3 is past the end, so the
    // order stays, yet the list is still sent and saved.
    std::size_t back_from, back_to;  // the move that gives the first order again
  } cases[] = {{"[0,2]", {1, 2, 0}, 2, 0}, {"[2,0]", {2, 0, 1}, 0, 2}, {"[1,3]", {0, 1, 2}, 0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(tr::triggers_ordered_ids(list), ids);
    events->reorder(c.move);
    std::vector<Uuid> expected;
    for (int k : c.expected) expected.push_back(ids[k]);
    EXPECT_EQ(next_list(), expected) << c.move;
    EXPECT_EQ(take_signals(), saved_and_signalled) << c.move;
    // Undone on the list directly and not through the handler, so no event or signal is left over
    // for the next row.
    ASSERT_TRUE(tr::triggers_reorder(list, c.back_from, c.back_to));
  }
  events->reorder("[0]");
  EXPECT_TRUE(take_signals().empty());
}

TEST_F(Store, DeleteListsAndSavesEvenForAnUnknownId) {
  // An unknown id removes nothing, but the page still gets the list and a save is still requested.
  events->remove(quoted(Uuid::new_v4()));
  EXPECT_EQ(next_list(), ids);
  EXPECT_EQ(take_signals(), saved_and_signalled);
  events->remove(quoted(ids[0]));
  EXPECT_EQ(next_list(), (std::vector<Uuid>{ids[1], ids[2]}));
  EXPECT_FALSE(tr::triggers_get(list, ids[0]));
  EXPECT_EQ(take_signals(), saved_and_signalled);
}

TEST_F(Store, GetAndDataAnswerOnlyForKnownIds) {
  const std::string name = "c::triggers::trigger::" + ids[2].to_string() + "::post";
  main->page().listen(name).get();
  events->get(quoted(Uuid::new_v4()));
  events->get(quoted(ids[2]));
  auto e = main->page().next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, name);
  EXPECT_EQ(e->payload["id"], ids[2].to_string());
  // Reading a trigger or the list changes nothing, so the whole test must end without a save
  // signal.
  events->list("null");
  EXPECT_EQ(next_list(), ids);
  EXPECT_TRUE(take_signals().empty());
}

TEST_F(Store, ClearEmptiesEveryStateAndSendsNothing) {
  // `triggers_get` gives a copy, but its data is shared, so this fills the stored triggers and the
  // check after the clear reads the same states.
  for (const auto& id : ids) tr::triggers_get(list, id)->data->state = json::parse(R"({"amount":5})");
  const std::string data_event = "trigger::" + ids[0].to_string() + "::data::post";
  main->page().listen(data_event).get();
  events->clear("null");
  for (const auto& id : ids) EXPECT_EQ(tr::triggers_get(list, id)->data->state, json::object());
  EXPECT_TRUE(take_signals().empty());
  events->data(quoted(ids[0]));
  auto e = main->page().next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, data_event) << "the clear itself emitted nothing";
  EXPECT_EQ(e->payload, json::object());
}

// A per-user trigger holds an entry for every user a live has seen: the data sent lists each once with its
// own count, however many there are and in whatever order they came, and nothing after a clear, from which
// a user seen again counts afresh. A goal's counters are the data itself.
TEST_F(Store, DataListsEveryUserOnceWithItsCountAndNothingAfterAClear) {
  auto trigger = *tr::triggers_get(list, ids[0]);  // any gift, per user
  auto goal = tr::trigger_new(json{{"type", "tiktok"}, {"sub_type", "gift"}, {"goal", true}});
  // Stored as a copy, so `goal` can still be matched below; what it counts lands in the stored
  // trigger through the shared data. The same holds for `trigger`.
  tr::triggers_upsert(list, goal);
  std::vector<std::string> users;
  // The ids are 19 digits long and still fit a signed 64-bit number, the largest being about
  // 6.8e18 against a limit of 9.2e18.
  for (int i = 0; i < 3000; ++i) users.push_back(std::to_string(6'800'000'000'000'000'000 + i * 7919LL));
  std::shuffle(users.begin(), users.end(), std::mt19937(7));
  json expected = json::object();
  const auto gift = [&](const std::string& user) {
    const json event{{"sub_type", "gift"}, {"payload", {{"userId", user}, {"repeatEnd", true}}}};
    for (const auto& t : {trigger, goal}) {
      // Nothing else holds the state here, so an immediate decision is always possible and no
      // runtime is needed.
      auto decided = vortiq::triggers::matcher::try_match_event(t, "tiktok", event);
      ASSERT_TRUE(!decided.must_wait && decided.match) << user;
    }
    // Keeps an independent tally: a user not yet seen reads as 0 and becomes 1, and a user seen
    // again becomes 2.
    expected[user]["activations"] = expected.value(json::json_pointer("/" + user + "/activations"), 0) + 1;
  };
  for (const auto& user : users) gift(user);
  // Every third user gifts again, 1000 of the 3000, so the goal's single counter must reach 4000
  // below.
  for (std::size_t i = 0; i < users.size(); i += 3) gift(users[i]);

  const auto data = [&](const Uuid& id) {
    const std::string name = "trigger::" + id.to_string() + "::data::post";
    main->page().listen(name).get();
    events->data(quoted(id));
    auto e = main->page().next_event_named(name);
    return e ? e->payload : json();
  };
  EXPECT_EQ(data(trigger.id), expected);
  EXPECT_EQ(data(goal.id), (json{{"activations", 4000}}));

  events->clear("null");
  EXPECT_EQ(data(trigger.id), json::object());
  EXPECT_EQ(data(goal.id), json::object());
  gift(users[1]);
  EXPECT_EQ(data(trigger.id), json::parse(R"({")" + users[1] + R"(":{"activations":1}})"));
}

// A live shows a trigger tens of thousands of viewers. A viewer's entry is kept only where a filter key
// wrote something (an amount, the activations, a cool-down instant): an event the filter turns away, or
// one whose keys write nothing, leaves the trigger's data as it was, while the entries that hold
// something read as they always did.
TEST_F(Store, DataHoldsAViewerOnlyWhereAFilterKeyWroteSomething) {
  vortiq::rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  vortiq::triggers::evaluate::EvaluateOptions options;
  options.notify = [](std::string) {};
  // A fixed time whose last digit gives the 7 nanoseconds expected in the cool-down row.
  options.clock = [] { return std::chrono::nanoseconds(1'700'000'000'000'000'007); };
  // What counts is whether a key wrote, not whether the trigger fired. 30 likes against 100 do not
  // fire but store the amount, and a cool-down stores its instant before the role refuses the
  // event. With the role alone nothing is written, so no entry for u may appear. 30 likes against
  // 10 pass three thresholds, hence 3 activations.
  const struct {
    const char* filter;  // besides "type" "tiktok"
    const char* sub_type;
    const char* payload;  // of user "u"
    const char* data;     // the trigger's data afterwards
  } cases[] = {
      {R"({"gift":1})", "gift", R"({"giftId":2})", "{}"},
      {R"({"gift":1})", "gift", R"({"giftId":1,"giftType":1,"repeatEnd":false})", "{}"},
      {R"({"users":["ana"]})", "like", R"({"uniqueId":"bia","likeCount":1})", "{}"},
      {R"({"comment":"oi"})", "comment", R"({"comment":"tchau"})", "{}"},
      {R"({"role":["moderator"]})", "share", "{}", "{}"},
      {R"({"max_activation":0})", "share", "{}", "{}"},
      {R"({"amount":{"min":5,"max":10}})", "like", R"({"likeCount":2})", "{}"},
      {R"({"amount":null})", "like", "{}", "{}"},
      {R"({"amount":0})", "like", R"({"likeCount":2})", "{}"},
      {"{}", "share", "{}", R"({"u":{"activations":1}})"},
      {R"({"amount":100})", "like", R"({"likeCount":30})", R"({"u":{"amount":30}})"},
      {R"({"amount":10})", "like", R"({"likeCount":30})", R"({"u":{"activations":3,"amount":30}})"},
      {R"({"cooldown":5,"role":["moderator"]})", "share", "{}",
       R"({"u":{"cooldown_instant":{"nanos":7,"secs":1700000000}}})"},
      {R"({"goal":true,"role":["moderator"]})", "share", "{}", "{}"},
      {R"({"goal":true})", "share", "{}", R"({"activations":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.sub_type + " " + c.payload);
    json filter = json::parse(c.filter);
    // Added to the filter because the evaluator is given the whole list and finds candidates by
    // these two values. In the gift rows the three seeded triggers see the event too, but the
    // check reads just the new one's data.
    filter["type"] = "tiktok";
    filter["sub_type"] = c.sub_type;
    events->create(filter.dump());
    // A new trigger is appended, so the last id in the list is the one just made.
    const Uuid id = next_list().back();
    json payload = json::parse(c.payload);
    payload["userId"] = "u";
    const json event{{"sub_type", c.sub_type}, {"payload", payload}};
    (void)rtt::run_task(runtime.io(),
                        vortiq::triggers::evaluate::evaluate_triggers(list, "tiktok", event, options));
    const std::string name = "trigger::" + id.to_string() + "::data::post";
    main->page().listen(name).get();
    events->data(quoted(id));
    auto reply = main->page().next_event_named(name);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload.dump(), c.data);
    // Removed so that the next row's event does not meet this row's trigger.
    tr::triggers_remove(list, id);
  }
}

TEST(StoredList, BadElementsAreSkippedWithALineAndRepeatedIdsKeepTheFirstPlace) {
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  // Four elements: a good one, one with no filter, one with no target, and one that repeats the
  // first id with another filter. A missing target is accepted, a missing filter is not, so three
  // are read and two ids remain.
  const json stored = json::parse(R"([
    {"filter":{"type":"hotkey"},"target":[],"active":true,"id":")" +
                                  a.to_string() + R"("},
    {"target":[],"active":true,"id":")" +
                                  Uuid::new_v4().to_string() + R"("},
    {"filter":{"type":"pix"},"active":true,"id":")" +
                                  b.to_string() + R"("},
    {"filter":{"type":"pix","again":1},"target":[],"active":false,"id":")" +
                                  a.to_string() + R"("}
  ])");
  std::ostringstream err;
  auto read = tr::deserialize_events(stored, err);
  ASSERT_TRUE(read);
  EXPECT_EQ(tr::triggers_ordered_ids(*read), (std::vector<Uuid>{a, b}));
  // The repeated id keeps its first position but takes the content of the later element.
  EXPECT_EQ(tr::triggers_get(*read, a)->filter->at("again"), 1);
  const std::string lines = err.str();
  // Searching backwards from position 0 can match just there, so this tests that the output begins
  // with the text. The newline count then shows that one element was reported and no more.
  EXPECT_EQ(lines.rfind("Erro ao desserializar Trigger: ", 0), 0u) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  expect_invariants(*read);

  auto written = tr::serialize_events(*read);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["id"], a.to_string());
  EXPECT_FALSE(tr::deserialize_events(json::object(), err)) << "only an array is a list";
}

TEST(StoredList, InvariantsHoldAcrossRandomEdits) {
  auto list = tr::trigger_collection_new();
  std::vector<Uuid> pool;
  // Just eight ids for 2000 steps, so upserts often replace an existing trigger and removals and
  // moves often hit one that is there.
  for (int i = 0; i < 8; ++i) pool.push_back(Uuid::new_v4());
  // Includes a `type` that is a number and a `sub_type` that is an array, so the index must treat
  // values of the wrong kind alike when adding and when removing.
  const json filters[] = {json::object(), json{{"type", "hotkey"}},
                          json{{"type", "tiktok"}, {"sub_type", "like"}},
                          json{{"type", 1}, {"sub_type", "gift"}}, json{{"sub_type", json::array()}}};
  // A fixed seed, so a failing sequence can be run again.
  std::mt19937 random(12345);
  for (int step = 0; step < 2000; ++step) {
    const Uuid& id = pool[random() % pool.size()];
    switch (random() % 4) {
      case 0:
      // Two of the four outcomes insert or replace, which keeps the list from staying nearly empty
      // while removals take one in four.
      case 1: {
        auto t = tr::trigger_new(filters[random() % std::size(filters)]);
        t.id = id;
        tr::triggers_upsert(list, std::move(t));
        break;
      }
      case 2:
        tr::triggers_remove(list, id);
        break;
      case 3:
        // Positions run from 0 to 9 while the list holds at most 8, so some moves fall outside it
        // and must leave it whole.
        tr::triggers_reorder(list, random() % 10, random() % 10);
        break;
    }
    if (step % 100 == 0) expect_invariants(list);
  }
  // The last check inside the loop is at step 1900, so the final 99 edits are covered here.
  expect_invariants(list);
}

}  // namespace
