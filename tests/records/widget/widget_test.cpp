/*
 * Fixes the rules for reading and writing whole widgets, both as JSON text and as JSON values in
 * memory. Tables of small documents are fed to a reader and compared with the expected result or
 * error message. Later tests build a full sample of each type and send it through both forms and
 * back. The final test compares the program's type tags with the lists in the sources of the two
 * pages, so it needs the source tree on disk when it runs.
 */
#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/widget/widget.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace json = vortiq::json;
using namespace vortiq::records::widget;

namespace {

constexpr std::string_view id_text = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Has the wording and order of the list in the unknown variant message, so a new type has to be
// added here too.
const std::string ten_tags =
    "one of `best_gift`, `game_overlay`, `goal`, `image`, `table`, `table2`, `text`, `timer`, `video`, `x1`";

std::string outcome(const json::Result<Widget>& w) {
  return w ? "ok" : w.error().message();
}

TEST(Widget, ReadingRulesFromText) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // `type` and `name` are required and may stand in either order. In the array form the tag is
  // taken off first and the rest is counted without it: `["image"]` has length 0, and seven
  // elements are reported as 6 against the 5 allowed. `bounds` and `setup` may be absent but not
  // null. `execution_data` and `o_active` are treated as unknown keys, so their values are not
  // checked.
  const Case cases[] = {
      {R"({"type":"image","name":"I"})", "ok"},
      {R"({"name":"I","screen":2,"type":"image"})", "ok"},
      {R"({"type":"goal"})", "missing field `name`"},
      {R"({"type":"goal","name":null})", "invalid type: null, expected a string"},
      {R"({"name":"G"})", "missing field `type`"},
      {R"({"type":"Goal","name":"G"})", "unknown variant `Goal`, expected " + ten_tags},
      {R"({"type":1,"name":"G"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"text","type":"text","name":"T"})", "duplicate field `type`"},
      {R"({"type":"text","name":"T","name":"U"})", "duplicate field `name`"},
      {R"({"type":"text","name":"T","bounds":null})", "invalid type: null, expected struct Bounds"},
      {R"({"type":"text","name":"T","bounds":{"isVisible":0}})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"type":"text","name":"T","screen":3})", "ok"},
      {R"({"type":"text","name":"T","screen":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"type":"text","name":"T","screen":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"text","name":"T","screen":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"text","name":"T","id":"abc"})", "UUID parsing failed: "},
      {R"({"type":"text","name":"T","id":5})", "invalid type: integer `5`, expected a UUID string"},
      {R"({"type":"text","name":"T","execution_data":{"x":1},"o_active":"yes","other":null})", "ok"},
      {R"({"type":"text","name":"T","setup":{}})", "ok"},
      {R"({"type":"text","name":"T","setup":{"settings":null}})", "invalid type: null, expected a map"},
      {R"({"type":"text","name":"T","setup":null})", "invalid type: null, expected struct Setup"},
      {R"(["text","T"])", "ok"},
      {R"(["image"])", "invalid length 0, expected struct WidgetStruct with 5 elements"},
      {R"([])", "missing field `type`"},
      {R"(["text","T",{},{},0,")" + std::string(id_text) + R"(",1])",
       "invalid length 6, expected 5 elements in sequence"},
      {R"(["text",null])", "invalid type: null, expected a string"},
      {R"("text")", R"(invalid type: string "text", expected internally tagged enum Widget)"},
      {R"({"type":"text","name":"T"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto w = deserialize_widget_text(c.text);
    if (c.outcome.ends_with(": ")) {
      EXPECT_TRUE(outcome(w).starts_with(c.outcome)) << c.text << " -> " << outcome(w);
    } else {
      EXPECT_EQ(outcome(w), c.outcome) << c.text;
    }
  }
}

TEST(Widget, DefaultsAndFreshIdentity) {
  auto a = deserialize_widget_text(R"({"type":"image","name":"I"})");
  auto b = deserialize_widget_text(R"({"type":"image","name":"I"})");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(widget_type(*a), WidgetType::Image);
  const auto& w = std::get<ImageWidget>(*a);
  EXPECT_EQ(w.name, "I");
  EXPECT_EQ(w.screen, 0u);
  EXPECT_EQ(w.setup.settings, nlohmann::json::object());
  EXPECT_TRUE(w.setup.assets.empty());
  EXPECT_EQ(w.bounds.width, 200.0);
  EXPECT_TRUE(w.bounds.is_visible);
  // A version-4 identifier of the RFC 4122 variant, new on every read.
  EXPECT_EQ(w.id.bytes()[6] >> 4, 4);
  EXPECT_EQ(w.id.bytes()[8] & 0xC0, 0x80);
  EXPECT_NE(widget_id(*a), widget_id(*b));
  // Fresh runtime data and an inactive flag.
  ASSERT_TRUE(w.execution_data);
  EXPECT_EQ(w.execution_data->data.duration, 0u);
  EXPECT_FALSE(w.o_active->active);
  // Compares the handles, not the contents: two reads must not share one runtime record.
  EXPECT_NE(w.execution_data, std::get<ImageWidget>(*b).execution_data);

  auto goal = deserialize_widget_text(R"({"type":"goal","name":"G"})");
  ASSERT_TRUE(goal);
  const auto& settings = std::get<GoalWidget>(*goal).setup.settings;
  EXPECT_EQ(settings.bar_color, "blue");
  ASSERT_EQ(settings.items.size(), 1u);
  EXPECT_EQ(settings.items[0].amount, 200.0);
  EXPECT_EQ(std::get<GoalWidget>(*goal).execution_data->data.selected, "0");
  auto table2 = deserialize_widget_text(R"({"name":"T","type":"table2"})");
  ASSERT_TRUE(table2);
  EXPECT_EQ(std::get<Table2Widget>(*table2).setup.settings.columns, 5u);
}

TEST(Widget, IdentifiersInEveryForm) {
  // Upper case, braces, the `urn:uuid:` prefix and missing hyphens are accepted on input; the
  // output has a single form, lower case with hyphens.
  for (std::string form :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8"}) {
    auto w = deserialize_widget_text(R"({"type":"x1","name":"X","id":")" + form + R"("})");
    ASSERT_TRUE(w) << form;
    EXPECT_EQ(widget_id(*w).to_string(), id_text);
  }
}

TEST(Widget, UnknownKeysAreDroppedEverywhere) {
  // `flipped` and `is_locked` name fields in the program, but the JSON keys are `fliped` and
  // `isLocked`. They are therefore dropped like `extra`, and both fields stay false. A change to
  // the spelling of either key would change the written form.
  auto w = deserialize_widget_text(
      R"({"type":"text","name":"T","extra":1,"bounds":{"flipped":true,"is_locked":true,"x":10,"y":-2.5,"width":1},
          "setup":{"settings":{"b":1,"a":2},"other":[]},"id":")" +
      std::string(id_text) + R"("})");
  ASSERT_TRUE(w) << w.error().text();
  const auto& b = std::get<TextWidget>(*w).bounds;
  EXPECT_FALSE(b.flipped);
  EXPECT_FALSE(b.is_locked);
  EXPECT_EQ(b.x, 10.0);
  EXPECT_EQ(b.y, -2.5);
  EXPECT_EQ(b.width, 1.0);
  EXPECT_EQ(b.height, 200.0);
  // The text form starts with `type` and keeps a fixed field order, except inside free-form
  // settings, which are a sorted map. The value form below sorts the keys at each level.
  EXPECT_EQ(
      widget_to_json_text(*w),
      R"({"type":"text","name":"T","bounds":{"isLocked":false,"isVisible":true,"fliped":false,"transform":"",)"
      R"("width":1.0,"height":200.0,"x":10.0,"y":-2.5,"scale":1.0},"setup":{"settings":{"a":2,"b":1},"assets":{}},)"
      R"("screen":0,"id":")" +
          std::string(id_text) + R"("})");
  EXPECT_EQ(
      json::dump(*serialize_widget(*w)),
      R"({"bounds":{"fliped":false,"height":200.0,"isLocked":false,"isVisible":true,"scale":1.0,"transform":"",)"
      R"("width":1.0,"x":10.0,"y":-2.5},"id":")" +
          std::string(id_text) +
          R"(","name":"T","screen":0,"setup":{"assets":{},"settings":{"a":2,"b":1}},"type":"text"})");
}

TEST(Widget, BoundsForms) {
  struct Case {
    std::string bounds;
    std::string outcome;  // the bounds written back, or the message
  };
  const std::string defaults =
      R"({"isLocked":false,"isVisible":true,"fliped":false,"transform":"","width":200.0,"height":200.0,"x":0.0,"y":0.0,"scale":1.0})";
  // An array may stop early and the remaining fields keep their defaults: `[true]` sets `isLocked`
  // alone. Its order is that of the written text, so in `1,2,3,4,5` the width is 1, the height 2,
  // x 3, y 4 and the scale 5. Integers are accepted for these and written back as `1.0` and so on.
  const Case cases[] = {
      {"{}", defaults},
      {"[]", defaults},
      {"[true]",
       R"({"isLocked":true,"isVisible":true,"fliped":false,"transform":"","width":200.0,"height":200.0,"x":0.0,"y":0.0,"scale":1.0})"},
      {R"j([false,false,true,"rotate(90deg)",1,2,3,4,5])j",
       R"j({"isLocked":false,"isVisible":false,"fliped":true,"transform":"rotate(90deg)","width":1.0,"height":2.0,"x":3.0,"y":4.0,"scale":5.0})j"},
      {R"([false,false,true,"",1,2,3,4,5,6])", "invalid length 10, expected 9 elements in sequence"},
      {R"({"width":"100"})", R"(invalid type: string "100", expected f64)"},
      {R"({"transform":null})", "invalid type: null, expected a string"},
      {R"({"isLocked":1})", "invalid type: integer `1`, expected a boolean"},
      {"5", "invalid type: integer `5`, expected struct Bounds"},
  };
  for (const auto& c : cases) {
    auto w = deserialize_widget_text(R"({"type":"video","name":"V","bounds":)" + c.bounds + "}");
    std::string got = w ? "" : w.error().message();
    if (w) {
      json::TextWriter tw(got);
      write_bounds(tw, std::get<VideoWidget>(*w).bounds);
    }
    EXPECT_EQ(got, c.outcome) << c.bounds;
  }
}

TEST(Widget, FromAValueTheLastNameWinsAndTheFirstBadKeyInKeyOrderIsReported) {
  // The parse merges the two names before the widget reader sees them, so the duplicate field
  // error of the text form cannot arise here.
  auto w = deserialize_widget_value(nlohmann::json::parse(R"({"type":"text","name":"T","name":"U"})"));
  ASSERT_TRUE(w);
  EXPECT_EQ(widget_name(*w), "U");
  // From a value the keys come sorted: "bounds" before "screen".
  auto bad =
      deserialize_widget_value(nlohmann::json::parse(R"({"type":"text","screen":-1,"name":"T","bounds":5})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: integer `5`, expected struct Bounds");
  // From text the first in the document.
  auto bad_text = deserialize_widget_text(R"({"type":"text","screen":-1,"name":"T","bounds":5})");
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message(), "invalid value: integer `-1`, expected u64");
}

TEST(Widget, BorrowedValueIsLeftIntactAndSocketArgumentsTakeTheFirst) {
  const nlohmann::json value = nlohmann::json::parse(R"({"type":"timer","name":"T","screen":4})");
  auto w = deserialize_widget_value_ref(value);
  ASSERT_TRUE(w);
  EXPECT_EQ(value["name"], "T");
  EXPECT_EQ(widget_screen(*w), 4u);

  // The second argument is a string, which would be refused as a widget, so success shows that it
  // is not read.
  std::vector<nlohmann::json> args{value, nlohmann::json("ignored")};
  auto s = deserialize_widget_socket_args(args);
  ASSERT_TRUE(s);
  EXPECT_EQ(widget_type(*s), WidgetType::Timer);
  // An empty list is an error with its own message, not a widget of defaults.
  auto none = deserialize_widget_socket_args({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "first element not found");
}

TEST(Widget, NonFiniteNumbersAreWrittenAsNullInTextAndRefusedInValues) {
  auto w = deserialize_widget_text(R"({"type":"image","name":"I"})");
  // JSON has no number for NaN. The text writer puts null in its place, while the value form fails
  // as a whole, so its callers have to check the result.
  std::get<ImageWidget>(*w).bounds.x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(widget_to_json_text(*w).find(R"("x":null)"), std::string::npos);
  auto v = serialize_widget(*w);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "a number that is not finite cannot be stored");
}

// One widget of every type, with no value left at its default, through both forms and back.
Widget sample(WidgetType t) {
  // The fixed identifier makes two samples of a type comparable, since an absent one would be new
  // on each read.
  auto w = *deserialize_widget_text(R"({"type":")" + std::string(widget_tag(t)) +
                                    R"j(","name":"N ç \"q\"","screen":7,
      "bounds":[true,false,true,"scale(2)",320.5,180,-12,40.25,0.75],"id":")j" +
                                    std::string(id_text) + R"("})");
  // Goal and table2 have settings structs of their own; the remaining types take the free-form
  // object. A new type with its own struct needs a branch here, or it falls into the last one.
  std::visit(
      [](auto& s) {
        using S = typename std::decay_t<decltype(s)>::Settings;
        if constexpr (std::is_same_v<S, GoalSettings>) {
          s.setup.settings =
              GoalSettings{"red", "#000", "rgb(1, 2, 3)", {{50}, {0.5}}, {*json::Uuid::parse(id_text)}};
        } else if constexpr (std::is_same_v<S, Table2Settings>) {
          s.setup.settings = Table2Settings{3, 2, 9, false, 12.5, {"blue", 2.5}, {"green"}};
        } else {
          // Holds null, integers, a fraction, a negative number and non-ASCII text, so a loss of
          // kind or encoding shows after the round trip.
          s.setup.settings = {
              {"text", "Olá"}, {"size", 14}, {"nested", {{"z", nullptr}, {"a", {1, 2.5, -3}}}}};
        }
      },
      w);
  return w;
}

TEST(Widget, EveryTypeRoundTripsThroughTextAndValue) {
  for (std::size_t i = 0; i < widget_tags.size(); ++i) {
    // The index is cast to the enum, so `WidgetType` has to number its types from 0 without gaps.
    const auto type = static_cast<WidgetType>(i);
    const Widget w = sample(type);
    const auto value = serialize_widget(w);
    ASSERT_TRUE(value) << widget_tag(type);
    EXPECT_EQ((*value)["type"], widget_tag(type));

    auto from_text = deserialize_widget_text(widget_to_json_text(w));
    ASSERT_TRUE(from_text) << widget_tag(type) << ": " << from_text.error().text();
    EXPECT_EQ(widget_type(*from_text), type);
    // Widgets are compared by what they write, which leaves out the runtime data that each read
    // creates afresh.
    EXPECT_EQ(*serialize_widget(*from_text), *value) << widget_tag(type);

    auto from_value = deserialize_widget_value(nlohmann::json(*value));
    ASSERT_TRUE(from_value) << widget_tag(type) << ": " << from_value.error().text();
    EXPECT_EQ(*serialize_widget(*from_value), *value) << widget_tag(type);
    EXPECT_EQ(widget_to_json_text(*from_value), widget_to_json_text(w)) << widget_tag(type);
  }
}

TEST(Widget, CopiesShareRuntimeData) {
  Widget w = sample(WidgetType::Timer);
  Widget copy = w;
  // Set through the copy and seen as 99 in the original: the two share the runtime record and the
  // active flag, but each has its own name.
  std::get<TimerWidget>(copy).execution_data->data.deadline = 99;
  std::get<TimerWidget>(copy).name = "other";
  EXPECT_EQ(std::get<TimerWidget>(w).execution_data->data.deadline, 99u);
  EXPECT_EQ(std::get<TimerWidget>(w).o_active, std::get<TimerWidget>(copy).o_active);
  EXPECT_NE(widget_name(w), "other");
}

// The main window and the overlay page key their tables by a union of the tags, so their compilers ask
// for every type in those lists: each list holds the program's tags, no more and no fewer.
std::vector<std::string> page_tags(const std::filesystem::path& file) {
  // A file that cannot be opened leaves the text empty, so the marker is not found and an empty
  // list comes back, which the test reports as a mismatch.
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto begin = text.find("WIDGET_TAGS = [");
  const auto end = text.find(']', begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  const std::string list = text.substr(begin, end - begin);
  // Takes what stands between single quotes: `['goal', 'x1']` yields goal and x1. Tags in double
  // quotes would be missed.
  const std::regex quoted("'([^']*)'");
  std::vector<std::string> tags;
  // The iterator refers to `list` and `quoted`, so both are named variables that outlive the loop.
  for (std::sregex_iterator it(list.begin(), list.end(), quoted), last; it != last; ++it)
    tags.push_back((*it)[1]);
  return tags;
}

TEST(Widget, ThePagesKnowEveryTypeOfTheProgram) {
  // Vectors are compared, so the pages must list the tags in the program's order too.
  const std::vector<std::string> program(widget_tags.begin(), widget_tags.end());
  for (const char* file : {"frontend/src/lib/widgetTypes.ts", "overlay/src/widgetTypes.ts"})
    EXPECT_EQ(page_tags(std::filesystem::path(VORTIQ_SOURCE_DIR) / file), program) << file;
}

}  // namespace
