/*
 * Checks how combo limits are collected from the `events` list of a legacy profile into a map from
 * action to limit.
 */
#include <gtest/gtest.h>

#include "vortiq/json/reader.hpp"
#include "vortiq/records/event/event.hpp"

using namespace vortiq::records::event;

namespace {

// As the profile loader sees it: text parsed by the program's reader (integers kept apart from floats).
nlohmann::json parsed(std::string_view text) {
  // The text must be valid JSON, since the result is dereferenced at once.
  return *vortiq::json::parse_value(text);
}

TEST(LegacyEvents, ComboLimitsByAction) {
  struct Case {
    std::string profile;
    std::optional<ComboLimits> limits;
  };
  // A missing or non-array `events` gives no map, an empty array an empty one. Unusable entries
  // are skipped without failing the rest. Only non-negative integers count, so 2.0, -1 and "4" are
  // dropped, while 0 and the largest 64-bit value stay. With 3 and then 5 for one action, 5
  // remains.
  const Case cases[] = {
      {R"({"version":"1.0.0","actions":[]})", std::nullopt},
      {R"({"events":{"action":"a"}})", std::nullopt},
      {R"({"events":[]})", ComboLimits{}},
      {R"({"events":[{"action":"a","filter":{"max_combo":3}},{"action":"a","filter":{"max_combo":5}}]})",
       ComboLimits{{"a", 5}}},
      {R"({"events":[{"action":"a","filter":{"max_combo":2.5}},{"action":"b","filter":{"max_combo":-1}},
                     {"action":"c","filter":{"max_combo":"4"}},{"action":"d","filter":{"max_combo":2.0}},
                     {"action":"e","filter":{"max_combo":18446744073709551615}}]})",
       ComboLimits{{"e", 18446744073709551615ull}}},
      {R"({"events":[{"action":7,"filter":{"max_combo":3}},{"action":"b"},{"action":"c","filter":[1]},
                     5,{"action":"d","filter":{"max_combo":0,"type":"gift"}},{"filter":{"max_combo":1}}]})",
       ComboLimits{{"d", 0}}},
      {R"({"events":[{"action":"a","filter":{"type":"gift"}},{"action":"A","filter":{"max_combo":1}}]})",
       ComboLimits{{"A", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_combo_limits(parsed(c.profile)), c.limits) << c.profile;
}

}  // namespace
