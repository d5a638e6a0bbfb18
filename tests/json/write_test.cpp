// Writers: layout, number forms, escapes, and the value field writers.
#include <pthread.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vortiq/json/number.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"

namespace json = vortiq::json;

namespace {

// Runs `work` on a thread with a small stack, so that anything that recurses once per level of
// a deep value overflows here whatever the frame size the compiler gives it.
void on_small_stack(const std::function<void()>& work) {
  constexpr std::size_t stack_bytes = 256 * 1024;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(JsonWrite, CompactAndPrettyLayout) {
  const auto v = nlohmann::json::parse(R"({"b":[1,2.0,{},-3],"a":[],"c":{"z":null,"y":"s"}})");
  EXPECT_EQ(json::dump(v), R"({"a":[],"b":[1,2.0,{},-3],"c":{"y":"s","z":null}})");
  EXPECT_EQ(json::dump(v, json::Style::pretty),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.0,\n"
            "    {},\n"
            "    -3\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"y\": \"s\",\n"
            "    \"z\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::dump(nlohmann::json::object(), json::Style::pretty), "{}");
  EXPECT_EQ(json::dump(nlohmann::json::array(), json::Style::pretty), "[]");
}

TEST(JsonWrite, TextWriterKeepsTheRecordsOrder) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object()
      .key("t")
      .string("Delay")
      .key("c")
      .f64(2)
      .key("list")
      .begin_array()
      .u64(1)
      .i64(-5)
      .end_array();
  w.key("none").null().key("flag").boolean(true).end_object();
  EXPECT_EQ(out, R"({"t":"Delay","c":2.0,"list":[1,-5],"none":null,"flag":true})");
}

TEST(JsonWrite, FloatsInTheShortestForm) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {1e20, "1e20"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123.456, "123.456"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.2345678901234568e20, "1.2345678901234568e20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_f64(c.v), c.text);
    EXPECT_EQ(json::dump(nlohmann::json(c.v)), c.text);
    EXPECT_EQ(json::parse_value(c.text)->get<double>(), c.v) << c.text;  // reads back the same
  }
  struct Case32 {
    float v;
    const char* text;
  };
  const Case32 cases32[] = {
      {0.1f, "0.1"},   {0.7f, "0.7"},       {100.0f, "100.0"}, {0.3f, "0.3"},  {1e10f, "10000000000.0"},
      {1e13f, "1e13"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},   {-0.0f, "-0.0"}};
  for (const auto& c : cases32) {
    EXPECT_EQ(json::format_f32(c.v), c.text);
    std::string out;
    json::TextWriter(out).f32(c.v);
    EXPECT_EQ(out, c.text);
  }
}

// Tricky doubles and floats, each with the text every writer gives it (the number writer, a value's dump, the
// text writer): the layout around the shortest digits, at the edges where it turns to an exponent.
TEST(JsonWrite, TrickyFloatsKeepTheirText) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},                                    // smallest subnormal
      {1.5e-323, "1.5e-323"},                                // three times it
      {2.225073858507201e-308, "2.225073858507201e-308"},    // largest subnormal
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // smallest normal
      {1.7976931348623157e308, "1.7976931348623157e308"},    // largest
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {100.0 / 3, "33.333333333333336"},
      {4.35, "4.35"},
      {1.005, "1.005"},
      {12.5, "12.5"},
      {1562.75, "1562.75"},
      {-200.0, "-200.0"},
      {0x1p50, "1125899906842624.0"},
      {0x1p50 + 0.5, "1125899906842624.5"},
      {0x1p50 / 1e4, "112589990684.2624"},
      {9007199254740992.0, "9007199254740992.0"},  // 2^53
      {9007199254740994.0, "9007199254740994.0"},  // above 2^53: every second integer
      {9999999999999998.0, "9999999999999998.0"},  // sixteen digits: still plain
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {0x1p54, "1.8014398509481984e16"},
      {0x1p63, "9.223372036854776e18"},
      {1e20, "1e20"},
      {1e21, "1e21"},
      {1.5e21, "1.5e21"},
      {1e22, "1e22"},
      {1e23, "1e23"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {0.00001, "0.00001"},
      {0.0000123, "0.0000123"},
      {0.000001, "1e-6"},
      {0.00000123, "1.23e-6"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {9.999999999999998e-8, "9.999999999999998e-8"},  // just below 1e-7
      {9.999999999999999e-6, "9.999999999999999e-6"},  // just below 1e-5
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_f64(c.v), c.text);
    EXPECT_EQ(json::dump(nlohmann::json(c.v)), c.text);
    std::string out;
    json::TextWriter(out).f64(c.v);
    EXPECT_EQ(out, c.text);
  }
  struct Case32 {
    float v;
    const char* text;
  };
  const Case32 cases32[] = {
      {-0.0f, "-0.0"},
      {1e-45f, "1e-45"},                  // smallest subnormal float
      {1.1754942e-38f, "1.1754942e-38"},  // largest subnormal float
      {1.1754944e-38f, "1.1754944e-38"},  // smallest normal float
      {3.4028235e38f, "3.4028235e38"},    // largest float
      {16777216.0f, "16777216.0"},        // 2^24
      {16777218.0f, "16777218.0"},
      {0.1f + 0.2f, "0.3"},
      {1.0f / 3, "0.33333334"},
      {9999999e6f, "9999999000000.0"},
      {1e13f, "1e13"},
      {1e21f, "1e21"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {1e-7f, "1e-7"},
  };
  for (const auto& c : cases32) {
    EXPECT_EQ(json::format_f32(c.v), c.text);
    std::string out;
    json::TextWriter(out).f32(c.v);
    EXPECT_EQ(out, c.text);
  }
}

// Doubles of a few decimals, and their neighbours one step away, powers of ten, integers about 2^50 and
// 2^53: the text reads back as the same double in the shortest digits std::to_chars finds.
TEST(JsonWrite, DoublesOfFewDecimalsKeepTheShortestDigits) {
  auto significant = [](std::string_view text) {  // the digits without sign, point, exponent and outer zeros
    std::string d;
    for (char c : text.substr(0, text.find_first_of("eE"))) {
      if (c >= '0' && c <= '9' && !(d.empty() && c == '0')) d += c;
    }
    while (!d.empty() && d.back() == '0') d.pop_back();
    return d;
  };
  auto check = [&](double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string text = json::format_f64(v);
    EXPECT_EQ(significant(text), significant(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))))
        << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  };
  const double scales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7};
  const double integers[] = {1,          3,      5,     7,         10,         12,     125,
                             999,        1001,   65535, 123456789, 0x1p50 - 1, 0x1p50, 0x1p50 + 1,
                             0x1p53 - 1, 0x1p53, 1e15,  1e16,      1e17};
  for (double m : integers)
    for (double scale : scales) {
      double v = m / scale;
      for (int step = 0; step < 3; ++step, v = std::nextafter(v, 0.0)) check(v);
      v = m / scale;
      for (int step = 0; step < 3; ++step, v = std::nextafter(v, 1e300)) check(-v);
    }
  for (int e = -12; e <= 22; ++e) {
    const double p = std::pow(10.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), 2.5 * p}) check(v);
  }
}

// Doubles of many digits: the digits the library finds, and the value read back, across every binade's
// edges, the subnormals, floats widened, and random bit patterns.
TEST(JsonWrite, DoublesOfManyDigitsKeepTheLibrarysShortestDigits) {
  // Any decimal text ("-0.00025", "1.5e-7", "100.0") as its significant digits and the decimal exponent of
  // the first of them: "25" and -4, "15" and -7, "1" and 2.
  auto significant = [](std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const auto e = text.find('e');
    int exponent = e == std::string_view::npos ? 0 : std::atoi(std::string(text.substr(e + 1)).c_str());
    const std::string_view mantissa = text.substr(0, e);
    const auto point = mantissa.find('.');
    exponent += static_cast<int>(point == std::string_view::npos ? mantissa.size() : point) - 1;
    std::string d;
    for (char c : mantissa) {
      if (c < '0' || c > '9') continue;
      if (d.empty() && c == '0') {
        --exponent;
        continue;
      }
      d += c;
    }
    while (!d.empty() && d.back() == '0') d.pop_back();
    return std::pair(d, exponent);
  };
  long checked = 0;
  auto check = [&](double v) {
    if (!std::isfinite(v) || v == 0) return;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    const auto want = significant(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    const std::string text = json::format_f64(v);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    ASSERT_EQ(significant(text), want) << text;
    ++checked;
  };
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308), -p, 3 * p}) check(v);
  }
  for (std::uint64_t bits = 1; bits < 2000; ++bits) check(std::bit_cast<double>(bits));  // subnormals
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 50000; ++i) {
    check(std::bit_cast<double>(rng()));
    check(unit(rng) * 1920);
    check(static_cast<double>(static_cast<float>(unit(rng))));
  }
  EXPECT_GT(checked, 150000);
}

// Numbers at the edges as text reads them and the writers print them: the dump of the parsed value, the
// text writer's own calls, and the library's digits for the integers.
TEST(JsonWrite, NumbersAtTheEdgesReadAndWriteAsBefore) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"7", "7"},
      {"99", "99"},
      {"100", "100"},
      {"99999999", "99999999"},
      {"100000000", "100000000"},
      {"9999999999999999", "9999999999999999"},
      {"10000000000000000", "10000000000000000"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-1", "-1"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1e308", "1e308"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"1E+2", "100.0"},
      {"2.5e-5", "0.000025"},
      {"1e-7", "1e-7"},
      {"123456789012345678901234567890", "1.2345678901234568e29"},
      {"9007199254740993", "9007199254740993"},
      {"9007199254740993.0", "9007199254740992.0"},
      {"1e21", "1e21"},
      {"1e-10", "1e-10"},
      {"-4.5e-99", "-4.5e-99"},
      {"1e99", "1e99"},
      {"1e100", "1e100"},
      {"-1.25e-100", "-1.25e-100"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"[0.1,-2.5,1e16,1e15]", "[0.1,-2.5,1e16,1000000000000000.0]"},
  };
  for (const auto& c : cases) {
    const auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json::dump(*v), c.written) << c.text;
    EXPECT_EQ(json::dump(*v, json::Style::pretty).find_first_of(" \n") == std::string::npos, !v->is_array());
    std::string out;
    json::TextWriter(out).value(*v);
    EXPECT_EQ(out, c.written) << c.text;
  }
  auto library = [](auto v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  std::vector<std::uint64_t> unsigned_cases = {0, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t p = 1; p <= std::numeric_limits<std::uint64_t>::max() / 10; p *= 10)
    for (std::uint64_t v : {p - 1, p, p + 1, 10 * p - 1}) unsigned_cases.push_back(v);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; ++i) unsigned_cases.push_back(rng() >> (rng() % 64));
  for (std::uint64_t v : unsigned_cases) {
    std::string out;
    json::TextWriter(out).u64(v);
    ASSERT_EQ(out, library(v));
    ASSERT_EQ(json::dump(nlohmann::json(v)), library(v));
    const auto signed_v = static_cast<std::int64_t>(v);
    out.clear();
    json::TextWriter(out).i64(signed_v);
    ASSERT_EQ(out, library(signed_v));
    ASSERT_EQ(json::dump(nlohmann::json(signed_v)), library(signed_v));
  }
}

// A dump's text gathered in place, then in blocks of its own, ends up whole and in order, after what the
// string held before.
TEST(JsonWrite, OutputsAcrossTheirBlocksComeOutWholeAfterWhatWasThere) {
  for (std::size_t n : {0, 1, 300, 400, 1000, 5000, 20000}) {
    nlohmann::json v = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) v.push_back({{"k", i}, {"s", std::string(i % 50, 'x')}});
    const std::string want = v.dump();
    EXPECT_EQ(json::dump(v), want);
    std::string out = "prefix:";
    json::TextWriter w(out);
    w.begin_array().value(v).value(v).end_array();
    EXPECT_EQ(out, "prefix:[" + want + "," + want + "]");
  }
}

TEST(JsonWrite, FloatFieldsAreWidenedIntoValues) {
  nlohmann::json obj;
  ASSERT_TRUE(json::json_put_f32(obj, "volume", 0.7f));
  ASSERT_TRUE(json::json_put_f32_pair(obj, "cut", {0.3f, 12.5f}));
  ASSERT_TRUE(json::json_put_f64(obj, "delay", 2.0));
  EXPECT_EQ(json::dump(obj), R"({"cut":[0.30000001192092896,12.5],"delay":2.0,"volume":0.699999988079071})");
  // Reading the stored text narrows back to the same float.
  EXPECT_EQ(static_cast<float>(json::parse_value("0.699999988079071")->get<double>()), 0.7f);
}

TEST(JsonWrite, NonFiniteNumbersAreRefusedInValuesAndNullInText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  nlohmann::json obj = nlohmann::json::object();
  for (double v : {nan, inf, -inf}) {
    auto s = json::json_put_f64(obj, "x", v);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "a number that is not finite cannot be stored");
    EXPECT_FALSE(json::json_put_f32(obj, "x", static_cast<float>(v)));
    EXPECT_FALSE(json::json_put_f32_pair(obj, "x", {1.0f, static_cast<float>(v)}));
  }
  EXPECT_TRUE(obj.empty());  // a refused field leaves the object as it was
  std::string out;
  json::TextWriter(out).begin_array().f64(nan).f32(static_cast<float>(inf)).end_array();
  EXPECT_EQ(out, "[null,null]");
}

TEST(JsonWrite, StringEscapes) {
  const std::string s = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9";
  const std::string text = json::dump(nlohmann::json(s));
  EXPECT_EQ(text, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
  EXPECT_EQ(json::parse_value(text)->get<std::string>(), s);
}

// The writer copies strings a word at a time and gathers its output in blocks: every length, every place of
// an escaped byte, strings and indents longer than a block, as values, keys and text-writer calls, must come
// out as the library's own dump writes them.
TEST(JsonWrite, StringsOfEveryLengthAndEscapePlaceAsTheLibraryWritesThem) {
  const char specials[] = {'"', '\\', '\n', '\t', '\x01', '\x1f', '/', '\x7f'};
  auto check = [](const std::string& s) {
    const nlohmann::json value(s);
    EXPECT_EQ(json::dump(value), value.dump()) << s.size();
    const nlohmann::json keyed = {{s, s}};
    EXPECT_EQ(json::dump(keyed, json::Style::pretty), keyed.dump(2)) << s.size();
    std::string text = "x";
    json::TextWriter w(text);
    w.begin_array().string(s).end_array();
    EXPECT_EQ(text, "x[" + value.dump() + "]") << s.size();
  };
  for (std::size_t n = 0; n <= 40; ++n) {
    check(std::string(n, 'a'));
    for (std::size_t at = 0; at < n; ++at)
      for (char c : specials) {
        std::string s(n, 'a');
        s[at] = c;
        check(s);
      }
    if (n >= 2) check(std::string(n - 2, 'b') + "\xC3\xA9");
  }
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += (i % 97 == 0 ? "\"\n" : "abcdefg");
  check(long_text);

  // Deep enough that one line's indent is longer than a block.
  nlohmann::json deep = {{"k", long_text}, {"e", nlohmann::json::array()}};
  for (int i = 0; i < 2100; ++i) deep = nlohmann::json::array({std::move(deep)});
  deep = nlohmann::json::array({1, std::move(deep), nlohmann::json::object()});
  EXPECT_EQ(json::dump(deep, json::Style::pretty), deep.dump(2));
  EXPECT_EQ(json::dump(deep), deep.dump());
}

// What peers that read the library's own text get: its compact dump byte for byte, floats in its form
// (1e+20, 1.5e-07, 2.0), or a refusal that leaves the text as it was where that dump would differ or throw.
TEST(JsonWrite, LibraryCompactIsTheLibrarysDumpOrARefusalThatLeavesTheTextAlone) {
  nlohmann::json nested = "leaf";
  for (int i = 0; i < 300; ++i)
    nested = i % 2 ? nlohmann::json::array({nested, i}) : nlohmann::json{{"k", nested}, {"n", -i}};
  const nlohmann::json same[] = {
      nlohmann::json::parse(R"({"sub_type":"gift","payload":{"userId":"u","n":-12,"big":18446744073709551615,
          "least":-9223372036854775808,"f":0.1,"g":1e20,"h":-0.0,"i":1e-5,"j":2.0,"k":5e-324,
          "l":1.7976931348623157e308,"m":123456789.125,"o":1.5e-7,"p":1e16,"q":123456789012345.6}})"),
      nlohmann::json::parse(
          R"({"s":"quote \" backslash \\ tab \t nl \n ctl \u0001 \u001f del \u007f é 😀 / \u2028",
          "":"","é":["ü",[],{},null,true,false]})"),
      nlohmann::json(0.0),
      nlohmann::json(-1e300),
      nlohmann::json(3),
      nlohmann::json("text"),
      nlohmann::json(),
      nlohmann::json::array(),
      nlohmann::json::object(),
      nested,
  };
  for (const auto& value : same) {
    std::string out = "before|";
    ASSERT_TRUE(json::append_library_compact(out, value)) << value.dump();
    EXPECT_EQ(out, "before|" + value.dump());
  }
  nlohmann::json deep_bad = nlohmann::json::array({1, nlohmann::json::array({std::string("ok \xc3")})});
  const nlohmann::json refused[] = {
      nlohmann::json(std::string("\xff")),
      nlohmann::json{{std::string("key \xe2\x82"), 1}},
      deep_bad,
      nlohmann::json{{"a", std::nan("")}},
      nlohmann::json::array({1, INFINITY}),
      nlohmann::json::binary({1, 2, 3}),
  };
  for (const auto& value : refused) {
    std::string out = "before|";
    EXPECT_FALSE(json::append_library_compact(out, value))
        << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(out, "before|");
  }
}

// Floats in the library's compact text, each form where a shortest-digits writer (std::to_chars) would print
// other text: the library's exponents ("1e+20", "1e-07"), integral values with ".0" up to 15 digits, and the
// decimals whose library digits are not the shortest. Alone and inside a container, beside the library's
// dump.
TEST(JsonWrite, LibraryCompactFloatsAreTheLibrarysOwnText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1e20, "1e+20"},
      {1e-7, "1e-07"},
      {1e-5, "1e-05"},
      {1e-4, "0.0001"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {1e15, "1e+15"},
      {1e14, "100000000000000.0"},
      {2.0, "2.0"},
      {-123456789.0, "-123456789.0"},
      {9007199254740992.0, "9.007199254740992e+15"},
      {1.5e300, "1.5e+300"},
      // Not the shortest text that reads back (0.2893955, 0.0005977, 5e+22, 9.9e+21).
      {0.2893955, "0.28939550000000003"},
      {0.0005977, "0.0005977000000000001"},
      {5e22, "4.9999999999999996e+22"},
      {9.9e21, "9.900000000000001e+21"},
  };
  for (const auto& c : cases) {
    const nlohmann::json value(c.value);
    ASSERT_EQ(value.dump(), c.text) << "the library's own form changed";
    for (const auto& held : {value, nlohmann::json::array({value, 1}), nlohmann::json{{"k", value}}}) {
      std::string out;
      ASSERT_TRUE(json::append_library_compact(out, held)) << c.text;
      EXPECT_EQ(out, held.dump()) << c.text;
    }
  }
  // Random bit patterns and decimals of a few digits, where the library's digits often differ from the
  // shortest ones.
  std::mt19937_64 rng(20240612);
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 20000; ++i) {
    const double bits = std::bit_cast<double>(rng());
    if (std::isfinite(bits)) many.push_back(bits);
    many.push_back(static_cast<double>(rng() % 10000000) * std::pow(10.0, static_cast<int>(rng() % 40) - 27));
  }
  std::string out;
  ASSERT_TRUE(json::append_library_compact(out, many));
  EXPECT_EQ(out, many.dump());
}

TEST(JsonWrite, FieldWritersReplaceAndSort) {
  nlohmann::json obj;
  json::json_put_string(obj, "name", "a");
  json::json_put_i32(obj, "priority", -5);
  json::json_put_i32(obj, "zero", 0);
  json::json_put_optional_bool(obj, "detach", std::nullopt);
  json::json_put_optional_uuid(obj, "target", std::nullopt);
  json::json_put_string(obj, "name", "b");
  const std::uint32_t weights[] = {1, 3};
  json::json_put_u32_list(obj, "c", weights);
  const auto id = *json::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  json::json_put_uuid(obj, "id", id);
  EXPECT_EQ(json::dump(obj), R"({"c":[1,3],"detach":null,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
                             R"("name":"b","priority":-5,"target":null,"zero":0})");
  EXPECT_TRUE(obj["zero"].is_number_unsigned());  // as a parsed 0 would be
}

TEST(JsonWrite, ValuesNestedFarDeeperThanTheReaderAllowsAreWrittenWhole) {
  constexpr int depth = 200'000;
  struct Case {
    const char* name;
    bool objects;  // each level an object {"k": inner} in place of an array [inner]
    std::string open, close;
  };
  const Case cases[] = {
      {"arrays", false, "[", "]"},
      {"objects", true, R"({"k":)", "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    on_small_stack([&] {
      nlohmann::json v = "leaf";
      for (int i = 0; i < depth; ++i) {
        nlohmann::json outer = c.objects ? nlohmann::json::object() : nlohmann::json::array();
        if (c.objects) {
          outer["k"] = std::move(v);
        } else {
          outer.push_back(std::move(v));
        }
        v = std::move(outer);
      }
      text = json::dump(v);
      // `v` is destroyed here, on the same small stack.
    });
    std::string expected;
    for (int i = 0; i < depth; ++i) expected += c.open;
    expected += "\"leaf\"";
    for (int i = 0; i < depth; ++i) expected += c.close;
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);  // not EXPECT_EQ: a failure would print megabytes
  }
}

TEST(JsonWrite, MembersAfterANestedContainerFollowItAtItsOwnLevel) {
  const auto v = nlohmann::json::parse(R"([[1,[2,{"a":[],"b":{"c":[3]}}],4],{},5,[[]]])");
  EXPECT_EQ(json::dump(v), R"([[1,[2,{"a":[],"b":{"c":[3]}}],4],{},5,[[]]])");
  std::string out;
  json::TextWriter w(out);
  w.begin_object().key("before").u64(1).key("v").value(v).key("after").boolean(false).end_object();
  EXPECT_EQ(out, R"({"before":1,"v":[[1,[2,{"a":[],"b":{"c":[3]}}],4],{},5,[[]]],"after":false})");
}

}  // namespace
