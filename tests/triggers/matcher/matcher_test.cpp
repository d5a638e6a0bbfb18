/*
 * Feeds JSON events to single triggers and checks whether each one matches, with what count, and
 * what state is left in the trigger's data. Most tests go through `offer`, which runs the matching
 * coroutine to its end before returning, so a run of offers to one trigger builds up its state in
 * a known order. Time is the fixture's `now`, which stands still until a test moves it. Tables
 * make a fresh trigger for each row, so no count or cool-down leaks into the next. The concurrent
 * test and the one that holds the lock call the matcher directly, because they need overlapping
 * work or an immediate answer.
 */
#include "vortiq/triggers/matcher/matcher.hpp"

#include "vortiq/json/read.hpp"

#include "rt/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vortiq::records::trigger::Trigger;
using vortiq::records::trigger::trigger_new;
using vortiq::triggers::matcher::trigger_match_event;
using vortiq::triggers::matcher::TriggerMatch;
namespace rtt = vortiq::rt::testing;

// A trigger from filter text (so numbers read as the front end's do) and a hand-driven wall clock.
class Matcher : public testing::Test {
 protected:
  static Trigger make(std::string_view filter) { return trigger_new(json::parse(filter)); }
  static json live(std::string_view sub_type, std::string_view payload) {
    return json{{"sub_type", sub_type}, {"payload", json::parse(payload)}};
  }
  std::optional<TriggerMatch> offer(const Trigger& t, std::string_view type, const json& event) {
    return rtt::run_task(runtime.io(), trigger_match_event(t, type, event, clock));
  }
  // Offers each payload in turn; the counts of the matches, 0 for no match.
  std::vector<std::uint64_t> counts(const Trigger& t, std::string_view sub_type,
                                    std::vector<std::string> payloads) {
    // The trigger is the same for the whole list, so the results depend on the order of the
    // payloads: each is judged on the amounts, activations and instants the earlier ones wrote.
    std::vector<std::uint64_t> out;
    for (const auto& p : payloads) {
      auto m = offer(t, "tiktok", live(sub_type, p));
      out.push_back(m ? m->count : 0);
    }
    return out;
  }
  // Hands back a snapshot by value, so a saved result can be compared with a later one. It takes
  // no lock, so call it when no event is still being matched; the concurrent test waits for its
  // tasks first.
  static json state(const Trigger& t) { return t.data->state; }

  vortiq::rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::chrono::nanoseconds now = std::chrono::seconds(1'700'000'000);
  // Reads `now` at the moment of the call, not when the fixture is built, so a test that adds to
  // `now` changes what the next offer sees without making a new trigger.
  vortiq::triggers::matcher::WallClock clock = [this] { return now; };
};

// A live event needs a text user id and a text sub-type: a `userId` of 7 or a `sub_type` of 3 is
// turned down, as is an unknown event type. The state must still equal an empty object, so a
// refused event may not leave even an empty entry for its user.
TEST_F(Matcher, InactiveOrUserlessEventsNeverMatchAndLeaveNoEntry) {
  auto t = make("{}");
  t.active = false;
  EXPECT_FALSE(offer(t, "tiktok", live("like", R"({"userId":"u1","likeCount":1})")));
  EXPECT_FALSE(offer(t, "hotkey", json::parse(R"({"key":"F1","keys":["F1"]})")));
  EXPECT_EQ(state(t), json::object());

  auto active = make("{}");
  EXPECT_FALSE(offer(active, "tiktok", live("like", R"({"userId":7})")));
  EXPECT_FALSE(offer(active, "tiktok", json{{"sub_type", 3}, {"payload", {{"userId", "u"}}}}));
  EXPECT_FALSE(offer(active, "other", live("like", R"({"userId":"u"})")));
  EXPECT_EQ(state(active), json::object());
}

// A gift is held back as an unfinished streak just when `giftType` is 1 and `repeatEnd` is the
// boolean false. Type 2 with false fires, and so does type 1 with the text "no", because a value
// of the wrong kind does not count as false.
TEST_F(Matcher, EmptyFilterFiresOnEveryLiveEventButUnfinishedStreaks) {
  auto t = make("{}");
  EXPECT_EQ(counts(t, "comment", {R"({"userId":"a"})", R"({"userId":"a"})", R"({"userId":"b"})"}),
            (std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(state(t)["a"]["activations"], 2);
  EXPECT_EQ(state(t)["b"]["activations"], 1);
  EXPECT_EQ(counts(t, "gift",
                   {R"({"userId":"a","repeatEnd":false,"giftType":1})",
                    R"({"userId":"a","repeatEnd":false,"giftType":2})",
                    R"({"userId":"a","repeatEnd":"no","giftType":1})"}),
            (std::vector<std::uint64_t>{0, 1, 1}));
  // An empty filter is open to live events but not to the other kinds: a hotkey trigger needs
  // `keys` and a donation trigger needs `amount` before it can match at all.
  EXPECT_FALSE(offer(t, "hotkey", json::parse(R"({"key":"F1","keys":["F1"],"is_repeating":false})")));
  EXPECT_FALSE(offer(t, "pix", json::parse(R"({"amount":10})")));
}

// The gift test and the streak test are separate. Gift 5656 fails against 5655 although its streak
// has ended, and the right gift fails while its streak is still running.
TEST_F(Matcher, GiftFilterAndStreaks) {
  const struct {
    const char* payload;
    bool fires;
  } cases[] = {
      {R"({"userId":"u","giftId":5656,"repeatEnd":true})", false},
      {R"({"userId":"u","giftId":5655,"giftType":1,"repeatEnd":false})", false},
      {R"({"userId":"u","giftId":5655,"giftType":1,"repeatEnd":true})", true},
      {R"({"userId":"u","giftId":"5656"})", true},  // not a number: no gift test
  };
  for (const auto& c : cases) {
    auto t = make(R"({"type":"tiktok","sub_type":"gift","gift":5655})");
    EXPECT_EQ(offer(t, "tiktok", live("gift", c.payload)).has_value(), c.fires) << c.payload;
  }
}

// The filter's live keys are found once when a trigger is made or read; a filter put in place afterwards
// is the one tested, not the keys of the one it replaced.
TEST_F(Matcher, TheFilterTestedIsTheTriggersOwnEvenWhenReplacedAfterwards) {
  const std::string gift_5655 = R"({"userId":"u","giftId":5655,"repeatEnd":true})";
  // Goes through the reading path, while `make` goes through `trigger_new`. Both must prepare the
  // filter in the same way, or a stored trigger would behave differently from a new one.
  auto read = vortiq::json::from_text(
      R"({"filter":{"gift":5655},"active":true,"id":"00000000-0000-4000-8000-000000000001"})",
      vortiq::records::trigger::deserialize_trigger);
  ASSERT_TRUE(read);
  EXPECT_TRUE(offer(*read, "tiktok", live("gift", gift_5655)));
  auto made = make(R"({"gift":5655})");
  EXPECT_TRUE(offer(made, "tiktok", live("gift", gift_5655)));
  // Swaps the filter pointer directly, with no call that could refresh anything prepared from the
  // old filter. If the matcher still used the old gift, 5655 would go on firing here.
  made.filter = std::make_shared<const json>(json::parse(R"({"gift":5656})"));
  EXPECT_FALSE(offer(made, "tiktok", live("gift", gift_5655)));
  // The gift is right again, but this filter has a key the first one lacked. The event carries no
  // `uniqueId`, so the users test must be noticed and must fail.
  made.filter = std::make_shared<const json>(json::parse(R"({"gift":5655,"users":["someone"]})"));
  EXPECT_FALSE(offer(made, "tiktok", live("gift", gift_5655)));
  // A filter built in the program holds its numbers signed: the same gift id all the same.
  auto built = trigger_new(json{{"gift", 5655}});
  // Guards the premise of the next check: the parser stores 5655 as unsigned, while a C++ int is
  // stored as signed. Comparing gift ids by stored kind instead of by value would miss this match.
  ASSERT_TRUE(built.filter->at("gift").is_number_integer() && !built.filter->at("gift").is_number_unsigned());
  EXPECT_TRUE(offer(built, "tiktok", live("gift", gift_5655)));
  EXPECT_FALSE(offer(trigger_new(json{{"gift", 5656}}), "tiktok", live("gift", gift_5655)));
}

// With a gift named, the amount grows by `repeatCount`: 10 gifts against a threshold of 1 give a
// count of 10. With no gift named it grows by `repeatCount` times `diamondCount`: 3 x 30 = 90
// stays below 100, then 1 x 20 makes 110 and crosses once. The last payload has no diamond value,
// so it adds nothing and the total stays at 110.
TEST_F(Matcher, GiftAmountCountsGiftsForOneGiftAndDiamondsForAny) {
  auto one_gift = make(R"({"gift":5655,"amount":1})");
  auto m = offer(one_gift, "tiktok",
                 live("gift", R"({"userId":"u","giftId":5655,"repeatEnd":true,"repeatCount":10})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count, 10u);

  auto any_gift = make(R"({"amount":100})");
  EXPECT_EQ(
      counts(any_gift, "gift",
             {R"({"userId":"u","repeatCount":3,"diamondCount":30})",
              R"({"userId":"u","repeatCount":1,"diamondCount":20})", R"({"userId":"u","repeatCount":1})"}),
      (std::vector<std::uint64_t>{0, 1, 0}));
  EXPECT_EQ(state(any_gift)["u"]["amount"], 110);
}

// The count is the number of multiples of the threshold newly passed, not the size of the event.
// Likes run to 150, 250, 280 and 430; divided by 200 and rounded down that is 0, 1, 1 and 2, so
// the steps are 0, 1, 0 and 1. The remainder is kept between events, and one event of 600 passes
// three thresholds at once.
TEST_F(Matcher, IntegerAmountRuleCountsThresholds) {
  auto t = make(R"({"amount":200})");
  EXPECT_EQ(counts(t, "like",
                   {R"({"userId":"u","likeCount":150})", R"({"userId":"u","likeCount":100})",
                    R"({"userId":"u","likeCount":30})", R"({"userId":"u","likeCount":150})"}),
            (std::vector<std::uint64_t>{0, 1, 0, 1}));
  EXPECT_EQ(state(t)["u"], json::parse(R"({"amount":430,"activations":2})"));

  auto fresh = make(R"({"amount":200})");
  EXPECT_EQ(counts(fresh, "like", {R"({"userId":"u","likeCount":600})"}), (std::vector<std::uint64_t>{3}));
}

// A threshold of zero has no multiples to count, so the rule must refuse before dividing. It also
// refuses before storing the likes, for a single user and for a goal alike, which is why both
// states stay empty.
TEST_F(Matcher, AmountZeroNeverFiresAndWritesNothing) {
  auto t = make(R"({"amount":0})");
  EXPECT_EQ(counts(t, "like", {R"({"userId":"u","likeCount":5})", R"({"userId":"u","likeCount":5})"}),
            (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(state(t), json::object()) << "an entry holding nothing is not kept";

  auto goal = make(R"({"goal":true,"amount":0})");
  EXPECT_EQ(counts(goal, "like",
                   {R"({"userId":"u","totalLikeCount":50})", R"({"userId":"u","totalLikeCount":60})"}),
            (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(state(goal), json::object());
}

// The product of 18446744073709551615 and 2 does not fit in 64 bits and is held at the largest
// value, which with a threshold of 1 is also the count. The second event leaves the total at that
// ceiling, so no new multiple is passed. Wrapping would give a smaller total and a meaningless
// difference.
TEST_F(Matcher, AmountHugeSumsSaturateInsteadOfWrapping) {
  auto t = make(R"({"amount":1})");
  const std::string big = R"({"userId":"u","repeatCount":18446744073709551615,"diamondCount":2})";
  EXPECT_EQ(counts(t, "gift", {big}), (std::vector<std::uint64_t>{18446744073709551615u}));
  EXPECT_EQ(counts(t, "gift", {big}), (std::vector<std::uint64_t>{0})) << "saturated: no further threshold";
}

// Null asks just that the event carry an amount. A range on a live event needs both bounds, so
// `min` alone refuses 7 likes, and both ends are inclusive: 5 and 10 pass, 11 does not. A share
// counts as 1. A fraction or a text refuses the event instead of being ignored.
TEST_F(Matcher, AmountKindsNullAndRange) {
  const struct {
    const char* filter;
    const char* sub_type;
    const char* payload;
    bool fires;
  } cases[] = {
      {R"({"amount":null})", "like", R"({"userId":"u","likeCount":3})", true},
      {R"({"amount":null})", "like", R"({"userId":"u"})", false},
      {R"({"amount":{"min":5}})", "like", R"({"userId":"u","likeCount":7})", false},
      {R"({"amount":{"min":5,"max":10}})", "like", R"({"userId":"u","likeCount":5})", true},
      {R"({"amount":{"min":5,"max":10}})", "like", R"({"userId":"u","likeCount":10})", true},
      {R"({"amount":{"min":5,"max":10}})", "like", R"({"userId":"u","likeCount":11})", false},
      {R"({"amount":{"min":1,"max":1}})", "share", R"({"userId":"u"})", true},
      {R"({"amount":2.5})", "share", R"({"userId":"u"})", false},
      {R"({"amount":"2"})", "share", R"({"userId":"u"})", false},
  };
  for (const auto& c : cases) {
    auto t = make(c.filter);
    auto m = offer(t, "tiktok", live(c.sub_type, c.payload));
    EXPECT_EQ(m.has_value(), c.fires) << c.filter << " " << c.payload;
    if (m) {
      EXPECT_EQ(m->count, 1u);
    }
    // Works whether or not the user has an entry: `state` returns a temporary, indexing it with a
    // missing key gives null, and `contains` on null is false. The trigger's own state is not
    // touched by this lookup.
    EXPECT_FALSE(state(t)["u"].contains("amount")) << "only the integer rule writes the amount";
  }
}

// A goal follows the live's running total, which may be well past several thresholds when the
// first event arrives. That event only sets the base: 4500 is 4 thresholds, stored without firing.
// 4999 is still 4, 5000 makes 5 and fires once, and 7200 makes 7 and fires twice. The stored
// activations therefore equal the thresholds passed in all, 7, and not the 3 that fired.
TEST_F(Matcher, LikeGoalSeedsOnTheFirstLikeThenCountsThresholds) {
  auto t = make(R"({"goal":true,"amount":1000})");
  EXPECT_EQ(counts(t, "like",
                   {R"({"userId":"a","totalLikeCount":4500})", R"({"userId":"b","totalLikeCount":4999})",
                    R"({"userId":"a","totalLikeCount":5000})", R"({"userId":"c","totalLikeCount":7200})"}),
            (std::vector<std::uint64_t>{0, 0, 1, 2}));
  EXPECT_EQ(state(t)["amount"], 7200);
  EXPECT_EQ(state(t)["activations"], 7);
  EXPECT_FALSE(state(t).contains("a")) << "a goal keeps no per-user entries";
}

// Names must be equal, including case, and a comment must contain the text, also case-sensitive.
// An empty users list lets nobody in, whereas a `users` or `comment` value of the wrong kind is
// ignored and lets the event through. An empty comment text is found in any comment, but the event
// must still have one.
TEST_F(Matcher, UsersAndComment) {
  const struct {
    const char* filter;
    const char* payload;
    bool fires;
  } cases[] = {
      {R"({"users":["alice"]})", R"({"userId":"1","uniqueId":"alice"})", true},
      {R"({"users":["alice"]})", R"({"userId":"1","uniqueId":"Alice"})", false},
      {R"({"users":["alice"]})", R"({"userId":"1"})", false},
      {R"({"users":[]})", R"({"userId":"1","uniqueId":"alice"})", false},
      {R"({"users":[3,"alice"]})", R"({"userId":"1","uniqueId":"alice"})", true},
      {R"({"users":["bob","carol","dave","alice"]})", R"({"userId":"1","uniqueId":"alice"})", true},
      {R"({"users":["bob","carol","dave","alice"]})", R"({"userId":"1","uniqueId":"erin"})", false},
      {R"({"users":"alice"})", R"({"userId":"1"})", true},
      {R"({"comment":"hello"})", R"({"userId":"1","comment":"oh hello there"})", true},
      {R"({"comment":"hello"})", R"({"userId":"1","comment":"Hello"})", false},
      {R"({"comment":""})", R"({"userId":"1","comment":"any"})", true},
      {R"({"comment":""})", R"({"userId":"1"})", false},
      {R"({"comment":5})", R"({"userId":"1"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offer(make(c.filter), "tiktok", live("comment", c.payload)).has_value(), c.fires)
        << c.filter << " " << c.payload;
  }
}

// One fitting role is enough, and entries that are not text are passed over; an empty list fits
// nobody. The `follower` role passes without any role field in the event. The rank role takes a
// positive number or true, and refuses 0, -2, null and the text "1". For the activation limit,
// numbers that allow no whole activation, and the fraction 2.5, refuse, while a text is ignored.
TEST_F(Matcher, RolesAndActivationLimits) {
  const struct {
    const char* filter;
    const char* payload;
    bool fires;
  } cases[] = {
      {R"({"role":[]})", R"({"userId":"1","isModerator":true})", false},
      {R"({"role":["moderator"]})", R"({"userId":"1","isModerator":true})", true},
      {R"({"role":["moderator"]})", R"({"userId":"1","isModerator":false})", false},
      {R"({"role":["follower"]})", R"({"userId":"1"})", true},
      {R"({"role":["top_gifter_rank"]})", R"({"userId":"1","topGifterRank":1})", true},
      {R"({"role":["top_gifter_rank"]})", R"({"userId":"1","topGifterRank":3})", true},
      {R"({"role":["top_gifter_rank"]})", R"({"userId":"1","topGifterRank":0})", false},
      {R"({"role":["top_gifter_rank"]})", R"({"userId":"1","topGifterRank":null})", false},
      {R"({"role":["top_gifter_rank"]})", R"({"userId":"1","topGifterRank":"1"})", false},
      {R"({"role":["top_gifter_rank"]})", R"({"userId":"1","topGifterRank":-2})", false},
      {R"({"role":["top_gifter_rank"]})", R"({"userId":"1","topGifterRank":true})", true},
      {R"({"role":[1,"follow"]})", R"({"userId":"1","followRole":2})", true},
      {R"({"role":["follow","subscriber"]})", R"({"userId":"1","followRole":0,"isSubscriber":true})", true},
      {R"({"role":["new_gifter"]})", R"({"userId":"1"})", false},
      {R"({"max_activation":0})", R"({"userId":"1"})", false},
      {R"({"max_activation":-1})", R"({"userId":"1"})", false},
      {R"({"max_activation":2.5})", R"({"userId":"1"})", false},
      {R"({"max_activation":"3"})", R"({"userId":"1"})", true},
      {R"({"max_activation":1})", R"({"userId":"1"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offer(make(c.filter), "tiktok", live("join", c.payload)).has_value(), c.fires)
        << c.filter << " " << c.payload;
  }
  // The limit is counted per user: the third join of user 1 is refused, yet user 2 still has both
  // activations left.
  auto limited = make(R"({"max_activation":2})");
  EXPECT_EQ(counts(limited, "join",
                   {R"({"userId":"1"})", R"({"userId":"1"})", R"({"userId":"1"})", R"({"userId":"2"})"}),
            (std::vector<std::uint64_t>{1, 1, 0, 1}));
}

// The wait must be exceeded, not just reached: at exactly 10 s user a is refused, and 1 ns later
// accepted. That also shows that a refusal by the cool-down does not restart it, since otherwise
// the wait would have begun again at the 10 s mark. User b has an instant of its own.
TEST_F(Matcher, CooldownPerUserWithActivationLimit) {
  auto t = make(R"({"cooldown":10})");
  const std::string a = R"({"userId":"a"})";
  EXPECT_EQ(counts(t, "join", {a}), (std::vector<std::uint64_t>{1}));
  now += 10s;
  EXPECT_EQ(counts(t, "join", {a, R"({"userId":"b"})"}), (std::vector<std::uint64_t>{0, 1}));
  now += 1ns;
  EXPECT_EQ(counts(t, "join", {a}), (std::vector<std::uint64_t>{1}));

  auto half = make(R"({"cooldown":0.5})");
  EXPECT_EQ(counts(half, "join", {a}), (std::vector<std::uint64_t>{1}));
  now += 400ms;
  EXPECT_EQ(counts(half, "join", {a}), (std::vector<std::uint64_t>{0}));
  now += 101ms;
  EXPECT_EQ(counts(half, "join", {a}), (std::vector<std::uint64_t>{1}));

  auto limited = make(R"({"cooldown":10,"max_activation":1})");
  EXPECT_EQ(counts(limited, "join", {a}), (std::vector<std::uint64_t>{1}));
  // Saved before the clock moves, to show the order of the steps. The cool-down is tested and its
  // instant rewritten first, and the activation limit refuses afterwards, so a refused event still
  // starts a new wait.
  const auto first = state(limited)["a"]["cooldown_instant"];
  now += 11s;
  EXPECT_EQ(counts(limited, "join", {a}), (std::vector<std::uint64_t>{0}));
  EXPECT_NE(state(limited)["a"]["cooldown_instant"], first)
      << "the cool-down restarted before the limit failed";
}

TEST_F(Matcher, CooldownOddValuesAndAClockSetBackSaturate) {
  const std::string a = R"({"userId":"a"})";
  // A negative cool-down holds nothing back: two events at the same instant both fire.
  auto negative = make(R"({"cooldown":-5})");
  EXPECT_EQ(counts(negative, "join", {a, a}), (std::vector<std::uint64_t>{1, 1}));

  // 1e300 seconds cannot be held in a nanosecond count, so it must be capped at a very long wait
  // and not overflow into a short one. A hundred years later it still refuses. That jump keeps
  // `now` itself in range: about 1.7e18 + 3.2e18 nanoseconds, below the 64-bit limit of 9.2e18.
  auto huge = make(R"({"cooldown":1e300})");
  EXPECT_EQ(counts(huge, "join", {a}), (std::vector<std::uint64_t>{1}));
  now += std::chrono::hours(24 * 365 * 100);
  EXPECT_EQ(counts(huge, "join", {a}), (std::vector<std::uint64_t>{0}));

  // Built in the program because JSON text has no way to write infinity or NaN.
  auto infinite = trigger_new(json{{"cooldown", INFINITY}});
  EXPECT_EQ(counts(infinite, "join", {a, a}), (std::vector<std::uint64_t>{1, 0}));
  auto nan = trigger_new(json{{"cooldown", NAN}});
  EXPECT_EQ(counts(nan, "join", {a}), (std::vector<std::uint64_t>{1}));

  auto set_back = make(R"({"cooldown":1})");
  EXPECT_EQ(counts(set_back, "join", {a}), (std::vector<std::uint64_t>{1}));
  // The stored instant now lies an hour in the future. The elapsed time must come out as zero,
  // which is within the 1 s wait; an unsigned difference would wrap to a huge value and fire.
  now -= std::chrono::hours(1);
  EXPECT_EQ(counts(set_back, "join", {a}), (std::vector<std::uint64_t>{0}))
      << "no time has passed, as far as it can tell";

  auto stored = make(R"({"cooldown":1})");
  // Puts an instant straight into the state, as if read from storage. Its seconds do not fit in
  // nanoseconds, so it must be taken as far in the future, with no time elapsed since.
  stored.data->state = json::parse(R"({"a":{"cooldown_instant":{"secs":18446744073709551615,"nanos":0}}})");
  EXPECT_EQ(counts(stored, "join", {a}), (std::vector<std::uint64_t>{0}));
  // A nanosecond part must be below 1000000000, so this instant is rejected whole. The trigger
  // then acts as if it had never fired for this user.
  stored.data->state = json::parse(R"({"a":{"cooldown_instant":{"secs":1,"nanos":1000000000}}})");
  EXPECT_EQ(counts(stored, "join", {a}), (std::vector<std::uint64_t>{1}))
      << "an unreadable instant counts as none";
}

// The pressed key must be one of the filter's, and all of the filter's keys must be held, in
// whatever order. So KeyB pressed while KeyA is held does not fire a KeyA trigger. A repeat is
// refused unless `repeat_stroke` is set, and an event without `is_repeating` counts as a first
// press. Keys listed twice do no harm.
TEST_F(Matcher, HotkeyCombinations) {
  const struct {
    const char* filter;
    const char* event;
    bool fires;
  } cases[] = {
      {R"({"keys":["ControlLeft","KeyA"]})",
       R"({"key":"KeyA","keys":["ControlLeft","KeyA"],"is_repeating":false})", true},
      {R"({"keys":["ControlLeft","KeyA"]})",
       R"({"key":"ControlLeft","keys":["KeyA","ControlLeft"],"is_repeating":false})", true},
      {R"({"keys":["ControlLeft","KeyA"]})",
       R"({"key":"KeyA","keys":["ControlLeft","KeyA"],"is_repeating":true})", false},
      {R"({"keys":["ControlLeft","KeyA"],"repeat_stroke":true})",
       R"({"key":"KeyA","keys":["ControlLeft","KeyA"],"is_repeating":true})", true},
      {R"({"keys":["ControlLeft","KeyA"]})", R"({"key":"KeyA","keys":["KeyA"],"is_repeating":false})", false},
      {R"({"keys":["KeyA"]})", R"({"key":"KeyB","keys":["KeyA","KeyB"],"is_repeating":false})", false},
      {R"({"keys":["KeyA"]})", R"({"key":"KeyA","keys":["KeyA","KeyA"]})", true},
      {R"({"keys":[{"Unknown":255}]})", R"({"key":{"Unknown":255},"keys":[{"Unknown":255}]})", true},
      {R"({"keys":[{"Unknown":255}]})", R"({"key":{"Unknown":254},"keys":[{"Unknown":254}]})", false},
      {R"({"repeat_stroke":true})", R"({"key":"KeyA","keys":["KeyA"]})", false},
      {R"({"keys":[]})", R"({"key":"KeyA","keys":["KeyA"]})", false},
      {R"({"keys":["KeyA","Nope"]})", R"({"key":"KeyA","keys":["KeyA"]})", false},
      {R"({"keys":["KeyA"]})", R"({"key":"KeyA"})", false},
      // A held key without a name is passed over; a pressed one is no key at all.
      {R"({"keys":["KeyA"]})", R"({"key":"KeyA","keys":["KeyA","Unknown255"]})", true},
      {R"({"keys":["KeyA"]})", R"({"key":"Unknown255","keys":["KeyA","Unknown255"]})", false},
  };
  for (const auto& c : cases) {
    auto m = offer(make(c.filter), "hotkey", json::parse(c.event));
    EXPECT_EQ(m.has_value(), c.fires) << c.filter << " " << c.event;
    if (m) {
      // Hotkeys have no user and keep no counters, so the match carries an empty object and not a
      // null or a missing state.
      EXPECT_EQ(*m->state, json::object());
    }
  }
}

// Unlike the range on a live event, one bound is enough here, and no bounds at all accept any
// number. A bound that is not a number is ignored, so -3 passes a `min` of "x". The message is
// tested when the donation has one: without a message it passes, and with one it must contain the
// filter's text.
TEST_F(Matcher, DonationMessageAndRange) {
  const struct {
    const char* filter;
    const char* event;
    bool fires;
  } cases[] = {
      {R"({"amount":{"min":10}})", R"({"amount":9.99})", false},
      {R"({"amount":{"min":10}})", R"({"amount":10})", true},
      {R"({"amount":{"max":10}})", R"({"amount":10.5})", false},
      {R"({"amount":{}})", R"({"amount":1000})", true},
      {R"({"message":"oi"})", R"({"amount":10,"message":"oi"})", false},
      {R"({"amount":{"min":1},"message":"oi"})", R"({"amount":10})", true},
      {R"({"amount":{"min":1},"message":"oi"})", R"({"amount":10,"message":"tchau"})", false},
      {R"({"amount":{"min":1},"message":"oi"})", R"({"amount":10,"message":"oi gente"})", true},
      {R"({"amount":{"min":1}})", R"({"amount":"10"})", false},
      {R"({"amount":{"min":"x"}})", R"({"amount":-3})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offer(make(c.filter), "pix", json::parse(c.event)).has_value(), c.fires)
        << c.filter << " " << c.event;
  }
}

TEST_F(Matcher, MatchCarriesTargetsAndOnlyTheFiringUsersEntry) {
  auto t = make("{}");
  t.target = {vortiq::json::Uuid::new_v4(), vortiq::json::Uuid::new_v4()};
  for (int user = 0; user < 50; ++user)
    offer(t, "tiktok", live("join", json{{"userId", std::to_string(user)}}.dump()));
  // User 7 has already joined once in the loop, so this is activation 2. The match's state must
  // hold that one entry and not the other 49, or each match would grow with the audience.
  auto m = offer(t, "tiktok", live("join", R"({"userId":"7"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->targets, t.target);
  EXPECT_EQ(*m->state, json::parse(R"({"7":{"activations":2}})"));
  // The written form is an array in a fixed order: the count, the targets as text, then the state.
  EXPECT_EQ(vortiq::triggers::matcher::trigger_match_json(*m),
            json::array({1, {t.target[0].to_string(), t.target[1].to_string()}, *m->state}));

  // A goal has a single set of counters, so its match carries them at the top level with no user
  // id around them.
  auto goal = make(R"({"goal":true})");
  auto g = offer(goal, "tiktok", live("join", R"({"userId":"7"})"));
  ASSERT_TRUE(g);
  EXPECT_EQ(*g->state, json::parse(R"({"activations":1})"));
}

// The match's state and the trigger's data are the same JSON, byte for byte, whether a user's entry or a
// goal's whole state is held as counters or (holding other members too) as JSON.
TEST_F(Matcher, EntriesCountTheSameWhateverTheirForm) {
  const struct {
    const char* before;  // the user's entry before the event, as JSON text; empty: none
    const char* after;   // the entry after it, as the match carries it
  } cases[] = {
      {"", R"({"activations":1,"amount":4,"cooldown_instant":{"nanos":5,"secs":1700000000}})"},
      {R"({"amount":6,"activations":1})",
       R"({"activations":2,"amount":10,"cooldown_instant":{"nanos":5,"secs":1700000000}})"},
      {R"({"amount":6,"activations":1,"note":[1]})",
       R"({"activations":2,"amount":10,"cooldown_instant":{"nanos":5,"secs":1700000000},"note":[1]})"},
      {R"({"amount":-2})",
       R"({"activations":1,"amount":4,"cooldown_instant":{"nanos":5,"secs":1700000000}})"},
  };
  // Gives the instant a nanosecond part, so that both of its members show up in the expected text.
  now += 5ns;
  for (const bool goal : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(goal ? "goal " : "per user ") + c.before);
      auto t = make(goal ? R"({"amount":4,"cooldown":1,"goal":true})" : R"({"amount":4,"cooldown":1})");
      const json before = *c.before ? json::parse(c.before) : json::object();
      // A goal's counters are the whole state, while a user's sit under the id. User v is there to
      // show that the match leaves other entries out. With no entry before, the state stays empty,
      // so the first event has to create it.
      if (goal)
        t.data->state = before;
      else if (*c.before)
        t.data->state = json{{"u", before}, {"v", {{"activations", 1}}}};
      const json event = live("gift", R"({"userId":"u","giftId":1,"repeatCount":2,"diamondCount":2})");
      auto m = offer(t, "tiktok", event);
      ASSERT_TRUE(m);
      // Compares text and not JSON values, so a number written in another form or members in
      // another order would fail. The parser's object type sorts its keys, which is why
      // `activations` comes first and `nanos` precedes `secs`.
      EXPECT_EQ(m->state->dump(), goal ? std::string(c.after) : R"({"u":)" + std::string(c.after) + "}");
      EXPECT_EQ((goal ? state(t) : state(t)["u"]).dump(), c.after);
      EXPECT_FALSE(offer(t, "tiktok", event)) << "within the cool-down";
    }
  }
}

TEST_F(Matcher, CopiesShareTheStateAndConcurrentEventsCountEachOnce) {
  auto stored = make(R"({"amount":3})");
  constexpr int kEvents = 300;
  std::atomic<std::uint64_t> fired{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kEvents; ++i) {
    // Each task has its own copy of the trigger, but the copies point to the same data, and the
    // lock inside it must make each read and update of the total one step. `fired` is added to
    // before `done`, so once `done` reaches 300 the sum is complete.
    vortiq::rt::spawn(runtime.io(), [copy = stored, &fired, &done]() -> vortiq::rt::Task<void> {
      const json event = live("share", R"({"userId":"u"})");
      if (auto m = co_await trigger_match_event(copy, "tiktok", event)) fired += m->count;
      ++done;
    });
  }
  // The tasks hold references to the two counters on this stack frame, so the test has to see them
  // all finish before it checks the results or returns.
  rtt::wait_until([&] { return done == kEvents; }, "every event");
  EXPECT_EQ(fired, kEvents / 3u);
  // Each share adds 1, so in whatever order they run the total is 300, and with a threshold of 3
  // it is passed 100 times. A lost update would lower both numbers.
  EXPECT_EQ(state(stored)["u"], json::parse(R"({"amount":300,"activations":100})"));
}

}  // namespace

// Deciding at once: while another holds the trigger's state, nothing is decided and nothing is written;
// once it is free the outcome is the awaited one's, for every event type.
TEST_F(Matcher, DecidingAtOnceWaitsForNobodyAndTouchesNothingWhileTheStateIsHeld) {
  using vortiq::triggers::matcher::try_match_event;
  const struct {
    const char* filter;
    const char* type;
    json event;
  } cases[] = {
      {R"({})", "tiktok", live("share", R"({"userId":"u"})")},
      {R"({"keys":["F1"]})", "hotkey", json::parse(R"({"key":"F1","keys":["F1"],"is_repeating":false})")},
      {R"({"amount":{"min":1}})", "pix", json::parse(R"({"amount":5,"message":"oi"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto t = make(c.filter);
    {
      // Held by this same thread, so a call that waited for the lock would never return. The inner
      // block ends the hold before the state is read and the event is offered again.
      auto held = t.data->lock.write_blocking();
      EXPECT_TRUE(try_match_event(t, c.type, c.event, clock).must_wait);
    }
    EXPECT_EQ(state(t), json::object());
    auto decided = try_match_event(t, c.type, c.event, clock);
    // Stops here when the answer is to wait, because `match` then says nothing about whether the
    // event fits.
    ASSERT_FALSE(decided.must_wait);
    ASSERT_TRUE(decided.match);
    EXPECT_EQ(decided.match->count, 1u);
  }
  auto inactive = make("{}");
  inactive.active = false;
  // Declared after the trigger so that it is released first, while the data that owns the lock
  // still exists. It stays held through the call below.
  auto held = inactive.data->lock.write_blocking();
  auto decided = try_match_event(inactive, "tiktok", live("share", R"({"userId":"u"})"), clock);
  ASSERT_FALSE(decided.must_wait) << "no state is needed to turn an inactive trigger down";
  EXPECT_FALSE(decided.match);
}
