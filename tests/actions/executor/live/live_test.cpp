// From a "tiktok::event" the live-site page emits to the steps the matched actions run, through the
// program's own listener, bus, trigger list, action store and executor.
#include "vortiq/actions/executor/live/live.hpp"

#include "actions/executor/support/trigger_program.hpp"
#include "rt/test_support.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using vortiq::json::Uuid;
namespace ex = vortiq::actions::executor;
namespace fake = vortiq::platform::framework::fake;
namespace rtt = vortiq::rt::testing;

// The program with the live site's page open beside the main window.
class Live : public ex::testing::TriggerProgram {
 protected:
  static void SetUpTestSuite() {
    start_program(fake::test_context({"plugin:event|emit", "plugin:event|listen"}, "https://live.example/*"));
    site = platform->open_window("service-browser");
    site->page().set_origin({false, "https://live.example/@someone/live"});
    ex::live::live_events_init();
    main->page().listen("event_triggered").get();
  }

  static void send(std::string_view batch) {
    ASSERT_TRUE(site->page().emit("tiktok::event", batch).get().ok);
  }
  static json next_triggered() {
    auto e = main->page().next_event_named("event_triggered");
    if (!e) {
      ADD_FAILURE() << "no event_triggered";
      return {};
    }
    return e->payload;
  }

  static inline std::shared_ptr<fake::FakeWindow> site;
};

TEST_F(Live, AGiftFromTheLiveSiteRunsTheTriggersActions) {
  const Uuid thanks = add_action("thanks");
  const Uuid deleted = Uuid::new_v4();
  add_trigger(R"({"type":"tiktok","sub_type":"gift","gift":5655,"amount":1})", {deleted, thanks});

  send(R"([{"sub_type":"gift","payload":{"userId":"u1","giftId":5655,"repeatEnd":true,"repeatCount":3}}])");
  const json triggered = next_triggered();
  EXPECT_EQ(triggered["type"], "tiktok");
  EXPECT_EQ(triggered["payload"]["sub_type"], "gift");
  ASSERT_EQ(triggered["actions"].size(), 1u);
  EXPECT_EQ(triggered["actions"][0][0], 3);
  EXPECT_EQ(triggered["actions"][0][1], json::array({deleted.to_string(), thanks.to_string()}));

  // Count 3 on a root without combo: three runs; the deleted target is passed over.
  auto runs = steps->take(3);
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) {
    EXPECT_EQ(run.text, "thanks");
    EXPECT_EQ(run.payload["giftId"], 5655);
    EXPECT_EQ(run.item, json::parse(R"({"u1":{"amount":3,"activations":3}})"));
  }
}

TEST_F(Live, OnlyObjectsOfAnArrayAreEvents) {
  add_trigger(R"({"type":"tiktok","sub_type":"follow"})", {add_action("follow")});
  send(R"({"sub_type":"follow","payload":{"userId":"x"}})");  // an object, not a batch
  send(R"([1,"follow",{"sub_type":"follow","payload":{"userId":"a"}},{"payload":{"userId":"b"}}])");
  send(R"([{"sub_type":"follow","payload":{"userId":"c"}}])");
  EXPECT_EQ(next_triggered()["payload"]["payload"]["userId"], "a");
  EXPECT_EQ(next_triggered()["payload"]["payload"]["userId"], "c");
  auto runs = steps->take(2);
  EXPECT_EQ(runs.size(), 2u);
}

// The live site's page cuts a comment inside an emoji and JSON.stringify writes the half pair as "\ud83d":
// the batch still arrives whole, the like after the comment with it.
TEST_F(Live, ACommentCutInsideAnEmojiLosesNeitherItsBatchNorTheLikeAfterIt) {
  add_trigger(R"({"type":"tiktok","sub_type":"like"})", {add_action("liked")});
  auto sent = site->page().emit(
      "tiktok::event", R"([{"sub_type":"comment","payload":{"userId":"a","comment":"linda \ud83d"}},)"
                       R"({"sub_type":"like","payload":{"userId":"b","likeCount":1,"repeatCount":1}}])");
  ASSERT_EQ(sent.wait_for(rtt::hang_limit), std::future_status::ready) << "the emit was never answered";
  EXPECT_TRUE(sent.get().ok);
  const json triggered = next_triggered();
  EXPECT_EQ(triggered["payload"]["sub_type"], "like");
  EXPECT_EQ(triggered["payload"]["payload"]["userId"], "b");
  EXPECT_EQ(steps->take(1).size(), 1u);
}

// The page's message may nest deeper than the live-event reader: a batch past the reader's limit is
// dropped, as its text would be, though the listener is handed it already parsed.
TEST_F(Live, ABatchNestedPastTheReadersLimitIsDroppedAndTheNextOneRuns) {
  add_trigger(R"({"type":"tiktok","sub_type":"follow"})", {add_action("follow")});
  const auto batch = [](const std::string& user, int nesting) {
    // The batch, its event and the payload are three levels; the rest is a member of nested arrays.
    std::string text = R"([{"sub_type":"follow","payload":{"userId":")" + user + R"(","deep":)";
    text += std::string(static_cast<std::size_t>(nesting - 3), '[') +
            std::string(static_cast<std::size_t>(nesting - 3), ']');
    return text + "}}]";
  };
  send(batch("too deep", 128));
  send(batch("at the limit", 127));
  EXPECT_EQ(next_triggered()["payload"]["payload"]["userId"], "at the limit");
  EXPECT_EQ(steps->take(1).size(), 1u);
}

TEST_F(Live, BatchesAreHandledInArrivalOrder) {
  add_trigger(R"({"type":"tiktok","sub_type":"comment"})", {});
  constexpr int kBatches = 40;
  for (int i = 0; i < kBatches; ++i) {
    send(json::array({{{"sub_type", "comment"}, {"payload", {{"userId", std::to_string(i)}}}},
                      {{"sub_type", "comment"}, {"payload", {{"userId", std::to_string(i) + "b"}}}}})
             .dump());
  }
  for (int i = 0; i < kBatches; ++i) {
    EXPECT_EQ(next_triggered()["payload"]["payload"]["userId"], std::to_string(i));
    EXPECT_EQ(next_triggered()["payload"]["payload"]["userId"], std::to_string(i) + "b");
  }
}

// The executions of one event start in the order of its targets, and those of a batch's events in the
// order of the batch, however many run at once.
TEST_F(Live, ExecutionsStartInTargetOrderEventByEvent) {
  const Uuid a = add_action("a");
  const Uuid b = add_action("b");
  const Uuid c = add_action("c");
  add_trigger(R"({"type":"tiktok","sub_type":"subscribe"})", {a, b, c, a});
  constexpr int kEvents = 30;
  json batch = json::array();
  for (int i = 0; i < kEvents; ++i)
    batch.push_back({{"sub_type", "subscribe"}, {"payload", {{"userId", std::to_string(i)}}}});
  send(batch.dump());
  auto runs = steps->take(4 * kEvents);
  ASSERT_EQ(runs.size(), 4u * kEvents);
  for (int i = 0; i < kEvents; ++i) {
    for (int k = 0; k < 4; ++k) {
      const auto& run = runs[static_cast<std::size_t>(4 * i + k)];
      EXPECT_EQ(run.text, std::string(1, "abca"[k])) << "event " << i << ", target " << k;
      EXPECT_EQ(run.payload["userId"], std::to_string(i)) << "event " << i << ", target " << k;
    }
  }
  for (int i = 0; i < kEvents; ++i) (void)next_triggered();
}

// An execution runs the stored tree as it was when it started: an edit or a removal of the action while it
// runs changes the next executions only.
TEST_F(Live, AnEditDuringARunLeavesTheRunOnItsVersion) {
  namespace ra = vortiq::records::action;
  const auto version = [](std::string text) {
    return ra::Instruction{
        ra::Container{{ra::Instruction{ra::CommandAction{"started"}, {}}, ra::Instruction{ra::Delay{0.2}, {}},
                       ra::Instruction{ra::CommandAction{std::move(text)}, {}}},
                      ra::Sequence{}},
        {}};
  };
  auto action = vortiq::actions::action::action_new(version("first"));
  const Uuid id = action.id;
  ra::actions_upsert(store, action);
  add_trigger(R"({"type":"tiktok","sub_type":"share"})", {id});

  send(R"([{"sub_type":"share","payload":{"userId":"s1"}}])");
  ASSERT_EQ(steps->take(1).at(0).text, "started");
  action.instruction = version("second");
  ra::actions_upsert(store, action);  // while the first run waits in its delay
  auto runs = steps->take(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "first");

  send(R"([{"sub_type":"share","payload":{"userId":"s2"}}])");
  ASSERT_EQ(steps->take(1).at(0).text, "started");
  ra::actions_remove(store, id);  // while it runs
  runs = steps->take(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "second");
  (void)next_triggered();
  (void)next_triggered();
}

TEST_F(Live, DonationsStartWithTheDonationAndHotkeysWithAnEmptyEvent) {
  const Uuid pix = add_action("pix");
  const Uuid key = add_action("key");
  add_trigger(R"({"type":"pix","amount":{"min":5}})", {pix});
  add_trigger(R"({"type":"hotkey","keys":["F9"]})", {key});
  const json donation = json::parse(R"({"amount":7.5,"currency":"BRL","username":"ana","message":"oi"})");
  rtt::run_task(vortiq::rt::io(), ex::live::donation_triggers_task(donation));
  auto runs = steps->take(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "pix");
  EXPECT_EQ(runs[0].payload, donation);
  EXPECT_EQ(next_triggered()["type"], "pix");

  rtt::run_task(vortiq::rt::io(), ex::live::hotkey_triggers_task(
                                      json::parse(R"({"key":"F9","keys":["F9"],"is_repeating":false})")));
  runs = steps->take(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "key");
  EXPECT_EQ(runs[0].payload, json::object());
  EXPECT_EQ(next_triggered()["type"], "hotkey");
}

}  // namespace
