#include "vortiq/actions/textmacro/textmacro.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using vortiq::actions::textmacro::expand_text_macros;

struct Case {
  const char* text;
  const char* expected;
};

class Macros : public testing::TestWithParam<Case> {};

// The item object comes first, the event payload second, as the steps pass them.
TEST_P(Macros, ExpandAgainstItemThenPayload) {
  const json item =
      json::parse(R"({"amount": 10, "nothing": null, "user": "bob", "list": [1], "obj": {"a": 1},
                                   "neg": -7, "big": 18446744073709551615, "yes": true, "no": false,
                                   "two": 2.0, "half": 0.5, "huge": 1e21, "tiny": 1.5e-7, "pi": 3.14159,
                                   "nested": "${user}", "名前": "ok", "brace": "}"})");
  const json payload = json::parse(R"({"amount": 20, "nothing": "shadowed", "only_payload": "p"})");
  EXPECT_EQ(expand_text_macros(GetParam().text, {item, payload}), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Macros,
    testing::Values(
        // lookup order and kinds
        Case{"${amount}", "10"}, Case{"${only_payload}", "p"}, Case{"${user}!", "bob!"}, Case{"${neg}", "-7"},
        Case{"${big}", "18446744073709551615"}, Case{"${yes}/${no}", "true/false"}, Case{"${two}", "2"},
        Case{"${half}", "0.5"}, Case{"${huge}", "1000000000000000000000"}, Case{"${tiny}", "0.00000015"},
        Case{"${pi}", "3.14159"},
        // null, arrays and objects give nothing and beat both a later object and the default
        Case{"[${nothing, d}]", "[]"}, Case{"[${list}][${obj}]", "[][]"},
        // defaults
        Case{"${missing}", ""}, Case{"${missing, fallback }", "fallback "}, Case{"${missing,x}", "x"},
        Case{"${missing, }", " "}, Case{"${a, x}y}", "xy}"}, Case{"${amount, 99}", "10"},
        // not placeholders
        Case{"${user.name}", "${user.name}"}, Case{"${ name}", "${ name}"},
        Case{"$name {name}", "$name {name}"}, Case{"${user", "${user"}, Case{"${user,}", "${user,}"},
        Case{"${}", "${}"},
        // neighbours, unchanged text around, no second pass, Unicode word characters
        Case{"${user}${amount}", "bob10"}, Case{"a ${user} b ${amount} c", "a bob b 10 c"},
        Case{"${nested}", "${user}"}, Case{"${brace}", "}"}, Case{"é ${名前} ü", "é ok ü"}, Case{"", ""},
        // texts with no "${" at all, and a "${" right after another "$"
        Case{"plain text", "plain text"}, Case{"$", "$"}, Case{"{user}", "{user}"},
        Case{"$ {user}", "$ {user}"}, Case{"$${user}", "$bob"}, Case{"${${user}}", "${bob}"}));

TEST(MacrosObjects, NoObjectsAndNonObjectsHoldNothing) {
  EXPECT_EQ(expand_text_macros("${a, d}", {}), "d");
  const json not_an_object = json::array({"a"});
  const json object = {{"a", "x"}};
  EXPECT_EQ(expand_text_macros("${a}", {not_an_object, object}), "x");
}

// Expansions run on every worker at once: each must see its own text and objects only.
TEST(MacrosThreads, ConcurrentExpansionsKeepTheirOwnResults) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      const json item = {{"n", t}, {"user", "u" + std::to_string(t)}};
      const std::string text = "${user} has ${n} and ${missing, " + std::to_string(t) + "}";
      const std::string expected =
          "u" + std::to_string(t) + " has " + std::to_string(t) + " and " + std::to_string(t);
      for (int k = 0; k < 2000; ++k) wrong[t] += expand_text_macros(text, {item}) != expected;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
