// Every widget type's reaction to widget actions, and the set-up data it leaves for the pages, with a
// clock and an action starter of the test's own.
#include "rt/test_support.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace rw = vortiq::records::widget;
namespace types = vortiq::widgets::widgettypes;
using vortiq::json::Uuid;
using vortiq::widgets::Widget;
using Json = nlohmann::json;

// One call of the action starter, in the order received. Payload and item are held by value, so a
// test can compare them after the run is over.
struct Started {
  Uuid action;
  std::uint64_t count;
  Json payload;
  Json item;
};

// Runs real widget reactions against a clock and a starter held in the fixture. `apply` returns
// what the reaction gives the pages, or nothing when there is nothing to show, `setup` reads the
// state left in the widget, and `take_started` returns the actions it started.
class Reactions : public testing::Test {
 protected:
  Reactions() {
    // The clock reads `now` at each call, so a test moves time by changing the field, without
    // building `env` again.
    env.now_ms = [this] { return now; };
    env.start_action = [this](const Uuid& action, std::uint64_t count, const types::RunContext& run) {
      std::lock_guard lock(mutex);
      started.push_back({action, count, *run.payload, *run.item});
    };
  }

  // A null `setup` leaves the key out altogether, so the widget is read with its default set-up.
  static Widget widget(const std::string& type, Json setup = nullptr) {
    Json object{{"type", type}, {"name", "w"}};
    if (!setup.is_null()) object["setup"] = std::move(setup);
    auto read = rw::deserialize_widget_value(std::move(object));
    EXPECT_TRUE(read) << (read ? "" : read.error().text());
    return std::move(*read);
  }

  // Each call wraps payload and item in new shared objects, so two calls with equal contents are
  // two separate events. Use `run_of` with `apply_in` where several runs must share one event.
  std::optional<Json> apply(const Widget& w, Json event, Json payload = Json::object(),
                            Json item = Json::object()) {
    return apply_in(w, std::move(event), run_of(std::move(payload), std::move(item)));
  }
  // The same event object for several applications: the runs of one execution share it.
  static types::RunContext run_of(Json payload, Json item = Json::object()) {
    return {std::make_shared<const Json>(std::move(payload)), std::make_shared<const Json>(std::move(item))};
  }
  std::optional<Json> apply_in(const Widget& w, Json event, const types::RunContext& run) {
    return vortiq::rt::testing::run_task(vortiq::rt::io(),
                                         vortiq::widgets::widget_apply_action(std::move(event), w, run, env));
  }
  Json setup(const Widget& w) {
    return vortiq::rt::testing::run_task(vortiq::rt::io(), vortiq::widgets::widget_setup_data(w));
  }
  std::vector<Started> take_started() {
    std::lock_guard lock(mutex);
    // The list is emptied as it is returned, so the next call shows only what was started since.
    return std::exchange(started, {});
  }

  std::uint64_t now = 1'000'000;
  types::ReactionEnv env;
  std::mutex mutex;
  std::vector<Started> started;
};

TEST_F(Reactions, ImageAndTextGiveModeDurationAndText) {
  const auto image = widget("image");
  // Seconds go in and whole milliseconds come out: 2.5 gives 2500, and 0.0004 is 0.4 ms, which
  // drops to 0. Missing, negative and non-numeric durations fall back to 1000, while an explicit 0
  // stays 0. An explicit null mode is passed on as null; only a missing one becomes
  // "show_and_hide".
  const struct {
    Json event;
    Json mode;
    std::uint64_t duration;
  } cases[] = {
      {Json::object(), "show_and_hide", 1000},
      {{{"duration", 3}, {"executionMode", "fade"}}, "fade", 3000},
      // The dialogs store fractions of a second as typed.
      {{{"duration", 2.5}}, "show_and_hide", 2500},
      {{{"duration", 0.5}}, "show_and_hide", 500},
      {{{"duration", 1.5}}, "show_and_hide", 1500},
      {{{"duration", 0.0004}}, "show_and_hide", 0},
      {{{"duration", 3.0}}, "show_and_hide", 3000},
      {{{"duration", -0.5}}, "show_and_hide", 1000},
      {{{"duration", 1e300}}, "show_and_hide", std::numeric_limits<std::uint64_t>::max()},
      {{{"duration", "3"}}, "show_and_hide", 1000},
      {{{"duration", -1}}, "show_and_hide", 1000},
      {{{"duration", 0}}, "show_and_hide", 0},
      {{{"executionMode", nullptr}}, nullptr, 1000},
      {Json::array({1, 2}), "show_and_hide", 1000},
      // Seconds beyond what milliseconds can hold saturate instead of wrapping.
      {{{"duration", std::numeric_limits<std::uint64_t>::max() / 10}},
       "show_and_hide",
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    auto out = apply(image, c.event);
    ASSERT_TRUE(out) << c.event.dump();
    EXPECT_EQ(*out, (Json{{"executionMode", c.mode}, {"duration", c.duration}})) << c.event.dump();
  }

  const auto text = widget("text");
  // Unlike an image, a text widget gives nothing without a string under "text"; the number 5 is
  // not converted.
  EXPECT_FALSE(apply(text, Json::object()));
  EXPECT_FALSE(apply(text, {{"text", 5}}));
  // Both sources have a nickname and the event's wins over the item's. Only the item has a rank,
  // and its 3 replaces the whole placeholder, including the 1 after the comma.
  auto thanks = apply(text, {{"text", "Thanks ${nickname}! ${rank, 1}"}}, {{"nickname", "from event"}},
                      {{"nickname", "from item"}, {"rank", 3}});
  ASSERT_TRUE(thanks);
  EXPECT_EQ(*thanks,
            (Json{{"executionMode", "show_and_hide"}, {"duration", 1000}, {"text", "Thanks from event! 3"}}));
  EXPECT_EQ(setup(image), Json::object());
  EXPECT_EQ(setup(text), Json::object());
}

TEST_F(Reactions, VideoTableAndTable2) {
  const auto video = widget("video");
  // The event comes back unchanged, whatever its JSON type. For null, the optional must be filled
  // and hold a JSON null, which is not the same as an empty optional.
  for (const Json& event : {Json::array({1, 2}), Json(nullptr), Json{{"src", "a.mp4"}}}) {
    auto out = apply(video, event);
    ASSERT_TRUE(out) << "a null event is still a payload";
    EXPECT_EQ(*out, event);
  }
  // The table answers any event with an empty object, while table2 gives nothing at all.
  EXPECT_EQ(apply(widget("table"), {{"anything", 1}}), Json::object());
  EXPECT_FALSE(apply(widget("table2"), {{"operation", "set"}}));
  EXPECT_EQ(setup(video), Json::object());
  EXPECT_EQ(setup(widget("table")), Json::object());
}

TEST_F(Reactions, TimerAddsToTheDeadlineAheadAndSetsFromNow) {
  const auto timer = widget("timer");
  EXPECT_EQ(setup(timer), (Json{{"deadline", 0}}));
  // No deadline is ahead yet, so "add" counts from the clock: 1,000,000 + 60,000 ms.
  EXPECT_EQ(apply(timer, {{"operation", "add"}, {"duration", 60}}), (Json{{"deadline", 1'060'000}}));
  now += 10;
  // The deadline is still ahead, so the 60 s go on top of it: 1,060,000 + 60,000. The 10 ms that
  // passed play no part; the "set" that follows does count from the clock, 1,000,010 + 60,000.
  EXPECT_EQ(apply(timer, {{"operation", "add"}, {"duration", 60}}), (Json{{"deadline", 1'120'000}}));
  EXPECT_EQ(apply(timer, {{"operation", "set"}, {"duration", 60}}), (Json{{"deadline", 1'060'010}}));
  // An unknown operation leaves the deadline alone but still returns it. Names are case-sensitive,
  // so "Add" is unknown as well.
  EXPECT_EQ(apply(timer, {{"operation", "stop"}}), (Json{{"deadline", 1'060'010}}));
  EXPECT_EQ(apply(timer, {{"operation", "Add"}, {"duration", 5}}), (Json{{"deadline", 1'060'010}}));
  EXPECT_EQ(apply(timer, Json::object()), (Json{{"deadline", 1'001'010}})) << "no operation sets, 1 s";
  EXPECT_EQ(setup(timer), (Json{{"deadline", 1'001'010}}));
  EXPECT_EQ(apply(timer, {{"operation", "set"}, {"duration", 0.25}}), (Json{{"deadline", 1'000'260}}))
      << "a quarter second";

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The duration comes to just 615 ms less than the largest value once in milliseconds. Adding it
  // to the deadline ahead, 1,000,260, would overflow, so the result stops at the maximum.
  EXPECT_EQ(apply(timer, {{"operation", "add"}, {"duration", max / 1000}}), (Json{{"deadline", max}}));
  EXPECT_EQ(apply(timer, {{"operation", "add"}, {"duration", 1}}), (Json{{"deadline", max}})) << "saturates";
}

TEST_F(Reactions, GoalAddsSetsAndStartsItsTargetsPerStepCrossed) {
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  // One step of 200 with two targets. An event may name a goal through its own "target", which is
  // compared with the "selected" value "0" and is unrelated to the list of actions in the
  // settings.
  const auto goal = widget(
      "goal", {{"settings", {{"items", {{{"amount", 200.0}}}}, {"target", {a.to_string(), b.to_string()}}}},
               {"assets", Json::object()}});
  EXPECT_EQ(setup(goal), (Json{{"amount", 0.0}, {"selected", "0"}}));
  auto first = apply(goal, Json::object());
  ASSERT_TRUE(first);
  // The type is checked separately because nlohmann's comparison treats the integer 1 and the
  // float 1.0 as equal.
  EXPECT_TRUE((*first)["amount"].is_number_float());
  EXPECT_EQ(*first, (Json{{"amount", 1.0}, {"selected", "0"}}));
  EXPECT_FALSE(apply(goal, {{"target", "1"}})) << "another target is not this goal's";
  EXPECT_FALSE(apply(goal, {{"target", ""}}));
  // Points that are not a number count as missing, so the default of 1 is added: 1.0 becomes 2.0.
  EXPECT_EQ(apply(goal, {{"points", "5"}}), (Json{{"amount", 2.0}, {"selected", "0"}}))
      << "a string is not points";
  // An unknown operation changes nothing but still returns the current amount.
  EXPECT_EQ(apply(goal, {{"operation", "ADD"}, {"points", 50}}), (Json{{"amount", 2.0}, {"selected", "0"}}));
  EXPECT_TRUE(take_started().empty());

  // 190 + 20 crosses 200 once; "set" never starts anything.
  EXPECT_EQ(apply(goal, {{"operation", "set"}, {"points", 190}}),
            (Json{{"amount", 190.0}, {"selected", "0"}}));
  // The whole steps below 190 are 0 and below 210 are 1, so the difference is 1. Each target is
  // started by one call carrying that number, in the order of the settings, with the payload and
  // item of this run.
  apply(goal, {{"points", 20}}, {{"userId", "u"}}, {{"k", 1}});
  auto once = take_started();
  ASSERT_EQ(once.size(), 2u);
  EXPECT_EQ(once[0].action, a);
  EXPECT_EQ(once[1].action, b);
  EXPECT_EQ(once[0].count, 1u);
  EXPECT_EQ(once[0].payload, (Json{{"userId", "u"}}));
  EXPECT_EQ(once[0].item, (Json{{"k", 1}}));

  EXPECT_EQ(apply(goal, {{"operation", "set"}, {"points", 0}}), (Json{{"amount", 0.0}, {"selected", "0"}}));
  // Going from 0 to 400 crosses two steps, at 200 and at 400. That is one start per target with a
  // count of 2, not two starts; landing exactly on a step counts as crossing it.
  apply(goal, {{"points", 400}});
  auto twice = take_started();
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].count, 2u);

  // Going down crosses nothing upward, and a later climb back is counted from the lower value.
  EXPECT_EQ(apply(goal, {{"points", -250}}), (Json{{"amount", 150.0}, {"selected", "0"}}));
  EXPECT_TRUE(take_started().empty());
  // The default of 1 point holds for "set" too, so the amount becomes 1.0 and not 0.
  EXPECT_EQ(apply(goal, {{"operation", "set"}}), (Json{{"amount", 1.0}, {"selected", "0"}}))
      << "set without points";
  EXPECT_EQ(setup(goal), (Json{{"amount", 1.0}, {"selected", "0"}}));
}

TEST_F(Reactions, GoalWithoutAUsableStepStartsNothing) {
  const Uuid a = Uuid::new_v4();
  // An empty list, zero, a step below one and a negative step are all unusable. The points are
  // still added, but 1000 points start nothing, even with 0.5 as the step.
  for (const Json& items :
       {Json::array(), Json{{{"amount", 0.0}}}, Json{{{"amount", 0.5}}}, Json{{{"amount", -200.0}}}}) {
    const auto goal = widget(
        "goal", {{"settings", {{"items", items}, {"target", {a.to_string()}}}}, {"assets", Json::object()}});
    auto out = apply(goal, {{"points", 1000}});
    EXPECT_EQ(out, (Json{{"amount", 1000.0}, {"selected", "0"}})) << items.dump();
    EXPECT_TRUE(take_started().empty()) << items.dump();
  }
  // Converting NaN, a negative number of -1 or less, or a value beyond the range to an unsigned
  // integer is undefined in C++, so such input is mapped first: to 0 for the first two and to the
  // maximum for the last. In between, the fraction is dropped.
  EXPECT_EQ(types::goal::points_as_unsigned(std::nan("")), 0u);
  EXPECT_EQ(types::goal::points_as_unsigned(-3.5), 0u);
  EXPECT_EQ(types::goal::points_as_unsigned(2.9), 2u);
  EXPECT_EQ(types::goal::points_as_unsigned(1e30), std::numeric_limits<std::uint64_t>::max());
}

// A gift is worth `repeat` times `diamonds`, which is the figure the best gift widget compares.
Json gift(const std::string& user, std::uint64_t repeat, std::uint64_t diamonds,
          const std::string& picture = "g.png") {
  return {{"uniqueId", user},          {"repeatCount", repeat},      {"diamondCount", diamonds},
          {"giftPictureUrl", picture}, {"nickname", user + " nick"}, {"profilePictureUrl", user + ".png"}};
}

TEST_F(Reactions, BestGiftKeepsTheLargestAndAddsUpARunWithinFiveSeconds) {
  const auto best = widget("best_gift");
  const Json set{{"operation", "set"}};
  // The operation key is required here, whereas goal and timer fall back to a default when it is
  // missing.
  EXPECT_FALSE(apply(best, Json::object(), gift("u1", 5, 10))) << "no operation key: nothing";
  auto first = apply(best, set, gift("u1", 5, 10));
  ASSERT_TRUE(first);
  // 5 gifts of 10 diamonds make 50, while "amount" is the repeat count alone.
  EXPECT_EQ((*first)["diamond_count"], 50);
  EXPECT_EQ((*first)["amount"], 5);
  EXPECT_EQ((*first)["time_stamp"], now);
  EXPECT_EQ((*first)["nickname"], "u1 nick");

  now += 3000;
  // The same user gives again after 3 s, so 20 is added to the 50 held. "amount" is not added up:
  // it becomes the 2 of the latest gift.
  auto added = apply(best, set, gift("u1", 2, 10));
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["diamond_count"], 70);
  EXPECT_EQ((*added)["amount"], 2);

  now += 6000;
  // 6 s after the last accepted gift the run is over, and 2 × 10 has to beat the held 70 by
  // itself.
  EXPECT_FALSE(apply(best, set, gift("u1", 2, 10))) << "outside the window 20 is not above 70";
  EXPECT_FALSE(apply(best, set, gift("u2", 7, 10))) << "equal counts keep the held gift";
  auto larger = apply(best, {{"operation", 7}}, gift("u2", 1, 100));  // a non-text operation counts as "set"
  ASSERT_TRUE(larger);
  EXPECT_EQ((*larger)["unique_id"], "u2");
  EXPECT_EQ((*larger)["diamond_count"], 100);

  // A time stamp ahead of the clock is outside the window (the difference wraps round).
  now -= 1000;
  // The held gift is now stamped 1000 ms in the future. Were it inside the window, 50 would be
  // added to 100 and a result returned; alone, 50 does not beat 100.
  EXPECT_FALSE(apply(best, set, gift("u2", 1, 50)));

  // Both gifts would win on value, 10,000 and 200 against 100, so it is their fields that rule
  // them out. A repeat count must be an integer; even the whole number 2.0 is refused.
  Json no_picture = gift("u3", 100, 100);
  no_picture.erase("giftPictureUrl");
  Json float_repeat = gift("u3", 100, 100);
  float_repeat["repeatCount"] = 2.0;
  EXPECT_FALSE(apply(best, set, no_picture));
  EXPECT_FALSE(apply(best, set, float_repeat));
  EXPECT_EQ(setup(best)["unique_id"], "u2");

  const Json cleared{
      {"avatar_url", nullptr}, {"gift_url", nullptr}, {"unique_id", nullptr}, {"nickname", nullptr},
      {"time_stamp", 0},       {"diamond_count", 0},  {"amount", 0}};
  // Clearing needs no gift in the payload. It returns the emptied state, which the set-up data
  // then shows as well.
  EXPECT_EQ(apply(best, {{"operation", "clear"}}), cleared);
  EXPECT_EQ(setup(best), cleared);
  // The held count is 0, so 9 × 9 would win; the unknown operation alone stops it.
  EXPECT_FALSE(apply(best, {{"operation", "reset"}}, gift("u1", 9, 9)));

  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The largest count times 3 would wrap round to a wrong value, so the product is held at the
  // maximum.
  EXPECT_EQ((*apply(best, set, gift("big", max, 3)))["diamond_count"], max) << "the product saturates";
}

TEST_F(Reactions, BestGiftStartsItsTargetsOnlyFromAListOfIds) {
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  // A single bad id voids the whole list, so the valid one beside it is not started either. A lone
  // id outside a list starts nothing, and a null here stands for settings with no "target" key.
  const struct {
    Json target;
    std::vector<Uuid> expected;
  } cases[] = {
      {Json::array({a.to_string(), b.to_string()}), {a, b}},
      {Json::array({a.to_string(), "oops"}), {}},
      {Json(a.to_string()), {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    Json settings = Json::object();
    if (!c.target.is_null()) settings["target"] = c.target;
    // A new widget for each case starts from a count of 0, so a gift worth 1 is enough to win and
    // reach the targets.
    const auto best = widget("best_gift", {{"settings", settings}, {"assets", Json::object()}});
    ASSERT_TRUE(apply(best, {{"operation", "set"}}, gift("u", 1, 1), {{"item", true}}));
    auto started_now = take_started();
    std::vector<Uuid> ids;
    for (const auto& s : started_now) {
      ids.push_back(s.action);
      EXPECT_EQ(s.count, 1u);
      EXPECT_EQ(s.item, (Json{{"item", true}}));
    }
    EXPECT_EQ(ids, c.expected) << c.target.dump();
  }
}

// A trigger's count of 5 runs the action five times over one gift event: the gift counts once, while the
// same gift sent again as an event of its own still adds up within the window.
TEST_F(Reactions, BestGiftCountsOneGiftEventOnceHoweverManyRunsItStarts) {
  const Uuid target = Uuid::new_v4();
  const auto best =
      widget("best_gift", {{"settings", {{"target", {target.to_string()}}}}, {"assets", Json::object()}});
  const Json set{{"operation", "set"}};
  // All five runs share this one event object, and that is how a repeated run is told from a new
  // gift.
  const auto five_of_ten = run_of(gift("u1", 5, 10));
  auto first = apply_in(best, set, five_of_ten);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["diamond_count"], 50);
  // The runs are 100 ms apart, well within the window. If each counted, the total would climb by
  // 50 a run to 250 and the target would start five times.
  for (int run = 2; run <= 5; ++run) {
    now += 100;
    EXPECT_FALSE(apply_in(best, set, five_of_ten)) << "run " << run << " of the same gift";
  }
  EXPECT_EQ(setup(best)["diamond_count"], 50);
  EXPECT_EQ(setup(best)["amount"], 5);
  EXPECT_EQ(take_started().size(), 1u) << "the targets start once for the gift";

  // The contents are equal but the event object is new, so this is another gift and 50 + 50 makes
  // 100.
  auto again = apply(best, set, gift("u1", 5, 10));
  ASSERT_TRUE(again) << "a second gift event of the same run";
  EXPECT_EQ((*again)["diamond_count"], 100);
}

TEST_F(Reactions, GameOverlayTakesItsItemsFromTheEvent) {
  const auto overlay = widget("game_overlay");
  EXPECT_EQ(setup(overlay), (Json{{"items", Json::array()}}));
  EXPECT_FALSE(apply(overlay, {{"items", {1}}})) << "the action's own event is not read";
  // Items that are not an array are ignored and give nothing.
  EXPECT_FALSE(apply(overlay, Json::object(), {{"items", "x"}}));
  EXPECT_EQ(apply(overlay, Json::object(), {{"items", {1, {{"a", 2}}}}}), (Json{{"items", {1, {{"a", 2}}}}}));
  // A new list replaces the old one and is not merged with it: afterwards the set-up data holds
  // only this entry.
  EXPECT_EQ(apply(overlay, Json::object(), {{"items", Json::array({"only"})}}), (Json{{"items", {"only"}}}));
  EXPECT_EQ(setup(overlay), (Json{{"items", {"only"}}}));
}

// `repeat` is JSON and not an integer, so that tests can also pass a float or a string as the
// count.
Json giver(const std::string& user, Json repeat, bool picture = true) {
  Json g{{"userId", user},
         {"uniqueId", "@" + user},
         {"repeatCount", repeat},
         {"profilePictureUrl", user + ".png"}};
  if (picture) g["giftPictureUrl"] = "rose.png";
  return g;
}

// Reduces a view to user and points in the order shown, which leaves pictures and names out of the
// comparison.
std::vector<std::pair<std::string, std::uint64_t>> ranking(const Json& view) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& p : view["players"]) out.emplace_back(p["user_id"], p["points"]);
  return out;
}

TEST_F(Reactions, X1RanksGiversStablyAndShowsTheFirstTwo) {
  const auto x1 = widget("x1");
  const Json set{{"operation", "set"}};
  using Rank = std::vector<std::pair<std::string, std::uint64_t>>;
  auto a = apply(x1, set, giver("A", 3));
  ASSERT_TRUE(a);
  EXPECT_EQ(ranking(*a), (Rank{{"A", 3}}));
  EXPECT_EQ((*a)["giftUrl"], "rose.png");
  EXPECT_EQ((*a)["players"][0],
            (Json{{"user_id", "A"}, {"points", 3}, {"unique_id", "@A"}, {"avatar_url", "A.png"}}));
  // B's 5 passes A's 3. C's 4 then lands between them, and A, now third, drops out of the view but
  // stays in the ranking, as its next gift shows.
  apply(x1, set, giver("B", 5));
  EXPECT_EQ(ranking(*apply(x1, set, giver("C", 4))), (Rank{{"B", 5}, {"C", 4}}));
  // A reaches B's 5: B stood higher and stays first.
  EXPECT_EQ(ranking(*apply(x1, set, giver("A", 2))), (Rank{{"B", 5}, {"A", 5}}));
  // A newcomer equal to the leaders goes after them; 0 points from a new user lands last.
  apply(x1, set, giver("D", 5));
  // 0 points are valid input and still add the player; the missing gift picture does not stop the
  // event either.
  auto zero = apply(x1, set, giver("E", 0, false));
  ASSERT_TRUE(zero);
  EXPECT_TRUE((*zero)["giftUrl"].is_null()) << "an event without a gift picture clears it";
  {
    // The view stops at two players, so the full order is read from the widget's own state under
    // its read lock. The block ends before the next `apply`, which has to change that state and
    // could not while the guard is held.
    auto cell = std::get<rw::X1Widget>(x1).execution_data;
    auto guard = cell->lock.try_read();
    ASSERT_TRUE(guard);
    std::vector<std::string> order;
    for (const auto& p : cell->data.players) order.push_back(p.user_id);
    // B, A and D all have 5 and stand in the order in which they got there, ahead of C with 4 and
    // E with 0.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "D", "C", "E"}));
    // The index maps each user to a position in `players` and must follow every move in the
    // ranking. A stale entry would credit a gift to the wrong player.
    for (std::size_t i = 0; i < cell->data.players.size(); ++i)
      EXPECT_EQ(cell->data.index.at(cell->data.players[i].user_id), i);
  }
  // A known player keeps the picture it was first seen with.
  Json changed = giver("B", 1);
  changed["profilePictureUrl"] = "new.png";
  EXPECT_EQ((*apply(x1, set, changed))["players"][0]["avatar_url"], "B.png");

  Json no_avatar = giver("F", 1);
  no_avatar.erase("profilePictureUrl");
  // A missing picture of the giver stops the event, although a missing gift picture did not. The
  // count must be an integer, so 2.5 and the text "2" are refused too.
  EXPECT_FALSE(apply(x1, set, no_avatar));
  EXPECT_FALSE(apply(x1, set, giver("F", 2.5)));
  EXPECT_FALSE(apply(x1, set, giver("F", "2")));
  EXPECT_FALSE(apply(x1, Json::object(), giver("F", 2))) << "no operation";
  EXPECT_FALSE(apply(x1, {{"operation", "Set"}}, giver("F", 2)));
  EXPECT_TRUE(apply(x1, {{"operation", 1}}, giver("F", 1))) << "a non-text operation counts as set";

  // The answer to "clear" is an empty object, not the emptied view; the set-up data still has both
  // keys, with no players and a null picture.
  EXPECT_EQ(apply(x1, {{"operation", "clear"}}), Json::object());
  EXPECT_EQ(setup(x1), (Json{{"players", Json::array()}, {"giftUrl", nullptr}}));
}

// Two reactions on one widget (or its copy) wait for each other: no increment is lost.
TEST_F(Reactions, ConcurrentReactionsOnCopiesLoseNoPoints) {
  // With no steps in the settings no action is started, so the test is about the amount alone.
  const auto goal = widget("goal", {{"settings", {{"items", Json::array()}}}, {"assets", Json::object()}});
  // The clone must share its running state with the original: half of the reactions go to each,
  // yet the total is read from `goal`.
  const Widget copy = vortiq::widgets::widget_clone(goal);
  types::RunContext run{std::make_shared<const Json>(Json::object()),
                        std::make_shared<const Json>(Json::object())};
  constexpr int kReactions = 200;
  std::promise<void> all_done;
  std::atomic<int> left{kReactions};
  for (int i = 0; i < kReactions; ++i) {
    vortiq::rt::spawn([&, i]() -> vortiq::rt::Task<void> {
      co_await vortiq::widgets::widget_apply_action(Json::object(), i % 2 ? goal : copy, run, env);
      // The atomic countdown reaches 0 for just one task, whichever ends last, so the promise is
      // set once. A second `set_value` would throw.
      if (--left == 0) all_done.set_value();
    });
  }
  // The tasks use the locals of this test by reference, so it waits for the last one before going
  // on. The limit of 60 s turns a hang into a failure.
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // An empty event adds 1 point, so 200 reactions make exactly 200.0. An update that read the
  // amount before another had written it would leave the sum lower.
  EXPECT_EQ(setup(goal), (Json{{"amount", double(kReactions)}, {"selected", "0"}}));
}

}  // namespace
