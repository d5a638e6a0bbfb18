/*
 * Checks that reading a stored list drops the elements it cannot read, with one stderr line for
 * each, and hands on the others in order, while input that is no array or is broken text fails the
 * whole read. Each test gives read_with a source, either a parsed value or a text, and gets back
 * the status, the names kept and the captured stderr as one Outcome.
 */
#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/records/stored_list/stored_list.hpp"

namespace json = vortiq::json;
using vortiq::records::stored_list::read_stored_list;

namespace {

struct Item {
  std::string name;
};

json::Result<Item> read_item(json::Reader& r) {
  return json::read_struct(r, "Item", Item{}, json::required("name", &Item::name));
}

struct Outcome {
  json::Status status;
  std::vector<std::string> names;
  std::string err;
};

template <class Source>
Outcome read_with(Source&& source) {
  Outcome o;
  // GoogleTest allows one stderr capture at a time, so each run has to end its own before the next
  // begins.
  testing::internal::CaptureStderr();
  o.status = source([&](json::Reader& r) {
    return read_stored_list(r, "a sequence of Item elements", "Item", read_item,
                            [&](Item&& i) { o.names.push_back(std::move(i.name)); });
  });
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

TEST(StoredList, BadElementsAreSkippedWithOneLineEach) {
  auto o = read_with([](auto read) {
    return json::from_value(nlohmann::json::parse(R"([{"name":"a"},{"nome":"b"},5,{"name":"c"}])"), read);
  });
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.names, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(o.err,
            "Erro ao desserializar Item: missing field `name`\n"
            "Erro ao desserializar Item: invalid type: integer `5`, expected struct Item\n");
}

TEST(StoredList, ElementsReadFromTextCarryNoPosition) {
  // Each element becomes a value first, as in a parsed profile.
  auto o = read_with([](auto read) { return json::from_text("[\n {\"name\": 1},\n {\"name\": \"z\"}]", read); });
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.names, (std::vector<std::string>{"z"}));
  EXPECT_EQ(o.err, "Erro ao desserializar Item: invalid type: integer `1`, expected a string\n");
}

TEST(StoredList, OnlyANonArrayOrBrokenTextFailsTheList) {
  struct Case {
    std::string text;
    std::string error;
  };
  // In the third text the break is the `]` at character 24, after a good first element, which does
  // not save the list. Such failures show in the status alone, so stderr stays empty.
  const Case cases[] = {
      {"{}", "invalid type: map, expected a sequence of Item elements at line 1 column 0"},
      {"null", "invalid type: null, expected a sequence of Item elements at line 1 column 4"},
      {"[{\"name\":\"a\"}, {\"name\":]", "expected value at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto o = read_with([&](auto read) { return json::from_text(c.text, read); });
    ASSERT_FALSE(o.status) << c.text;
    EXPECT_EQ(o.status.error().text(), c.error);
    EXPECT_EQ(o.err, "");
  }
  auto empty = read_with([](auto read) { return json::from_value(nlohmann::json::array(), read); });
  EXPECT_TRUE(empty.status);
  EXPECT_TRUE(empty.names.empty());
}

}  // namespace
