#include <gtest/gtest.h>

#include <utility>

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/trigger/trigger.hpp"
#include "vortiq/records/trigger/user_ids.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::trigger;

namespace {

constexpr std::string_view id_text = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view action_text = "00000000-0000-4000-8000-00000000000a";

std::string with_id(std::string text) {
  for (auto pos = text.find("ID"); pos != std::string::npos; pos = text.find("ID"))
    text.replace(pos, 2, id_text);
  return text;
}

TEST(Trigger, ReadingRules) {
  struct Case {
    std::string text;
    std::string outcome;  // "ok" or the message
  };
  const Case cases[] = {
      {R"({"filter":{},"active":true,"id":"ID"})", "ok"},
      {R"({"id":"ID","active":false,"target":[],"filter":{"type":"hotkey"},"note":[1,2]})", "ok"},
      {R"({"filter":{},"target":null,"active":true,"id":"ID"})", "invalid type: null, expected a sequence"},
      {R"({"filter":{},"target":[],"id":"ID"})", "missing field `active`"},
      {R"({"target":[]})", "missing field `filter`"},
      {R"({"filter":{},"active":true})", "missing field `id`"},
      {R"({"filter":{},"active":1,"id":"ID"})", "invalid type: integer `1`, expected a boolean"},
      {R"({"filter":{},"active":"true","id":"ID"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"filter":5,"active":true,"id":"ID"})", "invalid type: integer `5`, expected a map"},
      {R"({"filter":{},"target":[5],"active":true,"id":"ID"})",
       "invalid type: integer `5`, expected a UUID string"},
      {R"({"filter":{},"active":true,"active":false,"id":"ID"})", "duplicate field `active`"},
      {R"({"filter":{},"active":true,"id":"{ID}"})", "ok"},
      {R"([{},["ID"],true,"ID"])", "ok"},
      {R"([{}])", "invalid length 2, expected struct Trigger with 4 elements"},
      {R"([])", "invalid length 0, expected struct Trigger with 4 elements"},
      {R"([{},[],true])", "invalid length 3, expected struct Trigger with 4 elements"},
      {R"([{},[],true,"ID",null])", "trailing characters"},
      {R"("ID")", "invalid type: string \"" + std::string(id_text) + "\", expected struct Trigger"},
      {R"({"filter":{},"active":true,"id":"ID"} x)", "trailing characters"},
      {R"({"filter":{},"active":true,"id":"ID"} )", "ok"},
  };
  for (const auto& c : cases) {
    auto t = json::from_text(with_id(c.text), deserialize_trigger);
    EXPECT_EQ(t ? "ok" : t.error().message(), c.outcome) << c.text;
  }
  auto bad = json::from_text(R"({"filter":{},"active":true,"id":"xyz"})", deserialize_trigger);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("UUID parsing failed: ")) << bad.error().message();
}

TEST(Trigger, FromAValueTheLastOfRepeatedKeysWinsAndExtraElementsFail) {
  auto t = json::from_value(
      nlohmann::json::array({nlohmann::json::object(), nlohmann::json::array(), true, id_text, 1}),
      deserialize_trigger);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "invalid length 5, expected fewer elements in array");
}

TEST(Trigger, FilterSurvivesAsFreeJson) {
  auto t = json::from_text(with_id(R"({"filter":{"type":"tiktok","gift":5655,"amount":{"min":1,"max":2.5},
                                        "novo":[null,"x"],"type":"pix"},"active":true,"id":"ID"})"),
                           deserialize_trigger);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ((*t->filter)["type"], "pix");  // the last of a repeated key
  EXPECT_TRUE(t->target.empty());
  EXPECT_EQ(t->data->state, nlohmann::json::object());

  auto back = json::from_text(trigger_to_json_text(*t), deserialize_trigger);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->filter, *t->filter);
  auto again = json::from_value(serialize_trigger(*t), deserialize_trigger);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->filter, *t->filter);
}

TEST(Trigger, TextAndValueForms) {
  Trigger t = trigger_new({{"type", "tiktok"}, {"sub_type", "gift"}});
  t.id = *json::Uuid::parse(id_text);
  t.target = {*json::Uuid::parse("{00000000-0000-4000-8000-00000000000A}"), *json::Uuid::parse(action_text)};
  t.active = false;
  t.data->state["activations"] = 3;  // never written

  EXPECT_EQ(trigger_to_json_text(t), R"({"filter":{"sub_type":"gift","type":"tiktok"},"target":[")" +
                                         std::string(action_text) + R"(",")" + std::string(action_text) +
                                         R"("],"active":false,"id":")" + std::string(id_text) + R"("})");
  EXPECT_EQ(json::dump(serialize_trigger(t)),
            R"({"active":false,"filter":{"sub_type":"gift","type":"tiktok"},"id":")" + std::string(id_text) +
                R"(","target":[")" + std::string(action_text) + R"(",")" + std::string(action_text) +
                R"("]})");

  auto empty = json::from_text(with_id(R"({"filter":{},"active":true,"id":"ID"})"), deserialize_trigger);
  EXPECT_EQ(trigger_to_json_text(*empty),
            R"({"filter":{},"target":[],"active":true,"id":")" + std::string(id_text) + R"("})");
}

TEST(Trigger, CopiesShareFilterAndStateAndReadingStartsEmpty) {
  Trigger t = trigger_new(nlohmann::json::object());
  EXPECT_TRUE(t.active);
  EXPECT_NE(t.id, trigger_new(nlohmann::json::object()).id);
  Trigger copy = t;
  copy.data->state["amount"] = 10;
  copy.active = false;
  EXPECT_EQ(t.data->state["amount"], 10);
  EXPECT_TRUE(t.active);
  EXPECT_EQ(copy.filter, t.filter);

  auto back = json::from_value(serialize_trigger(t), deserialize_trigger);
  ASSERT_TRUE(back);
  EXPECT_NE(back->data, t.data);
  EXPECT_EQ(back->data->state, nlohmann::json::object());
}

// A per-user trigger's entries are held as counters; whatever form a member had, the state reads back as
// the same JSON, and an entry's form is taken only where it stands for that JSON exactly.
TEST(TriggerState, UserEntriesReadBackAsTheJsonTheyStandFor) {
  const struct {
    const char* member;  // the member "u" before, as JSON text; empty: absent
    const char* after;   // the member after it was asked for as a user's entry
    bool compact;        // whether it was taken as an entry
  } cases[] = {
      {"", "{}", true},
      {"5", "{}", true},
      {"null", "{}", true},
      {"[1]", "{}", true},
      {R"({})", "{}", true},
      {R"({"activations":3,"amount":12})", R"({"activations":3,"amount":12})", true},
      {R"({"cooldown_instant":{"secs":1700000000,"nanos":5},"activations":0})",
       R"({"activations":0,"cooldown_instant":{"nanos":5,"secs":1700000000}})", true},
      {R"({"cooldown_instant":{"secs":1,"nanos":1000000000}})",
       R"({"cooldown_instant":{"nanos":1000000000,"secs":1}})", true},
      {R"({"activations":-1})", R"({"activations":-1})", false},
      {R"({"activations":1.5})", R"({"activations":1.5})", false},
      {R"({"activations":1,"note":"x"})", R"({"activations":1,"note":"x"})", false},
      {R"({"cooldown_instant":{"secs":1}})", R"({"cooldown_instant":{"secs":1}})", false},
      {R"({"cooldown_instant":{"secs":1,"nanos":2,"x":3}})",
       R"({"cooldown_instant":{"nanos":2,"secs":1,"x":3}})", false},
      {R"({"cooldown_instant":{"secs":1,"nanos":5000000000}})",
       R"({"cooldown_instant":{"nanos":5000000000,"secs":1}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    TriggerState state;
    nlohmann::json before = {{"other", {{"activations", 1}}}};
    if (*c.member) before["u"] = nlohmann::json::parse(c.member);
    state = before;
    UserEntry* entry = state.user_entry("u");
    EXPECT_EQ(entry != nullptr, c.compact);
    const auto expected =
        nlohmann::json{{"other", {{"activations", 1}}}, {"u", nlohmann::json::parse(c.after)}};
    EXPECT_EQ(state.to_json().dump(), expected.dump());
    EXPECT_TRUE(state == expected);
    EXPECT_EQ(state.size(), 2u);
    if (!entry) continue;
    // Counted as an entry, then read (and changed) as JSON, then as an entry again: nothing is lost.
    entry->activations = 7;
    entry->present |= UserEntry::kActivations;
    nlohmann::json* as_json = state.find("u");
    ASSERT_TRUE(as_json);
    EXPECT_EQ((*as_json)["activations"], 7u);
    (*as_json)["amount"] = 9u;
    entry = state.user_entry("u");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->amount, 9u);
    EXPECT_EQ(state.to_json()["u"]["activations"], 7u);
  }
}

// A goal counts in its whole state, held as one entry while its members have the entry's form.
TEST(TriggerState, AWholeStateHeldAsOneEntryReadsBackAsItsJson) {
  const struct {
    const char* before;  // the state, as JSON text
    bool compact;        // whether it can be held as one entry
  } cases[] = {
      {"{}", true},
      {R"({"activations":3,"amount":12})", true},
      {R"({"amount":0,"cooldown_instant":{"secs":1700000000,"nanos":5},"activations":2})", true},
      {R"({"activations":-1})", false},
      {R"({"amount":1,"note":"x"})", false},
      {R"({"u1":{"activations":1}})", false},
      {R"({"a":1,"b":2,"c":3,"d":4})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const auto before = nlohmann::json::parse(c.before);
    TriggerState state;
    state = before;
    UserEntry* whole = state.whole_entry();
    EXPECT_EQ(whole != nullptr, c.compact);
    EXPECT_EQ(state.to_json().dump(), before.dump());
    EXPECT_TRUE(state == before);
    EXPECT_EQ(state.size(), before.size());
    if (!whole) continue;
    EXPECT_EQ(state.whole_entry(), whole) << "asked again, the same entry";
    // Counted as an entry, then read and changed by key, then whole again: nothing is lost.
    whole->present |= UserEntry::kActivations;
    whole->activations = 7;
    auto expected = before;
    expected["activations"] = 7u;
    EXPECT_EQ(state.to_json().dump(), expected.dump());
    EXPECT_EQ(state.size(), expected.size());
    ASSERT_TRUE(std::as_const(state).find("activations"));
    EXPECT_EQ(*state.find("activations"), 7u);
    state["amount"] = 9u;
    expected["amount"] = 9u;
    EXPECT_EQ(state.to_json().dump(), expected.dump());
    whole = state.whole_entry();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->amount, 9u);
    // A member of another kind ends the whole form for good.
    state["note"] = "x";
    expected["note"] = "x";
    EXPECT_FALSE(state.whole_entry());
    EXPECT_EQ(state.to_json().dump(), expected.dump());
    state.clear();
    EXPECT_TRUE(state.empty());
    EXPECT_TRUE(state.whole_entry());
    EXPECT_TRUE(state == nlohmann::json::object());
  }
}

// Thousands of members, added both ways, with keys short, of a user id's length and longer, are all found
// again, and the JSON lists every one.
TEST(TriggerState, ManyMembersAreAllKeptAndFound) {
  TriggerState state;
  nlohmann::json expected = nlohmann::json::object();
  const auto key_of = [](int i) {
    return (i % 3 == 0   ? "7034567890123"
            : i % 3 == 1 ? ""
                         : "a key longer than a user id, made of words ") +
           std::to_string(i);
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string key = key_of(i);
    if (i % 2 == 0) {
      UserEntry* entry = state.user_entry(key);
      ASSERT_TRUE(entry);
      entry->present = UserEntry::kAmount;
      entry->amount = static_cast<std::uint64_t>(i);
      expected[key] = {{"amount", static_cast<std::uint64_t>(i)}};
    } else {
      state[key] = i;
      expected[key] = i;
    }
  }
  EXPECT_EQ(state.size(), 5000u);
  EXPECT_EQ(state.to_json().dump(), expected.dump());
  for (int i = 0; i < 5000; i += 7) {
    const std::string key = key_of(i);
    ASSERT_TRUE(state.find(key)) << key;
    EXPECT_EQ(*state.find(key), expected[key]);
  }
  EXPECT_FALSE(state.find("absent"));
  EXPECT_EQ(state.size(), 5000u) << "a lookup adds nothing";
  state = nlohmann::json::parse(R"({"a":1})");
  EXPECT_EQ(state.to_json(), nlohmann::json::parse(R"({"a":1})"));
  state.clear();
  EXPECT_TRUE(state.empty());
  EXPECT_FALSE(state.find("a"));
}

// Each state keeps its members in chunks whose first size depends on where the state lies: many states,
// filled one user at a time (as an event's candidates are) and from JSON, each find every member again,
// in the order added.
TEST(TriggerState, ManyStatesGrowingTogetherKeepEveryMember) {
  std::vector<std::unique_ptr<TriggerState>> states;
  for (int s = 0; s < 96; ++s) states.push_back(std::make_unique<TriggerState>());
  nlohmann::json expected = nlohmann::json::object();
  for (int u = 0; u < 300; ++u) {
    const std::string user = std::to_string(7034567890123456LL + u);
    expected[user] = {{"activations", static_cast<std::uint64_t>(u)}};
    for (auto& state : states) {
      UserEntry* entry = state->user_entry(user);
      ASSERT_TRUE(entry);
      entry->present = UserEntry::kActivations;
      entry->activations = static_cast<std::uint64_t>(u);
    }
  }
  for (auto& state : states) {
    ASSERT_EQ(state->size(), 300u);
    EXPECT_EQ(*state, expected);
    EXPECT_EQ(state->to_json().dump(), expected.dump());
  }
  for (auto& state : states) {
    *state = expected;
    EXPECT_EQ(state->to_json().dump(), expected.dump());
    const UserEntry* last = state->user_entry(std::to_string(7034567890123456LL + 299));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->activations, 299u);
  }
}

// The place a viewer's event counts in: a kept entry, a member read as JSON, or a fresh entry that is kept
// only once something is written into it; the state reads back as the JSON it then stands for.
TEST(TriggerState, AViewersPlaceKeepsWhatIsWrittenIntoIt) {
  const struct {
    const char* before;
    bool as_json;  // the viewer's member is read as JSON
    bool write;    // one activation is counted in the place
    const char* after;
  } cases[] = {
      {"{}", false, false, "{}"},
      {"{}", false, true, R"({"v":{"activations":1}})"},
      {R"({"w":{"amount":2}})", false, false, R"({"w":{"amount":2}})"},
      {R"({"w":{"amount":2}})", false, true, R"({"v":{"activations":1},"w":{"amount":2}})"},
      {R"({"v":{"activations":4,"amount":2}})", false, true, R"({"v":{"activations":5,"amount":2}})"},
      {R"({"v":{"activations":4},"x":1})", false, false, R"({"v":{"activations":4},"x":1})"},
      {R"({"v":3})", false, false, R"({"v":{}})"},
      {R"({"v":{"activations":4,"note":"x"}})", true, true, R"({"v":{"activations":5,"note":"x"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + (c.write ? " written" : ""));
    TriggerState state;
    state = nlohmann::json::parse(c.before);
    EventUser viewer("v");
    {
      auto place = state.viewer_place("v", viewer);
      ASSERT_EQ(place.member() != nullptr, c.as_json);
      ASSERT_EQ(place.entry() == nullptr, c.as_json);
      if (c.write && place.entry()) {
        place.entry()->present |= UserEntry::kActivations;
        ++place.entry()->activations;
      } else if (c.write) {
        auto& activations = (*place.member())["activations"];
        activations = activations.get<std::uint64_t>() + 1;
      }
    }
    EXPECT_EQ(state.to_json().dump(), nlohmann::json::parse(c.after).dump());
  }
}

// Every state names a user by one number: many states counting the same users keep each id once, an
// event's hold keeps the number its states know the user by, and once no state holds a user (cleared,
// replaced, gone) the id is let go and its number may name another.
TEST(TriggerState, UsersAreHeldOnceForAllStatesAndLetGoWithTheirLastEntry) {
  auto& ids = UserIds::shared();
  const std::size_t before = ids.size();
  std::vector<std::unique_ptr<TriggerState>> states;
  for (int s = 0; s < 20; ++s) states.push_back(std::make_unique<TriggerState>());
  for (int u = 0; u < 500; ++u) {
    const std::string user = std::to_string(7100000000000000000LL + u);
    for (auto& state : states) {
      EventUser event(user);
      auto place = state->viewer_place(user, event);
      UserEntry* entry = place.entry();
      entry->present |= UserEntry::kActivations;
      ++entry->activations;
    }
  }
  EXPECT_EQ(ids.size(), before + 500) << "each user once, not once per state";
  for (auto& state : states) ASSERT_EQ(state->size(), 500u);
  EXPECT_EQ(states[3]->to_json()["7100000000000000042"], (nlohmann::json{{"activations", 1}}));

  {
    EventUser seen("7100000000000000007");  // holds the number while its event is decided
    states[0]->clear();
    *states[1] = nlohmann::json::object();
    states.erase(states.begin() + 2, states.end());
    EXPECT_EQ(ids.size(), before + 1);
    TriggerState later;
    {
      auto place = later.viewer_place("7100000000000000007", seen);
      *place.entry() = UserEntry{.present = UserEntry::kAmount, .amount = 5};
    }
    EXPECT_EQ(later.to_json(), nlohmann::json::parse(R"({"7100000000000000007":{"amount":5}})"));
  }
  EXPECT_EQ(ids.size(), before) << "nothing holds any of them any more";
  TriggerState fresh;
  EventUser other("someone else");
  {
    auto place = fresh.viewer_place("someone else", other);
    *place.entry() = UserEntry{.present = UserEntry::kActivations, .activations = 2};
  }
  EXPECT_EQ(fresh.to_json(), nlohmann::json::parse(R"({"someone else":{"activations":2}})"));
}

}  // namespace
