#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "vortiq/assets/store.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/profile/profile.hpp"

namespace assets = vortiq::assets;
namespace json = vortiq::json;
namespace action = vortiq::records::action;
namespace trigger = vortiq::records::trigger;
namespace widget = vortiq::records::widget;
using namespace vortiq::records::profile;

namespace {

const std::filesystem::path golden_dir =
    std::filesystem::path(VORTIQ_SOURCE_DIR) / "tests/records/profile/golden";

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A profile file as the loader has it: text parsed into a value first.
nlohmann::json parsed(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << v.error().text();
  return v ? std::move(*v) : nlohmann::json();
}

struct Read {
  json::Result<Profile> profile;
  std::string err;
};

Read read_profile(nlohmann::json value) {
  std::ostringstream err;
  auto p = profile_from_value(std::move(value), err);
  return Read{std::move(p), err.str()};
}

class ProfileFile : public testing::Test {
 protected:
  ProfileFile() { scope_.store().insert(picture_); }
  const std::string hash_ = "5d41402abc4b2a76b9719d911017c592aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  assets::ScopedAssetStore scope_;
  assets::Asset picture_{hash_, hash_};
};

TEST_F(ProfileFile, WrittenExactlyAsOnDisk) {
  auto r = read_profile(parsed(file_text(golden_dir / "profile_input.json")));
  ASSERT_TRUE(r.profile) << r.profile.error().text();
  EXPECT_EQ(r.err, "");
  // The icon, the sound and the image widget each hold the stored picture.
  EXPECT_EQ(assets::asset_reference_count(picture_), 3u);

  const std::string golden = file_text(golden_dir / "profile.json");
  auto text = profile_to_file_text(*r.profile);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, golden);

  // The stored form reads back to itself.
  auto again = read_profile(parsed(golden));
  ASSERT_TRUE(again.profile) << again.profile.error().text();
  EXPECT_EQ(*profile_to_file_text(*again.profile), golden);
}

TEST(ProfilesConfigFile, WrittenExactlyAsOnDisk) {
  auto c = json::from_text(file_text(golden_dir / "profile_list_input.json"), deserialize_profiles_config);
  ASSERT_TRUE(c) << c.error().text();
  const std::string golden = file_text(golden_dir / "profile_list.json");
  EXPECT_EQ(profiles_config_to_file_text(*c), golden);
  EXPECT_EQ(profiles_config_to_file_text(*json::from_text(golden, deserialize_profiles_config)), golden);
  EXPECT_EQ(profiles_config_to_file_text(
                ProfilesConfig{*json::Uuid::parse("00000000-0000-4000-8000-000000000002"), {}}),
            "{\n  \"current\": \"00000000-0000-4000-8000-000000000002\",\n  \"items\": []\n}");
}

TEST(Profile, ReadingRules) {
  const std::string id = R"("id":"00000000-0000-4000-8000-0000000000aa")";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"name":"P","description":"",)" + id + "}", "ok"},
      {R"({"name":"P","description":"",)" + id + R"(,"theme":"dark","name":"Q"})", "ok"},
      {R"({"description":"",)" + id + "}", "missing field `name`"},
      {"{" + id + "}", "missing field `name`"},
      {R"({"name":"P",)" + id + "}", "missing field `description`"},
      {R"({"name":"P","description":""})", "missing field `id`"},
      {R"({"name":null,"description":"",)" + id + "}", "invalid type: null, expected a string"},
      {R"({"name":"P","description":"","id":5})", "invalid type: integer `5`, expected a UUID string"},
      {R"({"name":"P","description":"","id":"nope"})", "UUID parsing failed: "},
      {R"({"name":"P","description":"",)" + id + R"(,"version":null})",
       "invalid type: null, expected a string"},
      {R"({"name":"P","description":"",)" + id + R"(,"actions":{}})",
       "invalid type: map, expected a sequence of Action elements to deserialize into Actions"},
      {R"({"name":"P","description":"",)" + id + R"(,"events":null})",
       "invalid type: null, expected a sequence of Trigger elements to deserialize into Triggers"},
      {R"({"name":"P","description":"",)" + id + R"(,"widgets":"x"})",
       R"(invalid type: string "x", expected a sequence of Widget elements to deserialize into Widgets)"},
      {R"(["P","","00000000-0000-4000-8000-0000000000aa"])", "ok"},
      {R"(["P",""])", "invalid length 2, expected struct Profile with 7 elements"},
      {R"(["P","","00000000-0000-4000-8000-0000000000aa",[],[],[],"2.1.0",1])",
       "invalid length 8, expected fewer elements in array"},
      {R"("P")", R"(invalid type: string "P", expected struct Profile)"},
  };
  for (const auto& c : cases) {
    auto r = read_profile(parsed(c.text));
    const std::string got = r.profile ? "ok" : r.profile.error().text();
    if (c.outcome.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.outcome)) << c.text << " -> " << got;
    else
      EXPECT_EQ(got, c.outcome) << c.text;
  }
}

TEST(Profile, MinimalProfileGetsEverySortedKey) {
  auto r = read_profile(parsed(R"({"name":"P","name":"Q","description":"","theme":1,
                                   "id":"{00000000-0000-4000-8000-0000000000AA}"})"));
  ASSERT_TRUE(r.profile);
  EXPECT_EQ(r.profile->name->get(), "Q");
  EXPECT_EQ(r.profile->version, "2.1.0");
  EXPECT_FALSE(r.profile->o_active->active);
  EXPECT_EQ(*profile_to_file_text(*r.profile),
            "{\n"
            "  \"actions\": [],\n"
            "  \"description\": \"\",\n"
            "  \"events\": [],\n"
            "  \"id\": \"00000000-0000-4000-8000-0000000000aa\",\n"
            "  \"name\": \"Q\",\n"
            "  \"version\": \"2.1.0\",\n"
            "  \"widgets\": []\n"
            "}");
}

TEST(Profile, BadListElementsAreLeftOutWithALineEach) {
  auto r = read_profile(parsed(R"({"name":"P","description":"","id":"00000000-0000-4000-8000-0000000000aa",
      "actions":[{"name":"A"}],
      "events":[{"filter":5,"active":true,"id":"00000000-0000-4000-8000-000000000001"}],
      "widgets":[{"type":"text"},{"type":"text","name":"ok"}]})"));
  ASSERT_TRUE(r.profile) << r.profile.error().text();
  EXPECT_EQ(r.err,
            "Erro ao desserializar Action: missing field `instruction`\n"
            "Erro ao desserializar Trigger: invalid type: integer `5`, expected a map\n"
            "Erro ao desserializar Widget: missing field `name`\n");
  EXPECT_TRUE(action::actions_list_ordered(r.profile->actions).empty());
  EXPECT_TRUE(trigger::triggers_ordered_ids(r.profile->events).empty());
  EXPECT_EQ(widget::widgets_collect(r.profile->widgets).size(), 1u);
}

// A file of the current form is read straight from its text; whatever that reading gives must be what reading
// the parsed value gives (records, left-out elements and their lines), and anything it cannot give exactly
// (a repeated profile member, an older format, a text that does not read) is left to the parsed value.
TEST_F(ProfileFile, ReadingStraightFromTheTextGivesWhatTheValueGives) {
  const std::string head = R"({"name":"P","description":"d","id":"00000000-0000-4000-8000-0000000000aa",)";
  const std::string action_a = R"({"name":"A","id":"00000000-0000-4000-8000-000000000001","icon":null,)"
                               R"("instruction":{"i":{"t":"Delay","c":1.5},"e":{"repeat_count":2}}})";
  std::string deep = "1";
  for (int i = 0; i < 127; ++i) deep = "[" + deep + "]";
  // Stored steps name their variant after the content ("c" sorts before "t"); the straight reading takes the
  // content as the variant it looks like, so a content that looks like another variant, or anything else
  // around the name, must come out as the parsed value reads it.
  const auto with_step = [&](const std::string& step) {
    return head + R"("version":"2.1.0","actions":[)" + action_a +
           R"(,{"name":"S","id":"00000000-0000-4000-8000-000000000002","instruction":{"e":{"repeat_count":1},"i":)" +
           step + "}}]}";
  };
  const auto nested = [&](int levels) { return deep.substr(127 - levels, deep.size() - 2 * (127 - levels)); };
  struct Case {
    std::string name;
    std::string text;
    bool straight;  // read from the text; otherwise left to the parsed value
  };
  const Case cases[] = {
      {"golden stored form", file_text(golden_dir / "profile.json"), true},
      {"golden hand-written form", file_text(golden_dir / "profile_input.json"), true},
      {"members in any order",
       R"({"version":"2.1.0","actions":[)" + action_a + R"(],)" + head.substr(1) +
           R"("events":[],"widgets":[]})",
       true},
      // The parsed value keeps the last of repeated keys; inside an element that element alone is re-read.
      {"repeated key in an action",
       head + R"("version":"2.1.0","actions":[)" + action_a +
           R"(,{"name":"B","name":"C","id":"00000000-0000-4000-8000-000000000002",)"
           R"("instruction":{"i":{"t":"Delay","c":1},"i":{"t":"Delay","c":2}}}]})",
       true},
      {"elements left out",
       head + R"("version":"2.1.0","actions":[{"name":"A"},)" + action_a +
           R"(],"events":[{"filter":5,"active":true,"id":"00000000-0000-4000-8000-000000000001"}],)"
           R"("widgets":[{"type":"text"},{"type":"text","name":"ok","id":"00000000-0000-4000-8000-0000000000c1"}]})",
       true},
      {"an element too short as an array", head + R"("version":"2.1.0","actions":[["A"]]})", true},
      {"lists in another order, each with an element left out",
       head +
           R"("widgets":[{"type":"text"}],"events":[{"filter":5}],"version":"2.1.0","actions":[{"name":"A"}]})",
       true},
      {"stored step in a stored container",
       with_step(
           R"({"c":{"execution_method":{"t":"Sequence"},"instructions":[{"e":{"repeat_count":1},)"
           R"("i":{"c":{"duration":0.5,"keys":["KeyA"]},"t":"Keyboard"}},{"i":{"c":2.5,"t":"Delay"}}]},)"
           R"("t":"Container"})"),
       true},
      {"stored step whose content looks like another variant",
       with_step(R"({"c":{"command":"x","url":"http://127.0.0.1:1/"},"t":"Webhook"})"), true},
      {"stored step whose content is not its variant's", with_step(R"({"c":{"url":"x"},"t":"Command"})"),
       true},
      {"stored step with a member after its name", with_step(R"({"c":1,"t":"Delay","x":[2]})"), true},
      {"stored step with its content twice", with_step(R"({"c":1,"c":2,"t":"Delay"})"), true},
      {"stored step without its name", with_step(R"({"c":{"url":"x"}})"), true},
      {"stored step named by an object", with_step(R"({"c":{"url":"x"},"t":{"Webhook":null}})"), true},
      {"stored step with an unknown name", with_step(R"({"c":{"url":"x"},"t":"Mail"})"), true},
      {"stored step as deep as may be", with_step(R"({"c":{"event":)" + nested(121) + R"(},"t":"Widget"})"),
       true},
      {"stored step too deep", with_step(R"({"c":{"event":)" + nested(122) + R"(},"t":"Widget"})"), false},
      {"repeated profile member", head + R"("version":"2.1.0","name":"Q"})", false},
      {"no version", head + R"("actions":[)" + action_a + "]}", false},
      {"version 2.0.0", head + R"("version":"2.0.0","actions":[]})", false},
      {"version 1.0.0", head + R"("version":"1.0.0"})", false},
      {"unknown version", head + R"("version":"2.1.1"})", false},
      {"version not a string", head + R"("version":1})", false},
      {"array form", R"(["P","d","00000000-0000-4000-8000-0000000000aa",[],[],[],"2.1.0"])", false},
      {"trailing text", head + R"("version":"2.1.0"} x)", false},
      // 128 levels in all, in members that no record reads: the parsed value refuses the whole file.
      {"too deep in an ignored member", head + R"("version":"2.1.0","theme":)" + deep + "}", false},
      {"too deep in an element",
       head + R"("version":"2.1.0","actions":[{"extra":)" + deep.substr(2, deep.size() - 4) + R"(}]})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream straight_err;
    auto straight = profile_from_current_text(c.text, straight_err);
    ASSERT_EQ(straight.has_value(), c.straight);
    if (!straight) {
      EXPECT_EQ(straight_err.str(), "");
      continue;
    }
    auto parsed_value = json::parse_value(c.text);
    ASSERT_TRUE(parsed_value) << parsed_value.error().text();
    auto by_value = read_profile(std::move(*parsed_value));
    ASSERT_TRUE(by_value.profile) << by_value.profile.error().text();
    EXPECT_EQ(straight_err.str(), by_value.err);
    EXPECT_EQ(straight->version, by_value.profile->version);
    const auto straight_text = profile_to_file_text(*straight);
    const auto value_text = profile_to_file_text(*by_value.profile);
    ASSERT_TRUE(straight_text && value_text);
    EXPECT_EQ(*straight_text, *value_text);
  }
}

// The file is written straight from the records; it must be, byte for byte, the profile's JSON value printed
// pretty, and fail where building that value fails.
TEST_F(ProfileFile, StoredTextIsTheValuePrinted) {
  const auto old_path = [](const Profile& p) -> json::Result<std::string> {
    auto v = serialize_profile(p);
    if (!v) return json::fail(std::move(v).error());
    return json::dump(*v, json::Style::pretty);
  };
  std::string rich = R"({"name":"Perfil \"rico\"\n\ttab \u0001 é 😀","description":"linha 1\r\nlinha 2 \\ /",)"
                     R"("id":"00000000-0000-4000-8000-0000000000aa","version":"2.1.0","actions":[)";
  rich +=
      R"({"name":"Tudo","id":"00000000-0000-4000-8000-000000000001",)"
      R"("icon":{"name":"rosa.png","asset":")" +
      hash_ +
      R"("},)"
      R"("instruction":{"e":{"repeat_count":3,"detach":true,"uncancel":false,"combo":{"t":"MaxCombo","c":7},)"
      R"("semaphore":{"channel":2,"return":true,"ec":["Great","Less"],"priority":-4,"parallel_limit":9}},)"
      R"("i":{"t":"Container","c":{"execution_method":{"t":"Random","c":[1,3,0]},"instructions":[)"
      R"({"i":{"t":"Sound","c":{"audio":{"name":"a.mp3","asset":")" +
      hash_ +
      R"("},"volume":0.7,"cut":[0.1,1e20]}}},)"
      R"({"i":{"t":"Sound","c":{"audio":{"name":"sem asset","asset":null},"volume":-0.0,"cut":[0,2.5]}}},)"
      R"({"i":{"t":"Keyboard","c":{"keys":["KeyA","ShiftLeft",{"Unknown":999}],"duration":1.5e-7}},)"
      R"("e":{"repeat_count":1,"combo":{"t":"RepeatCombo"},"detach":false}},)"
      R"({"i":{"t":"Command","c":{"command":"say \"olá\" {user}\\n"}}},)"
      R"({"i":{"t":"Widget","c":{"event":{"z":1,"a":[true,null,{"y":-2,"b":0.25}]},)"
      R"("target":"00000000-0000-4000-8000-0000000000c1"}}},)"
      R"({"i":{"t":"Widget","c":{"event":null}}},)"
      R"({"i":{"t":"Webhook","c":{"url":"http://127.0.0.1:1/a?b=c&d"}}},)"
      R"({"i":{"t":"Delay","c":12345678901234567890}},)"
      R"({"i":{"t":"Container","c":{"execution_method":{"t":"Parallel"},"instructions":[]}}},)"
      R"({"i":{"t":"Container","c":{"execution_method":{"t":"FirstEnd"},"instructions":[)"
      R"({"i":{"t":"Delay","c":0}}]}}}]}}}},)";
  rich +=
      R"({"name":"","id":"00000000-0000-4000-8000-000000000002","instruction":{"i":{"t":"Delay","c":2}}}],)";
  rich += R"("events":[{"id":"00000000-0000-4000-8000-0000000000b1","active":true,)"
          R"("target":["00000000-0000-4000-8000-000000000001","00000000-0000-4000-8000-000000000001"],)"
          R"("filter":{"type":"tiktok","gift":5655,"amount":{"min":1,"max":1e3},"nested":{"k":[[],{}]}}},)"
          R"({"id":"00000000-0000-4000-8000-0000000000b2","active":false,"target":[],"filter":{}}],)";
  rich += R"("widgets":[]})";
  // The golden file's widgets, of every kind, complete the fixture.
  auto golden = json::parse_value(file_text(golden_dir / "profile_input.json"));
  ASSERT_TRUE(golden);
  auto fixture = json::parse_value(rich);
  ASSERT_TRUE(fixture) << fixture.error().text();
  (*fixture)["widgets"] = (*golden)["widgets"];
  const std::string fixture_text = json::dump(*fixture);

  auto r = read_profile(parsed(fixture_text));
  ASSERT_TRUE(r.profile) << r.profile.error().text();
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(action::actions_list_ordered(r.profile->actions).size(), 2u);
  ASSERT_EQ(trigger::triggers_ordered_ids(r.profile->events).size(), 2u);
  ASSERT_FALSE(widget::widgets_collect(r.profile->widgets).empty());

  auto text = profile_to_file_text(*r.profile);
  auto expected = old_path(*r.profile);
  ASSERT_TRUE(text && expected);
  EXPECT_EQ(*text, *expected);

  // What was written loads back to the same records.
  std::ostringstream err;
  auto again = profile_from_current_text(*text, err);
  ASSERT_TRUE(again);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(*profile_to_file_text(*again), *text);

  // A number that cannot be stored fails both ways with the same text.
  using Set = void (*)(action::Instruction&);
  const Set breakers[] = {
      [](action::Instruction& i) { i.i = action::Delay{std::numeric_limits<double>::infinity()}; },
      [](action::Instruction& i) {
        i.i = action::KeyboardAction{{}, std::numeric_limits<double>::quiet_NaN()};
      },
      [](action::Instruction& i) {
        action::SoundAction s;
        s.volume = -std::numeric_limits<float>::infinity();
        i.i = s;
      },
      [](action::Instruction& i) {
        action::SoundAction s;
        s.cut.second = std::numeric_limits<float>::quiet_NaN();
        i.i = s;
      },
  };
  for (auto breaker : breakers) {
    auto a = *action::actions_get_action(r.profile->actions,
                                         *json::Uuid::parse("00000000-0000-4000-8000-000000000002"));
    breaker(a.instruction);
    action::actions_upsert(r.profile->actions, a);
    auto broken = profile_to_file_text(*r.profile);
    auto broken_old = old_path(*r.profile);
    ASSERT_FALSE(broken);
    ASSERT_FALSE(broken_old);
    EXPECT_EQ(broken.error().text(), broken_old.error().text());
  }
}

// A profile large enough to come in several pieces: joined they are the whole text, and a record that cannot
// be stored, even the last one, fails the pieces with the whole text's error.
TEST(Profile, StoredTextInPiecesIsTheWholeText) {
  std::string text =
      R"({"name":"P","description":"d","id":"00000000-0000-4000-8000-0000000000aa","actions":[)";
  for (int i = 0; i < 3000; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    if (i) text += ',';
    text += std::string(R"({"name":"A","id":")") + id + R"(","instruction":{"i":{"t":"Delay","c":1.5}}})";
  }
  text +=
      R"(],"events":[{"id":"00000000-0000-4000-8000-0000000000b1","active":true,"target":[],"filter":{}}]})";
  auto r = read_profile(parsed(text));
  ASSERT_TRUE(r.profile) << r.profile.error().text();
  auto whole = profile_to_file_text(*r.profile);
  ASSERT_TRUE(whole);

  std::vector<std::string> pieces;
  const auto collect = [&](std::string_view piece) { pieces.emplace_back(piece); };
  ASSERT_TRUE(write_profile_file_text(*r.profile, collect));
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  EXPECT_EQ(joined, *whole);

  auto last = *action::actions_get_action(r.profile->actions,
                                          *json::Uuid::parse("00000000-0000-4000-8000-000000002999"));
  last.instruction.i = action::Delay{std::numeric_limits<double>::infinity()};
  action::actions_upsert(r.profile->actions, last);
  const auto broken = profile_to_file_text(*r.profile);
  ASSERT_FALSE(broken);
  pieces.clear();
  const auto in_pieces = write_profile_file_text(*r.profile, collect);
  ASSERT_FALSE(in_pieces);
  EXPECT_EQ(in_pieces.error().text(), broken.error().text());
}

TEST(Profile, CopiesShareAllButIdAndVersion) {
  auto r =
      read_profile(parsed(R"({"name":"P","description":"d","id":"00000000-0000-4000-8000-0000000000aa"})"));
  ASSERT_TRUE(r.profile);
  Profile copy = *r.profile;
  copy.name->set("Renomeado");
  copy.version = "9";
  widget::widgets_upsert(copy.widgets, *widget::deserialize_widget_text(R"({"type":"text","name":"T"})"));
  EXPECT_EQ(r.profile->name->get(), "Renomeado");
  EXPECT_EQ(r.profile->version, "2.1.0");
  EXPECT_EQ(widget::widgets_collect(r.profile->widgets).size(), 1u);
  EXPECT_EQ(copy.o_active, r.profile->o_active);
}

TEST(Profile, ARecordThatCannotBeStoredFailsTheWholeFile) {
  auto r = read_profile(parsed(R"({"name":"P","description":"","id":"00000000-0000-4000-8000-0000000000aa",
                                   "widgets":[{"type":"text","name":"T","id":"00000000-0000-4000-8000-000000000001"}]})"));
  ASSERT_TRUE(r.profile);
  auto w = widget::widgets_collect(r.profile->widgets).at(0);
  std::get<widget::TextWidget>(w).bounds.width = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(widget::widgets_replace(r.profile->widgets, w));
  auto text = profile_to_file_text(*r.profile);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "a number that is not finite cannot be stored");
}

TEST(ProfilesConfig, ReadingRules) {
  const std::string a = R"("00000000-0000-4000-8000-00000000000a")";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"items":[],"current":)" + a + "}", "ok"},
      {R"({"current":)" + a + R"(,"items":[)" + a + "," + a + R"(],"extra":{"x":[1]}})", "ok"},
      {"[" + a + ",[" + a + "]]", "ok"},
      {R"({"current":)" + a + R"(,"items":[],"items":[]})", "duplicate field `items` at line 1 column 68"},
      {R"({"items":[]})", "missing field `current` at line 1 column 12"},
      {R"({"current":)" + a + "}", "missing field `items` at line 1 column 50"},
      {R"({"current":null,"items":[]})", "invalid type: null, expected a UUID string at line 1 column 15"},
      {R"({"current":)" + a + R"(,"items":null})",
       "invalid type: null, expected a sequence at line 1 column 62"},
      {"[" + a + "]", "invalid length 1, expected struct Config with 2 elements at line 1 column 40"},
      {"[" + a + ",[],1]", "trailing characters at line 1 column 44"},
      {"7", "invalid type: integer `7`, expected struct Config at line 1 column 1"},
      {R"({"items":[],"current":)" + a + "}\n{}", "trailing characters at line 2 column 1"},
      {R"({"items":[],"current":)" + a + "} \r\n\t", "ok"},
  };
  for (const auto& c : cases) {
    auto cfg = json::from_text(c.text, deserialize_profiles_config);
    EXPECT_EQ(cfg ? "ok" : cfg.error().text(), c.outcome) << c.text;
  }
}

}  // namespace
