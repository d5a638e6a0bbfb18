// The text reader: syntax failures with their positions, number kinds, white space, strings, nesting.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/json/reader.hpp"

namespace json = vortiq::json;

namespace {

// Folds success and failure into one string, so a single comparison covers both; "ok" stands for
// any value that was read.
std::string parse_error(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? "ok" : v.error().text();
}

struct SyntaxCase {
  std::string text;
  std::string error;
};

// Columns count the bytes of the line up to and including the one that stopped the reader: in "[1
// 2]" the 2 is byte 4. When the text runs out, the column is the number of bytes there were. A
// word cut short, "nul", is an early end, while a wrong letter, "nulx", is a wrong word. A number
// too large is reported once all its digits are read, so "1e400" gives column 5.
TEST(JsonSyntax, FailuresCarryTheirMessageAndPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"null null", "trailing characters at line 1 column 6"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"{\n  \"a\": trux\n}", "expected ident at line 2 column 11"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  // A text with no storage at all (an empty payload): its position is found without reading memory.
  EXPECT_EQ(parse_error(std::string_view()), "EOF while parsing a value at line 1 column 0");
}

// A value passed over (an unknown key's) is held to the same rules as one that is read.
TEST(JsonSyntax, SkippedValuesFailWhereReadValuesFail) {
  // Runs the skip on the whole text; the 0 is just something to return on success. The error text
  // is kept whole, so its position is compared too.
  auto skipped = [](std::string_view t) -> std::string {
    auto r = json::from_text(t, [](json::Reader& reader) -> json::Result<int> {
      if (auto s = reader.skip(); !s) return json::fail(std::move(s).error());
      return 0;
    });
    return r ? "ok" : r.error().text();
  };
  // The last two texts are valid: 1e-400 underflows to zero and 0.5e308 fits a double. Skipping
  // must accept them just as reading does, while an overflow must fail however deep it sits.
  for (const std::string text :
       {"1e400", "-1e400", "[1,1e400]", "{\"a\":{\"b\":1E+400}}", "1e-400", "[0.5e308]"})
    EXPECT_EQ(skipped(text), parse_error(text)) << text;
}

// The no-break space is two bytes in UTF-8 and fails at the first of them. Form feed and vertical
// tab are refused too, though C's isspace takes both.
TEST(JsonSyntax, OnlySpaceTabLineFeedAndCarriageReturnAreWhiteSpace) {
  EXPECT_EQ(parse_error(" \t\r\nnull \t\r\n"), "ok");
  EXPECT_EQ(parse_error("\fnull"), "expected value at line 1 column 1");
  EXPECT_EQ(parse_error("null\f"), "trailing characters at line 1 column 5");
  EXPECT_EQ(parse_error("\xC2\xA0null"), "expected value at line 1 column 1");  // no-break space
  EXPECT_EQ(parse_error("\v1"), "expected value at line 1 column 1");
}

// White space and strings long enough for the reader's sixteen- and eight-byte scans, with a byte that
// stops the scan at every place: each stops exactly there, as reading byte by byte does.
TEST(JsonSyntax, LongRunsStopAtTheirFirstOtherByte) {
  auto at_offset = [](const std::string& text, std::size_t offset) {  // the position an error names
    const std::size_t line_feed = text.rfind('\n', offset - 1);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    const std::size_t column = line_feed == std::string::npos ? offset : offset - line_feed - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  };
  const char white[] = {' ', ' ', '\t', ' ', '\n', ' ', '\r'};
  // Lengths from 0 to 40 cover runs shorter than one block, exact multiples of eight and sixteen,
  // and tails left over after two full blocks.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string run;
    // The step of 3 shares no factor with the seven entries, so any seven steps in a row visit
    // each entry once, and n moves the starting point. Line feeds thus land at many places within
    // a block.
    for (std::size_t k = 0; k < n; ++k) run += white[(k * 3 + n) % sizeof white];
    EXPECT_EQ(parse_error("[" + run + "1" + run + "]" + run), "ok") << n;
    // The upper bound is included, so the foreign byte also lands behind the last white byte,
    // right before the 1.
    for (std::size_t at = 0; at <= n; ++at)
      for (char other : {'\f', '\v', '\0', '\xA0'}) {
        const std::string text = "[" + run.substr(0, at) + other + run.substr(at) + "1]";
        // The bracket and the white bytes before the foreign one take at + 1 bytes, so the foreign
        // byte itself is number at + 2.
        EXPECT_EQ(parse_error(text), "expected value" + at_offset(text, at + 2)) << n << " " << at;
      }

    const std::string plain(n, 'a');
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(at));
      // The two-byte letter and the escape are put between the halves, so the plain text behind
      // them starts at a shifted place and must still be copied whole.
      const std::string before = plain.substr(0, at), after = plain.substr(at);
      EXPECT_EQ(json::parse_value("\"" + before + "\xC3\xA9" + after + "\"")->get<std::string>(),
                before + "\xC3\xA9" + after);
      EXPECT_EQ(json::parse_value("\"" + before + "\\n" + after + "\"")->get<std::string>(),
                before + "\n" + after);
      // Here a byte is replaced, not inserted, so the length stays n. The opening quote is column
      // 1, which puts the byte at index at in column at + 2.
      std::string broken = plain;
      broken[at] = '\x1f';
      EXPECT_EQ(parse_error("\"" + broken + "\""),
                std::string(json::msg::control_character) + " at line 1 column " + std::to_string(at + 2));
      // What follows is an 'a' or the closing quote, neither of which can continue the sequence.
      // The error names the lead byte, not the byte after it.
      broken[at] = '\xC3';  // a lead byte with no continuation
      EXPECT_EQ(parse_error("\"" + broken + "\""),
                "invalid unicode code point at line 1 column " + std::to_string(at + 2));
    }
  }
}

TEST(JsonSyntax, StringEscapesAndUtf8) {
  struct Case {
    std::string text;
    std::string decoded;  // empty with an error
    std::string error;
  };
  // The decoded NUL is built by count, because a string made from a literal would stop at the zero
  // byte and come out empty.
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t", ""},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC", ""},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", ""},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
      {R"("\u0000")", std::string(1, '\0'), ""},
      {R"("\x")", "", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "", "invalid escape at line 1 column 7"},
      {R"("\u12")", "", "EOF while parsing a string at line 1 column 6"},
      {R"("\ud800")", "", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\xAF\"", "", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xED\xA0\x80\"", "", "invalid unicode code point at line 1 column 2"},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"\"\xE2\x82\"", "", "invalid unicode code point at line 1 column 2"},          // cut short
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.text);
    // An empty error marks a row that must decode. An expected empty string could not serve as
    // that mark, since failing rows have one as well.
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.text << ": " << v.error().text();
      EXPECT_EQ(v->get<std::string>(), c.decoded) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().text(), c.error) << c.text;
    }
  }
}

// Text from peers may carry a string cut inside a surrogate pair; it reads with U+FFFD in the cut's place.
TEST(JsonSyntax, LoneSurrogatesReadAsTheReplacementCharacterWhenAsked) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {R"("\ud83d")", fffd},          {R"("ab\ud83d")", "ab" + fffd},
      {R"("\ude00x")", fffd + "x"},   {R"("\ud83d\u0041")", fffd + "A"},
      {R"("\ud83d\n")", fffd + "\n"}, {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    json::TextReader r(c.text);
    // The option belongs to this reader and has to be set before the value is read.
    r.replace_lone_surrogates(true);
    auto v = r.value();
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    // Reading a value stops at its end, so finish is what shows that nothing is left in the text.
    EXPECT_TRUE(r.finish()) << c.text;
    EXPECT_EQ(v->get<std::string>(), c.decoded) << c.text;
    EXPECT_NE(parse_error(c.text), "ok") << c.text << " read without the option";
  }
  {
    // A complete pair must not be touched by the option.
    json::TextReader pair(R"("\ud83d\ude00")");
    pair.replace_lone_surrogates(true);
    EXPECT_EQ(pair.value()->get<std::string>(), "\xF0\x9F\x98\x80");
  }
  // Escapes that are wrong for another reason still fail.
  for (const std::string bad : {R"("\ud83d\u12G4")", R"("\ud83d\x")", R"("\ud83d)"}) {
    // The cases are a bad hex digit after a lead, an unknown escape after a lead, and a string
    // with no closing quote. Replacement covers lone surrogates and does not loosen the rest of
    // the syntax.
    json::TextReader r(bad);
    r.replace_lone_surrogates(true);
    EXPECT_FALSE(r.value()) << bad;
  }
}

// An integer keeps its exact type as long as it fits 64 bits: up to 18446744073709551615 unsigned
// and down to -9223372036854775808 signed. One step beyond either end turns it into a double. -0
// is a double because an integer zero has no sign, and a fraction or exponent gives a double even
// for a whole value such as 1e3.
TEST(JsonSyntax, NumberKinds) {
  using T = nlohmann::json::value_t;
  struct Case {
    const char* text;
    T type;
  };
  const Case cases[] = {
      {"0", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-1", T::number_integer},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"-0", T::number_float},
      {"1.0", T::number_float},
      {"1e3", T::number_float},
      {"1E-2", T::number_float},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  EXPECT_EQ(json::parse_value("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(json::parse_value("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // -0.0 compares equal to 0.0, so the sign bit is tested instead.
  EXPECT_TRUE(std::signbit(json::parse_value("-0")->get<double>()));
  // Too small a number becomes zero, unlike 1e400, which is an error.
  EXPECT_EQ(json::parse_value("1e-400")->get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(json::parse_value("0.1")->get<double>(), 0.1);
  // This is 2 to the power 64, which a double holds exactly, so plain equality is right.
  EXPECT_EQ(json::parse_value("18446744073709551616")->get<double>(), 18446744073709551616.0);
}

// Keys sort by byte value, so the capital B comes before a. The repeated a keeps one entry with
// the later value, 3.
TEST(JsonSyntax, ObjectsSortKeysAndTheLastRepeatWins) {
  auto v = json::parse_value(R"({"b":1,"a":2,"a":3,"B":0})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"B":0,"a":3,"b":1})");
}

// Arrays of every length about the first elements held in place, nested within each other so the levels
// share the stack behind them, read as the library reads them; a failure after them keeps its position.
TEST(JsonSyntax, ArraysOfEveryLengthKeepTheirElementsInOrder) {
  using Element = std::function<std::string(std::size_t)>;
  // Puts a comma before each element but the first: list(3, number) gives [0,1,2], and a length of
  // 0 gives [].
  auto list = [](std::size_t n, const Element& element) {
    std::string t = "[";
    for (std::size_t k = 0; k < n; ++k) t += (k ? "," : "") + element(k);
    return t + "]";
  };
  const Element number = [](std::size_t k) { return std::to_string(k); };
  // The elements are plain numbers, arrays of 0 to 2, arrays of 9 or 10, and objects with an array
  // of 10. The key after that array checks that the object is taken up again properly once the
  // inner array is done.
  const Element elements[] = {
      number,
      [&](std::size_t k) { return list(k % 3, number); },
      [&](std::size_t k) { return list(9 + k % 2, number); },
      [&](std::size_t k) { return R"({"a":)" + list(10, number) + R"(,"k":)" + std::to_string(k) + "}"; },
  };
  // The lengths sit just below, at and above 8 and 16, with 0, 1 and a long array as the outer
  // cases.
  for (std::size_t n : {0, 1, 7, 8, 9, 16, 17, 100}) {
    for (const auto& element : elements) {
      const std::string text = list(n, element);
      const auto v = json::parse_value(text);
      ASSERT_TRUE(v) << text;
      EXPECT_EQ(*v, nlohmann::json::parse(text)) << text;
    }
  }
  // The failure is in the eleventh element of an inner array: two brackets, 18 bytes for 1 to 9
  // with their commas and three for "10," put the x at column 24.
  EXPECT_EQ(parse_error("[[1,2,3,4,5,6,7,8,9,10,x]]"), "expected value at line 1 column 24");
  EXPECT_EQ(parse_error("[1,2,3,4,5,6,7,8,[9,10],11,]"), "trailing comma at line 1 column 28");
}

// The innermost pair is empty and counts as a level: nested(2) is [[]].
std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// 127 open arrays are accepted, and the error is raised at the bracket that would open the 128th,
// hence column 128. The closing brackets are not reached.
TEST(JsonSyntax, NestingStopsAtTheHundredTwentyEighthLevel) {
  EXPECT_TRUE(json::parse_value(nested(127)));
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Held content from text counts the same way.
  auto hold = [](std::string_view t) { return json::from_text(t, [](json::Reader& r) { return r.hold(); }); };
  EXPECT_TRUE(hold(nested(127)));
  EXPECT_EQ(hold(nested(128)).error().text(), "recursion limit exceeded at line 1 column 128");
  // Dropped values do not count and never overflow the stack.
  std::string deep = "[1," + nested(5000) + "]";
  // Reading the text as a pair gives the deep part to skip instead of a value reader. At 5000
  // levels it would fail if skipping counted towards the limit.
  auto first = json::from_text(deep, [](json::Reader& r) {
    return json::read_tuple(r, "a tuple of size 2", json::read_u64, [](json::Reader& e) -> json::Result<int> {
      if (auto s = e.skip(); !s) return json::fail(std::move(s).error());
      return 0;
    });
  });
  EXPECT_TRUE(first) << first.error().text();
}

// A peer's text: lone surrogates as U+FFFD, nesting up to the limit it is given (objects and arrays mixed).
TEST(JsonSyntax, PeersTextNestsToItsOwnLimit) {
  EXPECT_EQ(json::parse_peer_value(R"({"a":["x\ud83d"]})").value(),
            nlohmann::json::parse(R"({"a":["x\ufffd"]})"));
  // Without a second argument the limit is the usual one, which 128 levels exceed.
  EXPECT_FALSE(json::parse_peer_value(nested(128)));
  std::string mixed;
  // Even levels open an array whose first element is 1, odd levels an object with the key k: 256
  // levels in all, past the usual limit but within 512.
  for (int i = 0; i < 256; ++i) mixed += i % 2 ? "{\"k\":" : "[1,";
  mixed += "2";
  // Closes from the innermost level outwards, with the same odd and even rule as the opening loop,
  // so each bracket meets its partner.
  for (int i = 255; i >= 0; --i) mixed += i % 2 ? "}" : "]";
  auto deep = json::parse_peer_value(mixed, 512);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(deep->dump(), nlohmann::json::parse(mixed).dump());
  EXPECT_EQ(json::parse_peer_value(nested(513), 512).error().text(),
            "recursion limit exceeded at line 1 column 513");
  // A higher limit changes nothing else: text after the value is still refused.
  EXPECT_FALSE(json::parse_peer_value("[1] x", 512));
}

// A file made outside the program: a byte order mark before the value is skipped, a lone surrogate reads as
// U+FFFD; a mark anywhere else is still no JSON.
TEST(JsonSyntax, FilesSkipAByteOrderMarkAndReadLoneSurrogates) {
  EXPECT_EQ(json::parse_file_value("\xEF\xBB\xBF{\"a\": 1}").value(), nlohmann::json::parse(R"({"a": 1})"));
  EXPECT_EQ(json::parse_file_value(R"({"a":"x\ud83d"})").value(),
            nlohmann::json::parse(R"({"a":"x\ufffd"})"));
  EXPECT_EQ(json::parse_file_value("{\"a\": 1}").value(), nlohmann::json::parse(R"({"a": 1})"));
  // Even a single space before the mark means it is no longer at the start, and in the next case
  // just one mark is skipped, so the second is an error.
  EXPECT_FALSE(json::parse_file_value(" \xEF\xBB\xBF{}"));
  EXPECT_FALSE(json::parse_file_value("\xEF\xBB\xBF\xEF\xBB\xBF{}"));
  EXPECT_FALSE(json::parse_value("\xEF\xBB\xBF{}"));  // the program's own files have none
}

// Callers tell a text that ended early and one nested too deep from other failures by the error's kind.
TEST(JsonSyntax, FailuresCarryTheirKind) {
  using Kind = json::Error::Kind;
  struct Case {
    std::string text;
    Kind kind;
  };
  // An early end is told from wrong text by whether more bytes could have completed it: "nul"
  // could still become null, "nux" could not. A text cut inside an escape counts as an early end
  // too.
  const Case cases[] = {
      {"", Kind::eof},
      {R"({"a": )", Kind::eof},
      {"[1, 2", Kind::eof},
      {R"({"a)", Kind::eof},
      {R"("x\u12)", Kind::eof},
      {nested(128), Kind::too_deep},
      {"[1,]", Kind::invalid},
      {"nul", Kind::eof},
      {"nux", Kind::invalid},
      {"{} x", Kind::invalid},
      {R"({"a" 1})", Kind::invalid},
  };
  for (const Case& c : cases) {
    auto v = json::parse_value(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().kind(), c.kind) << c.text << ": " << v.error().text();
  }
  // Typed reading of parsed values and located errors keep the kind.
  auto deep = json::from_value(nlohmann::json::parse(nested(128)), json::read_value);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind(), Kind::too_deep);
  // Adding a position to an error must not reset its kind.
  EXPECT_EQ(deep.error().located({1, 2}).kind(), Kind::too_deep);
  auto typed = json::from_text(R"({"a": 1)", json::read_object);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind(), Kind::eof);
}

// The starting empty array is level one, so the loop wraps levels - 1 times. array() is named at
// each step because plain braces around a single value may be taken as a copy and not as a new
// array.
nlohmann::json nested_value(int levels) {
  nlohmann::json v = nlohmann::json::array();
  for (int i = 1; i < levels; ++i) v = nlohmann::json::array({std::move(v)});
  return v;
}

// Built to the same count as nested_value, so both sources can be tested with the same numbers.
json::Held nested_held(int levels) {
  json::Held h{json::Held::Array{}};
  for (int i = 1; i < levels; ++i) h = json::Held{json::Held::Array{std::move(h)}};
  return h;
}

// There is no text behind these sources, so the error carries no line or column.
TEST(JsonSyntax, ValueAndHeldSourcesKeepTheSameLimit) {
  auto read = [](json::Reader& r) { return json::read_value(r); };
  EXPECT_TRUE(json::from_value(nested_value(127), read));
  EXPECT_EQ(json::from_value(nested_value(128), read).error().text(), "recursion limit exceeded");
  EXPECT_TRUE(json::from_held(nested_held(127), read));
  EXPECT_EQ(json::from_held(nested_held(128), read).error().text(), "recursion limit exceeded");
  // Walking the arrays level by level meets the limit as well.
  auto walk = [](json::Reader& r) -> json::Result<int> {
    int depth = 0;
    for (;;) {
      auto k = r.peek();
      if (!k) return json::fail(std::move(k).error());
      if (*k != json::Kind::array) return depth;
      if (auto s = r.begin_array(); !s) return json::fail(std::move(s).error());
      ++depth;
      auto more = r.next_element();
      if (!more) return json::fail(std::move(more).error());
      // No first element means the innermost array was reached; with nested_value(127) this
      // happens once depth is 127.
      if (!*more) return depth;
    }
  };
  EXPECT_EQ(*json::from_value(nested_value(127), walk), 127);
  EXPECT_EQ(json::from_value(nested_value(128), walk).error().text(), "recursion limit exceeded");
  EXPECT_EQ(*json::from_held(nested_held(127), walk), 127);
  EXPECT_EQ(json::from_held(nested_held(128), walk).error().text(), "recursion limit exceeded");
}

}  // namespace
