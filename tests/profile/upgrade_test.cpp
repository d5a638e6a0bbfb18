// Golden cases of the profile format upgrade: every old form the upgrade knows, with what it must become.
#include "vortiq/profile/profileupdate.hpp"

#include "vortiq/json/reader.hpp"
#include "vortiq/records/profile/profile.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using nlohmann::json;
using vortiq::profile::legacy_instruction_convert;
using vortiq::profile::profile_upgrade_to_current;

json parse(const std::string& text) {
  // A function that returns a value cannot use ASSERT, so bad text is recorded as a failure and
  // null is returned, which avoids reading an empty result.
  auto v = vortiq::json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json();
}

// Shorthands for the expected forms.
const std::string S = R"({"audio":{"name":"s.mp3","asset":null},"volume":50,"cut":[0,1]})";
// The extra text must start with a comma, as it lands right behind the default count. An extra
// that sets repeat_count to 3 therefore puts the key in the text twice, and the expectation relies
// on the later one winning. That "i" comes before "e" does not matter, since parsed objects
// compare by key and value.
std::string plain(const std::string& variant, const std::string& extra = "") {
  return R"({"i":)" + variant + R"(,"e":{"repeat_count":1)" + extra + "}}";
}
// The content is JSON text, not a plain string: step("Delay", "1") gives
// {"i":{"t":"Delay","c":1},"e":{"repeat_count":1}}, with a number in "c".
std::string step(const std::string& kind, const std::string& content, const std::string& extra = "") {
  return plain(R"({"t":")" + kind + R"(","c":)" + content + "}", extra);
}
// The instructions are joined by commas and come without brackets, so an empty string gives an
// empty list.
std::string container(const std::string& method, const std::string& instructions,
                      const std::string& extra = "") {
  return plain(
      R"({"t":"Container","c":{"execution_method":)" + method + R"(,"instructions":[)" + instructions + "]}}",
      extra);
}
// The method expected on the container put around a single inner instruction, and on the empty
// container that stands in for a missing tree.
const std::string kSeq = R"({"t":"Sequence"})";

// The levels explain when a wrapper adds a container. The rows give 1 for a leaf or a container, 2
// for a loop, 3 for a semaphore, 4 for uncancel and 5 for detach. A wrapper above the level of its
// inner instruction writes its setting straight onto it; at an equal or lower level it puts the
// inner one in a one-step Sequence and sets itself on that. Detach (5) around a loop (2) thus
// stays one instruction, while a loop around detach, or around another loop, needs a container.
TEST(LegacyInstruction, EveryNodeKindConvertsToItsCurrentForm) {
  const std::string delay1 = step("Delay", "1");
  // Lists are filtered before they are shaped: nodes that fail to convert go first, then no
  // survivor means dropped, one survivor stands alone, and several become a container. In the
  // Random row with weights 3, 4 and 5 the middle node is unknown, so the weights left are 3 and
  // 5. In the row with 3, 1.5 and no weight only the first pair counts, and the result is a bare
  // Delay.
  const struct {
    const char* what;
    std::string node;
    std::string expected;  // empty: the node is dropped
    int level;
  } cases[] = {
      {"a leaf step is wrapped as it is", R"({"Sound":)" + S + "}", step("Sound", S), 1},
      {"every leaf kind", R"({"Command":{"command":"go"}})", step("Command", R"({"command":"go"})"), 1},
      {"keyboard", R"({"Keyboard":{"keys":["KeyA"],"duration":0.5}})",
       step("Keyboard", R"({"keys":["KeyA"],"duration":0.5})"), 1},
      {"widget", R"({"Widget":{"event":{"t":"Reset"},"target":null}})",
       step("Widget", R"({"event":{"t":"Reset"},"target":null})"), 1},
      {"a loop sets the repeat count of its step",
       R"({"Loop":{"times":3,"instruction":{"Sound":)" + S + "}}}", step("Sound", S, R"(,"repeat_count":3)"),
       2},
      {"a loop around a loop wraps the inner one",
       R"({"Loop":{"times":2,"instruction":{"Loop":{"times":3,"instruction":{"Delay":1}}}}})",
       container(kSeq, step("Delay", "1", R"(,"repeat_count":3)"), R"(,"repeat_count":2)"), 2},
      {"detach around a loop goes on the loop's own instruction",
       R"({"Detach":{"Loop":{"times":2,"instruction":{"Delay":1}}}})",
       step("Delay", "1", R"(,"repeat_count":2,"detach":true)"), 5},
      {"a loop around detach wraps the detached instruction",
       R"({"Loop":{"times":2,"instruction":{"Detach":{"Delay":1}}}})",
       container(kSeq, step("Delay", "1", R"(,"detach":true)"), R"(,"repeat_count":2)"), 2},
      {"a loop without a count keeps the repeat count", R"({"Loop":{"times":-1,"instruction":{"Delay":1}}})",
       delay1, 2},
      {"uncancel", R"({"Uncancell":{"Delay":1}})", step("Delay", "1", R"(,"uncancel":true)"), 4},
      {"a sequence of one is that one", R"({"Sequence":[{"Delay":1}]})", delay1, 1},
      {"an empty sequence drops", R"({"Sequence":[]})", "", 0},
      {"a sequence whose nodes all drop, drops", R"({"Sequence":[{"Nope":1},5]})", "", 0},
      {"a sequence that is no list drops", R"({"Sequence":{"a":1}})", "", 0},
      {"parallel keeps the nodes that convert", R"({"Parallel":[{"Delay":1},{"Nope":0},{"Delay":2}]})",
       container(R"({"t":"Parallel"})", delay1 + "," + step("Delay", "2")), 1},
      {"or becomes first-to-end", R"({"Or":{"instruction_a":{"Delay":1},"instruction_b":{"Delay":2}}})",
       container(R"({"t":"FirstEnd"})", delay1 + "," + step("Delay", "2")), 1},
      {"or with one side missing is that side", R"({"Or":{"instruction_b":{"Delay":1}}})", delay1, 1},
      {"random keeps each weight with its node", R"({"Random":[[{"Delay":1},3],[{"Delay":2},5]]})",
       container(R"({"t":"Random","c":[3,5]})", delay1 + "," + step("Delay", "2")), 1},
      {"random: a pair without a whole weight is left out",
       R"({"Random":[[{"Delay":1},3],[{"Delay":2},1.5],[{"Delay":3}]]})", delay1, 1},
      {"random: a dropped node takes its weight with it",
       R"({"Random":[[{"Delay":1},3],[{"Nope":0},4],[{"Delay":2},5]]})",
       container(R"({"t":"Random","c":[3,5]})", delay1 + "," + step("Delay", "2")), 1},
      {"semaphore with finish",
       R"({"Semaphore":{"channel":4,"behavior":"Finish","instruction":{"Delay":1}}})",
       step(
           "Delay", "1",
           R"(,"semaphore":{"ec":["Less","Same"],"return":false,"channel":4,"priority":0,"parallel_limit":1})"),
       3},
      {"semaphore without behavior awaits", R"({"Semaphore":{"channel":2,"instruction":{"Delay":1}}})",
       step("Delay", "1",
            R"(,"semaphore":{"ec":[],"return":false,"channel":2,"priority":0,"parallel_limit":1})"),
       3},
      {"semaphore return", R"({"Semaphore":{"channel":1,"behavior":"Return","instruction":{"Delay":1}}})",
       step("Delay", "1",
            R"(,"semaphore":{"ec":[],"return":true,"channel":1,"priority":0,"parallel_limit":1})"),
       3},
      {"semaphore finish and return, bad channel",
       R"({"Semaphore":{"channel":"x","behavior":"FinishAndReturn","instruction":{"Delay":1}}})",
       step(
           "Delay", "1",
           R"(,"semaphore":{"ec":["Less","Same"],"return":true,"channel":0,"priority":0,"parallel_limit":1})"),
       3},
      {"an unknown behavior awaits",
       R"({"Semaphore":{"channel":1,"behavior":"Later","instruction":{"Delay":1}}})",
       step("Delay", "1",
            R"(,"semaphore":{"ec":[],"return":false,"channel":1,"priority":0,"parallel_limit":1})"),
       3},
      {"a semaphore around a detach wraps it",
       R"({"Semaphore":{"channel":1,"instruction":{"Detach":{"Delay":1}}}})",
       container(kSeq, step("Delay", "1", R"(,"detach":true)"),
                 R"(,"semaphore":{"ec":[],"return":false,"channel":1,"priority":0,"parallel_limit":1})"),
       3},
      {"only the first key in byte order counts", R"({"Delay":1,"Command":{"command":"x"}})",
       step("Command", R"({"command":"x"})"), 1},
      {"a wrapper without its inner node drops", R"({"Loop":{"times":2}})", "", 0},
      {"not an object drops", R"([{"Delay":1}])", "", 0},
      {"an unknown kind drops", R"({"Webhook":{"url":"http://x"}})", "", 0},
  };
  for (const auto& c : cases) {
    auto converted = legacy_instruction_convert(parse(c.node));
    // Rows that expect a drop leave the loop here, so their level of 0 is never compared.
    if (c.expected.empty()) {
      EXPECT_FALSE(converted) << c.what;
      continue;
    }
    // The result is dereferenced below, so a missing one must stop the test. The rows after it
    // then do not run.
    ASSERT_TRUE(converted) << c.what;
    EXPECT_EQ(converted->instruction, parse(c.expected))
        << c.what << "\n got " << converted->instruction.dump();
    // Checked apart from the instruction, because the JSON does not show it: a loop with times -1
    // gives the same JSON as a bare Delay, yet has level 2 instead of 1.
    EXPECT_EQ(converted->level, c.level) << c.what;
  }
}

// A whole old profile, upgraded and read as a current one.
struct Upgraded {
  // The document after the upgrade, kept as JSON so that tests can look at members the reader
  // might reject or change.
  json value;
  std::string errors;  // lines of elements that did not read
  // Separate from the errors, since a profile can load while some of its elements are refused.
  bool loads = false;
};
Upgraded upgrade(const std::string& text) {
  Upgraded out;
  out.value = parse(text);
  // The upgrade works in place. A failure is recorded but does not stop the helper, so the reader
  // still runs on whatever the value has become.
  EXPECT_TRUE(profile_upgrade_to_current(out.value));
  std::ostringstream err;
  // The reader gets a copy, which leaves the upgraded value whole for the caller's comparisons.
  // Only whether a profile came back is kept.
  out.loads = static_cast<bool>(vortiq::records::profile::profile_from_value(json(out.value), err));
  out.errors = err.str();
  return out;
}

// These three ids link events to actions in the texts below. In the oldest-format test this one
// has two events with whole combos, the next a fractional combo, and the last a combo of -1.
constexpr const char* kIdX = "0b9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f";
constexpr const char* kIdY = "1c9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f";
constexpr const char* kIdT = "2d9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f";

TEST(ProfileUpgrade, OldestFormatBecomesCurrentWithCombosFromItsEvents) {
  // The first piece is made a std::string because two literals or char pointers cannot be added.
  // The text has no version member, which marks it as the oldest format.
  const std::string text =
      std::string(R"({"name":"Old","description":"","id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f",
    "actions":[
      {"id":")") +
      kIdX + R"(","name":"x","icon":null,"instruction":{"Loop":{"times":3,"instruction":{"Delay":1}}}},
      {"id":")" +
      kIdY + R"(","name":"y","icon":null,"instruction":{"Sequence":[]}},
      {"id":")" +
      kIdT + R"(","name":"t","icon":null}
    ],
    "events":[
      {"id":"5e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":true,"action":")" +
      kIdX +
      R"(","filter":{"event_type":"tiktok","type":"gift","max_combo":5}},
      {"id":"6e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":true,"action":")" +
      kIdX +
      R"(","filter":{"event_type":"tiktok","type":"gift","max_combo":7}},
      {"id":"7e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":false,"action":")" +
      kIdY +
      R"(","filter":{"max_combo":2.5}},
      {"id":"8e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":false,"action":")" +
      kIdT +
      R"(","filter":{"max_combo":-1}}
    ]})";
  auto up = upgrade(text);
  EXPECT_EQ(up.value["version"], "2.1.0");
  const auto& actions = up.value["actions"];
  // Both sources meet on one instruction: the loop gives the count of 3, and the events give combo
  // 5 and then 7, so 7 stays.
  EXPECT_EQ(actions[0]["instruction"],
            parse(step("Delay", "1", R"(,"repeat_count":3,"combo":{"t":"MaxCombo","c":7})")))
      << "the later event of an action decides its combo";
  const std::string empty = container(kSeq, "");
  // The combo of 2.5 on this action's event is not a whole number and leaves no trace in the
  // container.
  EXPECT_EQ(actions[1]["instruction"], parse(empty))
      << "a tree that converts to nothing is the empty container";
  EXPECT_EQ(actions[2]["instruction"], parse(empty))
      << "no instruction at all is the empty container; -1 sets no combo";
  // The single action id becomes a list, event_type moves to type, and the old type moves to
  // sub_type. The filter keeps its own max_combo of 5 although the action ended with 7, so copying
  // the combo to the action does not remove it here.
  EXPECT_EQ(up.value["events"][0],
            parse(R"({"id":"5e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":true,"target":[")" +
                  std::string(kIdX) + R"("],"filter":{"type":"tiktok","sub_type":"gift","max_combo":5}})"));
  EXPECT_TRUE(up.loads);
  // No line at all is expected, even for the two events whose filters held nothing but max_combo.
  EXPECT_EQ(up.errors, "");
}

TEST(ProfileUpgrade, SecondFormatEventsBecomeTriggers) {
  // Version 2.0.0 with an empty action list, so the test looks at the events alone. They cover a
  // full livepix filter, another type, an event with no action, an empty filter and an element
  // that is not an object.
  const std::string text = std::string(R"({"version":"2.0.0","name":"P","description":"d",
    "id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","actions":[],
    "events":[
      {"id":"5e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":true,"action":")") +
                           kIdX +
                           R"(","filter":{"event_type":"livepix","type":"T","comment":"C","amount":10}},
      {"id":"6e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":true,"action":")" +
                           kIdX +
                           R"(","filter":{"event_type":"tiktok","type":"comment","comment":"hi","amount":3}},
      {"id":"7e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":true,"filter":{"event_type":"livepix"}},
      {"id":"8e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","active":true,"action":")" +
                           kIdY + R"(","filter":{}},
      "not an event"
    ]})";
  auto up = upgrade(text);
  EXPECT_EQ(up.value["version"], "2.1.0");
  const auto& events = up.value["events"];
  // Three changes belong to livepix only: the type becomes pix, comment becomes message, and the
  // single amount of 10 becomes a range from 10 to 10, which matches the same value.
  EXPECT_EQ(events[0]["filter"],
            parse(R"({"type":"pix","sub_type":"T","message":"C","amount":{"min":10,"max":10}})"));
  EXPECT_EQ(events[0]["target"], json::array({kIdX}));
  EXPECT_EQ(events[1]["filter"], parse(R"({"type":"tiktok","sub_type":"comment","comment":"hi","amount":3})"))
      << "other event types keep their comment and amount";
  // A missing comment still yields a null message, while a missing amount adds no amount member.
  EXPECT_EQ(events[2]["filter"], parse(R"({"type":"pix","sub_type":null,"message":null})"));
  EXPECT_EQ(events[2]["target"], parse("[null]"))
      << "an event without an action targets null (and does not read)";
  // Both type members are written even when the old filter had neither, with null as their value.
  EXPECT_EQ(events[3]["filter"], parse(R"({"type":null,"sub_type":null})"));
  // An element that is not an object passes through untouched and keeps its place, so the indexes
  // used above match the input.
  EXPECT_EQ(events[4], "not an event");
  EXPECT_TRUE(up.loads);
  // Bad events do not stop the profile from loading; they are reported on the error stream. Only
  // the start of the line is searched for, which leaves the detail after it free to change.
  EXPECT_NE(up.errors.find("Erro ao desserializar Trigger: "), std::string::npos);
}

TEST(ProfileUpgrade, OnlyTheKnownOldVersionsAreUpgraded) {
  const struct {
    const char* input;
    const char* version_after;  // nullptr: no "version" member is written
    bool changed;
  } cases[] = {
      {R"({"events":[{"action":"a","filter":{}}]})", "2.1.0", true},
      {R"({"version":1,"events":[{"action":"a","filter":{}}]})", "2.1.0", true},
      {R"({"version":"1.0.0","events":[{"action":"a","filter":{}}]})", "2.1.0", true},
      {R"({"version":"2.1.0","events":[{"action":"a","filter":{}}]})", "2.1.0", false},
      {R"({"version":"3.0.0","events":[{"action":"a","filter":{}}]})", "3.0.0", false},
      {R"({"version":"2.1","events":[{"action":"a","filter":{}}]})", "2.1", false},
      {R"({"version":"2.1.0.1","events":[{"action":"a","filter":{}}]})", "2.1.0.1", false},
  };
  for (const auto& c : cases) {
    json value = parse(c.input);
    // The upgrade changes its argument, so the copy must be taken before the call.
    const json before = value;
    // True means that nothing failed, not that something changed: the rows left alone expect it as
    // well.
    ASSERT_TRUE(profile_upgrade_to_current(value)) << c.input;
    EXPECT_EQ(value["version"], c.version_after) << c.input;
    // The input events have an action but no target, so a target shows that the event conversion
    // ran.
    EXPECT_EQ(value["events"][0].contains("target"), c.changed) << c.input;
    if (!c.changed) {
      // Comparing the whole value also catches a partial edit that the version and target checks
      // would miss.
      EXPECT_EQ(value, before) << c.input;
    }
  }
  // A default json is null. It gains only a version, with no empty actions or events lists added.
  json null_profile;
  ASSERT_TRUE(profile_upgrade_to_current(null_profile));
  EXPECT_EQ(null_profile, parse(R"({"version":"2.1.0"})")) << "null is an empty oldest-format profile";
  // Values that are neither object nor null count as success and stay as they were, so telling
  // that they are no profile is left to whoever reads them.
  for (const char* other : {"[]", "\"text\"", "3", "true"}) {
    json value = parse(other);
    ASSERT_TRUE(profile_upgrade_to_current(value));
    EXPECT_EQ(value, parse(other)) << "not upgraded: " << other;
  }
  // The first two actions show that an object without an instruction and a null are accepted,
  // which leaves the 7 as the cause of the failure. Events are more lenient, as the string among
  // them in the test above passes through.
  json with_bad_action = parse(R"({"actions":[{"id":"a"},null,7]})");
  EXPECT_FALSE(profile_upgrade_to_current(with_bad_action)) << "an action that is neither object nor null";
}

}  // namespace
