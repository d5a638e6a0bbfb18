#include "vortiq/triggers/evaluate/evaluate.hpp"

#include "rt/test_support.hpp"
#include "vortiq/triggers/triggers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using vortiq::json::Uuid;
using vortiq::triggers::Events;
using vortiq::triggers::Trigger;
using vortiq::triggers::evaluate::evaluate_triggers;
using vortiq::triggers::evaluate::EvaluateOptions;
using vortiq::triggers::evaluate::TriggerMatch;
namespace tr = vortiq::triggers;
namespace rtt = vortiq::rt::testing;

class Evaluate : public testing::Test {
 protected:
  Evaluate() {
    options.notify = [this](std::string event) {
      std::lock_guard lock(mutex);
      notified.push_back(json::parse(event));
    };
  }
  Trigger add(std::string_view filter, std::vector<Uuid> target = {}) {
    auto t = tr::trigger_new(json::parse(filter));
    t.target = std::move(target);
    tr::triggers_upsert(list, t);
    return t;
  }
  std::optional<std::vector<TriggerMatch>> evaluate(std::string type, json event) {
    return rtt::run_task(runtime.io(), evaluate_triggers(list, std::move(type), std::move(event), options));
  }
  std::vector<json> take_notified() {
    std::lock_guard lock(mutex);
    return std::exchange(notified, {});
  }
  static std::set<std::vector<Uuid>> targets_of(const std::vector<TriggerMatch>& matches) {
    std::set<std::vector<Uuid>> out;
    for (const auto& m : matches) out.insert(m.targets);
    return out;
  }

  vortiq::rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  Events list = tr::trigger_collection_new();
  EvaluateOptions options;
  std::mutex mutex;
  std::vector<json> notified;
};

TEST_F(Evaluate, OnePressFiringTwoTriggersNotifiesOnceWithBoth) {
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4(), c = Uuid::new_v4();
  add(R"({"type":"hotkey","keys":["F1"]})", {a});
  add(R"({"type":"hotkey","keys":["F1"]})", {b, c});
  add(R"({"type":"hotkey","keys":["F2"]})", {c});
  const json press = json::parse(R"({"key":"F1","keys":["F1"],"is_repeating":false})");
  auto matches = evaluate("hotkey", press);
  ASSERT_TRUE(matches);
  EXPECT_EQ(targets_of(*matches), (std::set<std::vector<Uuid>>{{a}, {b, c}}));
  auto events = take_notified();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "hotkey");
  EXPECT_EQ(events[0]["payload"], press);
  ASSERT_EQ(events[0]["actions"].size(), 2u);
  // The notification lists the matches in the order the caller receives them.
  EXPECT_EQ(events[0]["actions"], vortiq::triggers::matcher::trigger_matches_json(*matches));
  EXPECT_EQ(events[0]["actions"][0][0], 1);
}

TEST_F(Evaluate, NothingFiringMeansNoNotificationAndNoResult) {
  add(R"({"type":"hotkey","keys":["F1"]})");
  EXPECT_FALSE(evaluate("hotkey", json::parse(R"({"key":"F3","keys":["F3"]})")));
  EXPECT_FALSE(evaluate("pix", json::parse(R"({"amount":5})"))) << "no trigger of that type";
  EXPECT_TRUE(take_notified().empty());
}

TEST_F(Evaluate, LiveEventsNeedBothTypeAndSubType) {
  auto gift = add(R"({"type":"tiktok","sub_type":"gift"})");
  add(R"({"type":"tiktok","sub_type":"like"})");
  add(R"({"sub_type":"gift"})");           // no type: never a candidate
  add(R"({"type":1,"sub_type":"gift"})");  // a type that is no text: never a candidate
  add(R"({"type":"hotkey","sub_type":"gift"})");
  auto matches = evaluate("tiktok", json::parse(R"({"sub_type":"gift","payload":{"userId":"u"}})"));
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->size(), 1u);
  EXPECT_EQ(gift.data->state, json::parse(R"({"u":{"activations":1}})"));
  EXPECT_FALSE(evaluate("tiktok", json::parse(R"({"payload":{"userId":"u"}})")));
  EXPECT_FALSE(evaluate("tiktok", json::parse(R"({"sub_type":5,"payload":{"userId":"u"}})")));
  EXPECT_FALSE(evaluate("other", json::parse(R"({"sub_type":"gift","payload":{"userId":"u"}})")));
  EXPECT_EQ(take_notified().size(), 1u);
}

TEST_F(Evaluate, DonationPayloadReachesTheNotificationUnchanged) {
  add(R"({"type":"pix","amount":{"min":1}})");
  const json donation = json::parse(R"({"amount":12.5,"currency":"BRL","username":"ana","message":"oi"})");
  ASSERT_TRUE(evaluate("pix", donation));
  auto events = take_notified();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], donation);
  EXPECT_EQ(events[0].dump().substr(0, 11), R"({"actions":)") << "members in ascending order";
}

// An evaluation holds the list while it decides: a removal meanwhile waits for it, and the evaluation
// decides every candidate it found; one that comes while the removal waits waits behind it, and finds the
// trigger gone.
TEST_F(Evaluate, ARemovalWaitsForAnEvaluationInProgressAndTheNextWaitsForTheRemoval) {
  auto gone = add(R"({"type":"hotkey","keys":["F1"]})", {Uuid::new_v4()});
  auto kept = add(R"({"type":"hotkey","keys":["F1"]})", {Uuid::new_v4()});
  const json f1 = json::parse(R"({"key":"F1","keys":["F1"]})");
  std::array<std::optional<std::optional<std::vector<TriggerMatch>>>, 2> results;
  std::mutex done;
  const auto start = [&](std::size_t k) {
    vortiq::rt::spawn(runtime.io(), [this, &results, &done, &f1, k]() -> vortiq::rt::Task<void> {
      auto r = co_await evaluate_triggers(list, "hotkey", f1, options);
      std::lock_guard lock(done);
      results[k] = std::move(r);
    });
  };
  const auto finished = [&](std::size_t k) {
    std::lock_guard lock(done);
    return results[k].has_value();
  };
  std::thread removal;
  {
    // Holding one trigger's state, the first evaluation waits for it with the list held.
    auto busy = gone.data->lock.write_blocking();
    start(0);
    rtt::wait_until([&] { return gone.data->lock.queue_length() > 0; },
                    "the evaluation to wait for the state");
    removal = std::thread([this, &gone] { tr::triggers_remove(list, gone.id); });
    rtt::wait_until([&] { return !list.try_read(); }, "the removal to wait for the list");
    start(1);
    EXPECT_FALSE(finished(0));
  }
  removal.join();
  rtt::wait_until([&] { return finished(0) && finished(1); }, "the evaluations");
  std::lock_guard lock(done);
  ASSERT_TRUE(*results[0]);
  EXPECT_EQ((*results[0])->size(), 2u);
  ASSERT_TRUE(*results[1]);
  ASSERT_EQ((*results[1])->size(), 1u);
  EXPECT_EQ((**results[1])[0].targets, kept.target);
}

TEST_F(Evaluate, AnEditedTriggerMovesBetweenTypesAndStartsWithAnEmptyState) {
  auto t = add(R"({"type":"hotkey","keys":["F1"]})");
  Trigger edited = t;
  edited.filter = std::make_shared<const json>(json::parse(R"({"type":"pix","amount":{}})"));
  edited.data = std::make_shared<vortiq::records::trigger::TriggerData>();
  tr::triggers_upsert(list, edited);
  EXPECT_FALSE(evaluate("hotkey", json::parse(R"({"key":"F1","keys":["F1"]})")));
  EXPECT_TRUE(evaluate("pix", json::parse(R"({"amount":1})")));
  EXPECT_EQ(list.contents().index.size(), 1u) << "no stale index entry";
}

// The candidates of a live sub-type are remembered between events: every edit of the list must show in
// the next event's candidates.
TEST_F(Evaluate, LiveCandidatesFollowEveryEditOfTheList) {
  const Uuid a_action = Uuid::new_v4(), b_action = Uuid::new_v4();
  auto a = add(R"({"type":"tiktok","sub_type":"gift"})", {a_action});
  const auto gift = json::parse(R"({"sub_type":"gift","payload":{"userId":"u","repeatEnd":true}})");
  const auto like = json::parse(R"({"sub_type":"like","payload":{"userId":"u","likeCount":1}})");
  const auto fired = [&](const json& event) {
    std::set<std::vector<Uuid>> out;
    if (auto matches = evaluate("tiktok", event)) out = targets_of(*matches);
    return out;
  };
  EXPECT_EQ(fired(gift), (std::set<std::vector<Uuid>>{{a_action}}));
  auto b = add(R"({"type":"tiktok","sub_type":"gift"})", {b_action});
  EXPECT_EQ(fired(gift), (std::set<std::vector<Uuid>>{{a_action}, {b_action}}));
  tr::triggers_remove(list, a.id);
  EXPECT_EQ(fired(gift), (std::set<std::vector<Uuid>>{{b_action}}));
  Trigger moved = b;
  moved.filter = std::make_shared<const json>(json::parse(R"({"type":"tiktok","sub_type":"like"})"));
  tr::triggers_upsert(list, moved);
  EXPECT_TRUE(fired(gift).empty());
  EXPECT_EQ(fired(like), (std::set<std::vector<Uuid>>{{b_action}}));
  // Edits that keep the trigger where it is indexed: its activity and its targets.
  moved.active = false;
  tr::triggers_upsert(list, moved);
  EXPECT_TRUE(fired(like).empty());
  moved.active = true;
  moved.target = {a_action, b_action};
  tr::triggers_upsert(list, moved);
  EXPECT_EQ(fired(like), (std::set<std::vector<Uuid>>{{a_action, b_action}}));

  // Only what some trigger is indexed under is remembered, whatever the events name.
  for (int i = 0; i < 100; ++i)
    fired(json{{"sub_type", "odd" + std::to_string(i)}, {"payload", {{"userId", "u"}}}});
  EXPECT_LE(list.contents().remembered_sets, 2u);
}

// The candidates that turn a user's events away are passed over and keep no entry of the user, whether
// the user is new to them or counted elsewhere already, through clears and replacements of the states and
// after an edit brings a new trigger in; the candidates that pass go on counting.
TEST_F(Evaluate, OnlyTheCandidatesThatCountKeepTheUsersEntryThroughClearsReplacementsAndEdits) {
  std::vector<Trigger> gifts;
  for (int id = 1; id <= 5; ++id)
    gifts.push_back(add(R"({"type":"tiktok","sub_type":"gift","gift":)" + std::to_string(id) + "}"));
  auto goal = add(R"({"type":"tiktok","sub_type":"gift","gift":9,"goal":true})");
  auto named = add(R"({"type":"tiktok","sub_type":"gift","users":["ana"]})");
  const auto gift = [](int id, std::string_view user) {
    return json{{"sub_type", "gift"},
                {"payload", {{"userId", user}, {"uniqueId", user}, {"giftId", id}, {"repeatEnd", true}}}};
  };
  // The data of each gift trigger, by gift id, and of the named one.
  const auto expect_data = [&](std::map<int, json> of_gift, const json& of_named, std::string_view when) {
    for (int id = 1; id <= static_cast<int>(gifts.size()); ++id) {
      const json expected = of_gift.count(id) ? of_gift[id] : json::object();
      EXPECT_EQ(json(gifts[id - 1].data->state), expected) << when << ": gift " << id;
    }
    EXPECT_EQ(json(named.data->state), of_named) << when << ": the named one";
    EXPECT_EQ(json(goal.data->state), json::object()) << when << ": the goal";
  };

  for (int round = 0; round < 3; ++round) ASSERT_TRUE(evaluate("tiktok", gift(1, "bia")));
  ASSERT_TRUE(evaluate("tiktok", gift(2, "ana")));
  ASSERT_TRUE(evaluate("tiktok", gift(2, "ana")));
  expect_data(
      {{1, json::parse(R"({"bia":{"activations":3}})")}, {2, json::parse(R"({"ana":{"activations":2}})")}},
      json::parse(R"({"ana":{"activations":2}})"), "seen");

  tr::triggers_clear_states(list);
  ASSERT_TRUE(evaluate("tiktok", gift(3, "bia")));
  expect_data({{3, json::parse(R"({"bia":{"activations":1}})")}}, json::object(),
              "after the states were cleared");

  gifts[3].data->state = json::parse(R"({"cris":{}})");
  ASSERT_TRUE(evaluate("tiktok", gift(3, "bia")));
  ASSERT_TRUE(evaluate("tiktok", gift(4, "cris")));
  expect_data(
      {{3, json::parse(R"({"bia":{"activations":2}})")}, {4, json::parse(R"({"cris":{"activations":1}})")}},
      json::object(), "after a state was replaced");

  gifts.push_back(add(R"({"type":"tiktok","sub_type":"gift","gift":6})"));
  ASSERT_TRUE(evaluate("tiktok", gift(1, "bia")));
  ASSERT_TRUE(evaluate("tiktok", gift(6, "ana")));
  expect_data({{1, json::parse(R"({"bia":{"activations":1}})")},
               {3, json::parse(R"({"bia":{"activations":2}})")},
               {4, json::parse(R"({"cris":{"activations":1}})")},
               {6, json::parse(R"({"ana":{"activations":1}})")}},
              json::parse(R"({"ana":{"activations":1}})"), "after a trigger was added");
}

// A known user's event is offered only to the candidates that may pass it, marked by gift id and by the
// users' bits. Over several rounds of candidates, and after a candidate whose state is busy is awaited and
// the rest are taken up behind it, each event must fire exactly the triggers that pass it.
TEST_F(Evaluate, AKnownUsersEventFiresExactlyThePassingCandidatesAcrossRoundsAndAWait) {
  constexpr int kGifts = 150, kFans = 120;
  std::vector<Trigger> by_gift, by_fan;
  std::map<Uuid, std::string> name_of;
  for (int g = 1; g <= kGifts; ++g) {
    by_gift.push_back(
        add(R"({"type":"tiktok","sub_type":"gift","gift":)" + std::to_string(g) + "}", {Uuid::new_v4()}));
    name_of[by_gift.back().target[0]] = "gift " + std::to_string(g);
  }
  for (int f = 0; f < kFans; ++f) {
    by_fan.push_back(add(R"({"type":"tiktok","sub_type":"gift","users":["fan)" + std::to_string(f) + R"("]})",
                         {Uuid::new_v4()}));
    name_of[by_fan.back().target[0]] = "fan" + std::to_string(f);
  }
  auto any = add(R"({"type":"tiktok","sub_type":"gift"})", {Uuid::new_v4()});
  name_of[any.target[0]] = "any";
  // A filter replaced by hand: its keys are read from the filter itself, never from the candidate's copies.
  Trigger by_hand = add(R"({"type":"tiktok","sub_type":"gift"})", {Uuid::new_v4()});
  by_hand.filter =
      std::make_shared<const json>(json::parse(R"({"type":"tiktok","sub_type":"gift","gift":7})"));
  tr::triggers_upsert(list, by_hand);
  name_of[by_hand.target[0]] = "by hand";
  const auto gift = [](json id, int fan) {
    const std::string user = "fan" + std::to_string(fan);
    return json{{"sub_type", "gift"},
                {"payload", {{"userId", user}, {"uniqueId", user}, {"giftId", id}, {"repeatEnd", true}}}};
  };
  const auto fired = [&](const json& event) {
    std::set<std::string> out;
    if (auto matches = evaluate("tiktok", event))
      for (const auto& m : *matches) out.insert(name_of.at(m.targets.at(0)));
    return out;
  };
  const auto expected = [](int id, int fan) {
    std::set<std::string> out{"gift " + std::to_string(id), "fan" + std::to_string(fan), "any"};
    if (id == 7) out.insert("by hand");
    return out;
  };
  for (int f = 0; f < kFans; ++f) ASSERT_EQ(fired(gift(1 + f, f)), expected(1 + f, f)) << "new fan" << f;
  ASSERT_EQ(list.contents().remembered_sets, 1u);
  const auto remembered = [&] {
    return list.try_read()->candidates_under_both({"type", "tiktok"}, {"sub_type", "gift"});
  };
  {
    std::size_t read_from_filter = 0;
    for (const auto& c : remembered()->candidates) read_from_filter += c.keys == nullptr;
    ASSERT_EQ(read_from_filter, 1u) << "the filter replaced by hand";
  }
  for (int f = 0; f < kFans; f += 7) {
    const int id = kGifts - f;
    EXPECT_EQ(fired(gift(id, f)), expected(id, f)) << "known fan" << f;
  }
  EXPECT_EQ(fired(gift(7, 60)), expected(7, 60)) << "known fan, the gift the filter by hand names";
  EXPECT_EQ(fired(gift(kGifts + 1, 3)), (std::set<std::string>{"fan3", "any"})) << "a gift no trigger names";
  // A gift id that is not a number applies no gift id filter: every gift trigger takes it, known user or not.
  std::set<std::string> every_gift{"any", "by hand"};
  for (int g = 1; g <= kGifts; ++g) every_gift.insert("gift " + std::to_string(g));
  every_gift.insert("fan4");
  EXPECT_EQ(fired(gift("rosa", 4)), every_gift) << "known fan, a gift id that is no number";

  // Where the candidates stand, to hold one whose fan's trigger comes long after it.
  std::vector<const vortiq::records::trigger::TriggerData*> order;
  ASSERT_EQ(list.contents().remembered_sets, 1u);
  for (const auto& c : remembered()->candidates) order.push_back(c.data);
  const auto at = [&](const Trigger& t) {
    return std::find(order.begin(), order.end(), t.data.get()) - order.begin();
  };
  int id = 0, fan = -1;
  for (int g = 1; g <= kGifts && fan < 0; ++g)
    for (int f = 0; f < kFans; ++f)
      if (at(by_fan[f]) > at(by_gift[g - 1]) + 70) {
        id = g;
        fan = f;
        break;
      }
  ASSERT_GE(fan, 0);
  std::set<std::string> while_held;
  {
    auto busy = by_gift[id - 1].data->lock.write_blocking();
    std::thread evaluation([&] { while_held = fired(gift(id, fan)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    busy.unlock();
    evaluation.join();
  }
  EXPECT_EQ(while_held, expected(id, fan));
}

// The notification goes out as text written straight from the event and the matches: it must be the text
// the emit of the notification's JSON value sends, byte for byte, for any event; what that emit refuses
// (a number that is not finite, a string that is no UTF-8) is not sent at all.
TEST(EventTriggeredText, IsTheTextOfTheNotificationValueAndRefusedWhereItsEmitRefuses) {
  using vortiq::triggers::evaluate::event_triggered_json;
  using vortiq::triggers::evaluate::event_triggered_text;
  const std::vector<TriggerMatch> matches{
      {3,
       {Uuid::new_v4(), Uuid::new_v4()},
       std::make_shared<const json>(json::parse(R"({"u \"1\"":{"activations":3,"amount":1e20,"x":-0.5}})"))},
      {1, {}, nullptr},
  };
  const char* const events[] = {
      R"({"sub_type":"gift","payload":{"userId":"u","n":-12,"big":18446744073709551615,"least":-9223372036854775808,
          "f":0.1,"g":1e20,"h":-0.0,"i":1e-5,"j":2.0,"k":5e-324,"l":1.7976931348623157e308,"m":123456789.125}})",
      R"({"s":"quote \" backslash \\ tab \t nl \n cr \r ff \f bs \b ctl \u0001 \u001f del \u007f é 😀 / \u2028"})",
      R"({"nested":[[],{},[1,[2,{"a":null,"b":true,"c":false}]]],"":"","é":"ü"})",
      R"([1,"two",3.5])",
      R"("text")",
      "null",
  };
  for (const char* text : events) {
    const json event = json::parse(text);
    auto written = event_triggered_text("tiktok", event, matches);
    ASSERT_TRUE(written) << text;
    EXPECT_EQ(*written, event_triggered_json("tiktok", event, matches).dump()) << text;
  }
  EXPECT_EQ(event_triggered_text("pix", json::object(), {}), R"({"actions":[],"payload":{},"type":"pix"})");

  const json refused[] = {
      json{{"payload", {{"amount", NAN}}}},
      json{{"payload", {{"amount", INFINITY}}}},
      json{{"payload", {{"name", "\xff"}}}},
      json{{"payload", {{"\xc3", 1}}}},
  };
  for (const auto& event : refused)
    EXPECT_FALSE(event_triggered_text("tiktok", event, matches)) << event.dump(-1, ' ', true);
  const std::vector<TriggerMatch> odd_state{{1, {}, std::make_shared<const json>(json{{"u", -INFINITY}})}};
  EXPECT_FALSE(event_triggered_text("tiktok", json::object(), odd_state));
}

}  // namespace
