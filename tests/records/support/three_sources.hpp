// Reads one JSON text from each source a record reader serves: the text itself, the value parsed from it, and
// the content held from it (members in text order, repeats kept). A read that succeeds is shown by `show`,
// one that fails by its error text, so one table row states all three outcomes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"

namespace vortiq::test {

struct Outcome {
  std::string text, value, held;
};

// The same outcome from every source.
inline Outcome same(std::string o) {
  return {o, o, o};
}
// The same failure from every source, the text one with its position.
inline Outcome fails(const std::string& msg, const std::string& at) {
  return {msg + " at " + at, msg, msg};
}

template <class F, class Show>
Outcome read_three(std::string_view text, F read, Show show) {
  auto outcome = [&](auto r) -> std::string { return r ? show(*r) : r.error().text(); };
  Outcome o;
  o.text = outcome(json::from_text(text, read));
  auto parsed = json::parse_value(text);
  if (!parsed) throw std::runtime_error("fixture does not parse: " + std::string(text));
  o.value = outcome(json::from_value(std::move(*parsed), read));
  auto held = json::from_text(text, [](json::Reader& r) { return r.hold(); });
  if (!held) throw std::runtime_error("fixture cannot be held: " + std::string(text));
  o.held = outcome(json::from_held(std::move(*held), read));
  return o;
}

struct Row {
  std::string input;
  Outcome expected;
};

template <class F, class Show>
void check_rows(std::initializer_list<Row> rows, F read, Show show) {
  for (const auto& row : rows) {
    const auto got = read_three(row.input, read, show);
    EXPECT_EQ(got.text, row.expected.text) << "from text: " << row.input;
    EXPECT_EQ(got.value, row.expected.value) << "from a value: " << row.input;
    EXPECT_EQ(got.held, row.expected.held) << "from held content: " << row.input;
  }
}

}  // namespace vortiq::test
