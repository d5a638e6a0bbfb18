#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/trigger/trigger.hpp"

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

}  // namespace
