// Typed reading over the three sources, shown with small example records that are not the program's.
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"

namespace json = vortiq::json;

namespace {

// Covers each kind of field the struct reader offers: `label` and `cut` must be present, `weight`
// keeps its initial 1 when it is left out, and `flag` may be absent or null.
struct Probe {
  std::string label;
  std::uint32_t weight = 1;
  std::optional<bool> flag;
  std::pair<float, float> cut{};
};

// Reads exactly two numbers and turns the resulting tuple into the pair that `Probe::cut` holds.
// The phrase given to read_tuple is quoted in failures: [1] gives "invalid length 1, expected a
// tuple of size 2".
json::Result<std::pair<float, float>> read_cut(json::Reader& r) {
  auto t = json::read_tuple(r, "a tuple of size 2", json::read_f32, json::read_f32);
  if (!t) return json::fail(std::move(t).error());
  return std::pair<float, float>(std::get<0>(*t), std::get<1>(*t));
}

// Reads a Probe from an object or, by position, from an array. The order of the field list is the
// array order, so ["a",2,true,[1,2]] sets label, weight, flag and cut; moving a field here changes
// which arrays are accepted. The Probe{} argument supplies the value that a missing defaulted
// field keeps.
json::Result<Probe> read_probe(json::Reader& r) {
  return json::read_struct(r, "Probe", Probe{}, json::required("label", &Probe::label),
                           json::defaulted("weight", &Probe::weight), json::optional("flag", &Probe::flag),
                           json::required("cut", &Probe::cut, read_cut));
}

// Together with Probe, these types give Motion one alternative for each shape of content: nothing,
// a single number, a list and a whole record.
struct Still {};
struct Pause {
  double seconds;
};
struct Path {
  std::vector<std::uint32_t> weights;
};
using Motion = std::variant<Still, Pause, Path, Probe>;

// Reads an adjacently tagged value: the variant's name under `t` and its content under `c`, or a
// two-element array of name and content. The table is static, so the first call builds it and
// later calls share it; its lambdas capture nothing and carry no state between reads.
json::Result<Motion> read_motion(json::Reader& r) {
  // The order of entries matters: the unknown-variant message lists the names in this order, and
  // held content takes an index in place of a name, so [0,null] means Still there and 9 is out of
  // range.
  static const json::Variants<Motion> variants{
      json::unit_variant<Motion>("Still", Still{}),
      json::content_variant<Motion>("Pause",
                                    [](json::Reader& c) -> json::Result<Motion> {
                                      auto s = json::read_f64(c);
                                      if (!s) return json::fail(std::move(s).error());
                                      return Motion{Pause{*s}};
                                    }),
      json::content_variant<Motion>("Path",
                                    [](json::Reader& c) -> json::Result<Motion> {
                                      auto w = json::read_list(
                                          c, [](json::Reader& e) { return json::read_u32(e); });
                                      if (!w) return json::fail(std::move(w).error());
                                      return Motion{Path{std::move(*w)}};
                                    }),
      json::content_variant<Motion>("Step", [](json::Reader& c) -> json::Result<Motion> {
        auto p = read_probe(c);
        if (!p) return json::fail(std::move(p).error());
        // The name Step is tied to the type Probe only by this entry. Motion picks its alternative
        // from the argument's type, so the alternatives have to stay distinct types.
        return Motion{std::move(*p)};
      })};
  return json::read_adjacent_enum(r, "Motion", variants);
}

struct GadgetBody {
  std::string name;
  std::uint64_t level = 0;
};
// `kind` is the number given to the variant, 0 for lamp and 1 for fan. Both share one body type,
// so after reading only this number tells them apart.
struct Gadget {
  std::size_t kind;
  GadgetBody body;
};

// Reads an internally tagged value, where the tag `kind` sits among the body's own fields or comes
// first in an array. The body reader gets what is left once the tag is taken out: for
// ["fan","n",3] it sees two elements, name and level.
json::Result<Gadget> read_gadget(json::Reader& r) {
  // Makes the content reader for one variant. The inner lambda captures `kind` by value because it
  // lives on in the static table after this outer call has returned; a reference would dangle.
  auto body = [](std::size_t kind) {
    return [kind](json::Reader& rest) -> json::Result<Gadget> {
      auto b = json::read_struct(rest, "GadgetBody", GadgetBody{}, json::required("name", &GadgetBody::name),
                                 json::defaulted("level", &GadgetBody::level));
      if (!b) return json::fail(std::move(b).error());
      return Gadget{kind, std::move(*b)};
    };
  };
  // The numbers 0 and 1 are written by hand to match the entries' places in the table, so
  // reordering or adding entries means renumbering them too.
  static const json::Variants<Gadget> variants{json::content_variant<Gadget>("lamp", body(0)),
                                               json::content_variant<Gadget>("fan", body(1))};
  return json::read_internal_enum(r, "kind", "Gadget", variants);
}

struct Code {
  std::uint32_t code;
};
using Key = std::variant<std::monostate, int, Code>;  // A, B, Code(n)

// Reads an externally tagged value: a variant without content is its bare name or a one-key object
// holding null, and one with content is a one-key object such as {"Code":13}.
json::Result<Key> read_key(json::Reader& r) {
  // A and B carry no content, so the alternative alone tells them apart: monostate for A, an int
  // for B.
  static const json::Variants<Key> variants{
      json::unit_variant<Key>("A", Key{std::monostate{}}), json::unit_variant<Key>("B", Key{1}),
      json::content_variant<Key>("Code", [](json::Reader& c) -> json::Result<Key> {
        auto n = json::read_u32(c);
        if (!n) return json::fail(std::move(n).error());
        return Key{Code{*n}};
      })};
  return json::read_external_enum(r, variants);
}

// Outcome of reading `text` from each source: "ok" or the error text.
struct Outcome {
  // One string per source, in the order the tests' brace initialisers rely on: text, parsed value,
  // held content. Swapping members would still compile but compare the wrong sources.
  std::string text, value, held;
};

// Runs the same reader over the text itself, over the value parsed from it and over content held
// from it. `text` has to be complete JSON, because the last two sources are built from it before
// `read` sees them.
template <class F>
Outcome read_all(std::string_view text, F read) {
  Outcome o;
  auto from_text = json::from_text(text, read);
  // For the text source error().text() ends with the position; the other two sources have no
  // position to give, so theirs is the bare message.
  o.text = from_text ? "ok" : from_text.error().text();
  auto parsed = json::parse_value(text);
  // Malformed input is a mistake in the test table, so it ends the test with an exception and is
  // not recorded as an outcome.
  if (!parsed) throw std::runtime_error("fixture does not parse: " + std::string(text));
  auto from_value = json::from_value(std::move(*parsed), read);
  o.value = from_value ? "ok" : from_value.error().text();
  // Holding keeps the content uninterpreted, repeated keys included, whereas the parsed value
  // above has already merged them.
  auto held = json::from_text(text, [](json::Reader& r) { return r.hold(); });
  auto from_held = json::from_held(std::move(*held), read);
  o.held = from_held ? "ok" : from_held.error().text();
  return o;
}

struct Case {
  std::string input;
  Outcome expected;
};

// EXPECT, not ASSERT, so that a mismatch in one source does not hide the other two.
void check(const Case& c, const Outcome& got) {
  EXPECT_EQ(got.text, c.expected.text) << "text source: " << c.input;
  EXPECT_EQ(got.value, c.expected.value) << "value source: " << c.input;
  EXPECT_EQ(got.held, c.expected.held) << "held source: " << c.input;
}

// Same failure from every source, the text one with its position.
Outcome all(std::string msg, std::string at) {
  return {msg + " at " + at, msg, msg};
}
Outcome ok() {
  return {"ok", "ok", "ok"};
}

// Columns count from 1 and point at the last character consumed. In {"label":5,...} the 5 is the
// tenth character, hence column 10. A missing field shows only at the closing brace, so
// {"cut":[1,2]} fails at column 13, its full length. A container of the wrong type is refused
// before its bracket is consumed: in {"label":"a","cut":{}} that is column 19, the colon.
TEST(JsonStruct, FormsAndFailureTexts) {
  const Case cases[] = {
      {R"({"label":"a","cut":[1,2]})", ok()},
      {R"({"cut":[0,2.5],"label":"a","flag":null,"extra":{"deep":[1,{"x":null}]}})", ok()},
      {R"(["a",2,true,[1,2]])", ok()},
      {R"({"cut":[1,2]})", all("missing field `label`", "line 1 column 13")},
      {R"({"label":5,"cut":[1,2]})", all("invalid type: integer `5`, expected a string", "line 1 column 10")},
      {R"({"label":"a","weight":-1,"cut":[1,2]})",
       all("invalid value: integer `-1`, expected u32", "line 1 column 24")},
      {R"({"label":"a","weight":4294967296,"cut":[1,2]})",
       all("invalid value: integer `4294967296`, expected u32", "line 1 column 32")},
      {R"({"label":"a","weight":1.5,"cut":[1,2]})",
       all("invalid type: floating point `1.5`, expected u32", "line 1 column 25")},
      {R"({"label":"a","weight":"3","cut":[1,2]})",
       all("invalid type: string \"3\", expected u32", "line 1 column 25")},
      {R"({"label":null,"cut":[1,2]})", all("invalid type: null, expected a string", "line 1 column 13")},
      {R"({"label":"a","flag":1,"cut":[1,2]})",
       all("invalid type: integer `1`, expected a boolean", "line 1 column 21")},
      {R"({"label":"a","cut":[1]})", all("invalid length 1, expected a tuple of size 2", "line 1 column 22")},
      {R"({"label":"a","cut":{}})", all("invalid type: map, expected a tuple of size 2", "line 1 column 19")},
      {R"("x")", all("invalid type: string \"x\", expected struct Probe", "line 1 column 3")},
      {R"([])", all("invalid length 0, expected struct Probe with 4 elements", "line 1 column 2")},
      // The defaulted weight may be left off, but the optional flag is then required by position.
      {R"(["a"])", all("invalid length 2, expected struct Probe with 4 elements", "line 1 column 5")},
      // Repeated keys: text and held content see them, a parsed value kept the last.
      {R"({"label":"a","label":"b","cut":[1,2]})",
       {"duplicate field `label` at line 1 column 20", "ok", "duplicate field `label`"}},
      // Extra elements: each source's own text.
      {R"(["a",2,null,[0.5,1],9])",
       {"trailing characters at line 1 column 21", "invalid length 5, expected fewer elements in array",
        "invalid length 5, expected 4 elements in sequence"}},
      {R"(["a",2,null,[0.5,1],])", {"trailing comma at line 1 column 21", "ok", "ok"}},
      {R"({"label":"a","cut":[1,2,3]})",
       {"trailing characters at line 1 column 25", "invalid length 3, expected fewer elements in array",
        "invalid length 3, expected 2 elements in sequence"}},
  };
  for (const auto& c : cases) {
    // This row is picked out by its exact text because read_all throws on input that parse_value
    // refuses. Only its text outcome is compared; the other two entries just fill the row.
    if (c.input == R"(["a",2,null,[0.5,1],])") {
      // Not JSON at all: only the text source sees it.
      auto r = json::from_text(c.input, read_probe);
      EXPECT_EQ(r.error().text(), c.expected.text);
      continue;
    }
    check(c, read_all(c.input, read_probe));
  }
}

// The table test above compares only outcomes; this one checks that each value reaches its own
// member, whatever the order of the keys.
TEST(JsonStruct, ValuesLand) {
  auto p = json::from_text(R"({"cut":[0,12.5],"label":"a\"b","flag":false,"weight":7})", read_probe);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->label, "a\"b");
  EXPECT_EQ(p->weight, 7u);
  EXPECT_EQ(p->flag, false);
  EXPECT_EQ(p->cut, (std::pair<float, float>(0.0f, 12.5f)));
  auto q = json::from_text(R"({"label":"a","cut":[0.1,50]})", read_probe);
  ASSERT_TRUE(q);
  // Neither weight nor flag is in this input, so both keep what Probe{} gave them.
  EXPECT_EQ(q->weight, 1u);
  EXPECT_FALSE(q->flag.has_value());
  EXPECT_EQ(q->cut.first, 0.1f);
  // The key `label2` is skipped as unknown, since names are matched whole. 1e39 fits a double but
  // exceeds the largest float, about 3.4e38, so it turns into infinity.
  auto v = json::from_value(nlohmann::json::parse(R"({"label":"b","label2":1,"cut":[1e39,-3]})"), read_probe);
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::isinf(v->cut.first));  // narrowing to a float has no range check
}

// The content may come before the tag, but it can be interpreted only once the tag is known. Two
// rows fail at column 18 for different reasons: in {"t":"Still","c":0} that is the 0 itself, while
// in {"c":0,"t":"Still"} it is the closing quote of the tag, the point where the earlier 0 is
// finally read.
TEST(JsonAdjacentEnum, FormsAndFailureTexts) {
  // Has to follow the order of the table in read_motion. With only two variants the wording is
  // "`lamp` or `fan`" instead of "one of".
  const std::string names = "one of `Still`, `Pause`, `Path`, `Step`";
  const Case cases[] = {
      {R"({"t":"Still"})", ok()},
      {R"({"t":"Still","c":null})", ok()},
      {R"({"c":null,"t":"Still"})", ok()},
      {R"({"x":[1],"c":[1,2],"y":2,"t":"Path"})", ok()},
      {R"({"t":{"Pause":null},"c":3})", ok()},
      {R"(["Pause",3])", ok()},
      {R"(["Still",null])", ok()},
      {R"({"c":{"label":"a","cut":[1,2]},"t":"Step"})", ok()},
      {R"({"t":"Still","c":0})",
       all("invalid type: integer `0`, expected unit variant Motion::Still", "line 1 column 18")},
      {R"({"c":0,"t":"Still"})",
       {"invalid type: integer `0`, expected unit variant Motion::Still at line 1 column 18",
        "invalid type: integer `0`, expected unit variant Motion::Still",
        "invalid type: integer `0`, expected unit variant Motion::Still"}},
      {R"({"t":"Pause"})", all("missing field `c`", "line 1 column 13")},
      {R"({"c":2})", all("missing field `t`", "line 1 column 7")},
      {R"({})", all("missing field `t`", "line 1 column 2")},
      {R"({"t":"still"})", all("unknown variant `still`, expected " + names, "line 1 column 12")},
      {R"({"t":"Path","c":[4294967296]})",
       all("invalid value: integer `4294967296`, expected u32", "line 1 column 27")},
      {R"({"t":"Path","c":{}})", all("invalid type: map, expected a sequence", "line 1 column 16")},
      {R"(5)", all("invalid type: integer `5`, expected adjacently tagged enum Motion", "line 1 column 1")},
      {R"(["Still"])", all("invalid length 1, expected adjacently tagged enum Motion", "line 1 column 9")},
      {R"([])", all("invalid length 0, expected adjacently tagged enum Motion", "line 1 column 2")},
      {R"({"t":{"Still":1}})", all("invalid type: integer `1`, expected unit", "line 1 column 15")},
      // The tag in an array: a name only; held content also takes an index.
      {R"([{"Still":null},null])",
       {"invalid type: map, expected variant identifier at line 1 column 1",
        "invalid type: map, expected variant identifier", "invalid type: map, expected variant identifier"}},
      {R"([0,null])",
       {"invalid type: integer `0`, expected variant identifier at line 1 column 2",
        "invalid type: integer `0`, expected variant identifier", "ok"}},
      {R"([9,null])",
       {"invalid type: integer `9`, expected variant identifier at line 1 column 2",
        "invalid type: integer `9`, expected variant identifier",
        "invalid value: integer `9`, expected variant index 0 <= i < 4"}},
      {R"(["Pause",1,2])",
       {"trailing characters at line 1 column 12", "invalid length 3, expected fewer elements in array",
        "invalid length 3, expected 2 elements in sequence"}},
      // The tag's own form differs between text and the other sources.
      {R"({"t":5})",
       {"expected value at line 1 column 6", "invalid type: integer `5`, expected string or map",
        "invalid type: integer `5`, expected string or map"}},
      {R"({"t":{}})",
       {"expected value at line 1 column 7", "invalid value: map, expected map with a single key",
        "invalid value: map, expected map with a single key"}},
      {R"({"t":{"Still":null,"Pause":null}})",
       {"expected value at line 1 column 18", "invalid value: map, expected map with a single key",
        "invalid value: map, expected map with a single key"}},
      // Repeated tag or content.
      {R"({"t":"Still","t":"Pause","c":1})",
       {"duplicate field `t` at line 1 column 16", "ok", "duplicate field `t`"}},
      {R"({"t":"Pause","c":1,"c":2})",
       {"duplicate field `c` at line 1 column 22", "ok", "duplicate field `c`"}},
      {R"({"c":1,"c":2,"t":"Pause"})",
       {"duplicate field `c` at line 1 column 10", "ok", "duplicate field `c`"}},
      // A record held as content keeps its repeated keys.
      {R"({"c":{"label":"a","label":"b","cut":[1,2]},"t":"Step"})",
       {"duplicate field `label` at line 1 column 53", "ok", "duplicate field `label`"}},
  };
  for (const auto& c : cases) check(c, read_all(c.input, read_motion));

  // An "ok" in the table does not say which of two repeated keys won; here the parsed value keeps
  // the later content, 2.
  auto last = json::from_value(nlohmann::json::parse(R"({"t":"Pause","c":1,"c":2})"), read_motion);
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<Pause>(*last).seconds, 2.0);
  // Content met before its tag must still arrive complete and in order.
  auto path = json::from_text(R"({"c":[1,2],"t":"Path"})", read_motion);
  ASSERT_TRUE(path);
  EXPECT_EQ(std::get<Path>(*path).weights, (std::vector<std::uint32_t>{1, 2}));
}

// The body is read after the whole input has been gathered, so its errors carry the end position:
// in {"kind":"fan","name":1} the 1 is at column 22, but the error says 23, the closing brace. A
// repeated tag is noticed earlier, at the second key itself, column 20. This is also why the text
// source reports extra array elements as a length: ["lamp","n",1,2] leaves three for two fields.
TEST(JsonInternalEnum, FormsAndFailureTexts) {
  const Case cases[] = {
      {R"({"name":"n","kind":"lamp"})", ok()},
      {R"(["fan","n",3])", ok()},
      {R"(["fan","n"])", ok()},
      {R"({"kind":"fan"})", all("missing field `name`", "line 1 column 14")},
      {R"({"name":"n"})", all("missing field `kind`", "line 1 column 12")},
      {R"([])", all("missing field `kind`", "line 1 column 2")},
      {R"(["lamp"])", all("invalid length 0, expected struct GadgetBody with 2 elements", "line 1 column 8")},
      {R"(["lamp","n",1,2])", all("invalid length 3, expected 2 elements in sequence", "line 1 column 16")},
      // Held content also names a variant by its index.
      {R"({"kind":1})",
       {"invalid type: integer `1`, expected variant identifier at line 1 column 9",
        "invalid type: integer `1`, expected variant identifier", "missing field `name`"}},
      {R"({"kind":"Lamp"})", all("unknown variant `Lamp`, expected `lamp` or `fan`", "line 1 column 14")},
      {R"(5)", all("invalid type: integer `5`, expected internally tagged enum Gadget", "line 1 column 1")},
      {R"({"kind":"fan","name":1})", all("invalid type: integer `1`, expected a string", "line 1 column 23")},
      {R"({"kind":"fan","kind":"lamp","name":"n"})",
       {"duplicate field `kind` at line 1 column 20", "ok", "duplicate field `kind`"}},
      {R"({"name":"a","kind":"fan","name":"b"})",
       {"duplicate field `name` at line 1 column 36", "ok", "duplicate field `name`"}},
  };
  for (const auto& c : cases) check(c, read_all(c.input, read_gadget));

  // `level` precedes the tag here, so it has to be kept until the variant is known. Kind 1 is the
  // number passed to body for fan.
  auto g = json::from_text(R"({"level":4,"kind":"fan","name":"x"})", read_gadget);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, 1u);
  EXPECT_EQ(g->body.level, 4u);
}

// The name alone is not enough for a variant with content, so "Code" fails, while a variant
// without content takes null but no other value, so {"A":1} fails. An object must have exactly one
// key.
TEST(JsonExternalEnum, FormsAndFailureTexts) {
  const Case cases[] = {
      {R"("A")", ok()},
      {R"({"B":null})", ok()},
      {R"({"Code":13})", ok()},
      {R"("Code")", all("invalid type: unit variant, expected newtype variant", "line 1 column 6")},
      {R"({"A":1})", all("invalid type: integer `1`, expected unit", "line 1 column 6")},
      {R"("Z")", all("unknown variant `Z`, expected one of `A`, `B`, `Code`", "line 1 column 3")},
      {R"({"Code":-1})", all("invalid value: integer `-1`, expected u32", "line 1 column 10")},
      {R"(5)",
       {"expected value at line 1 column 1", "invalid type: integer `5`, expected string or map",
        "invalid type: integer `5`, expected string or map"}},
      {R"({"A":null,"B":null})",
       {"expected value at line 1 column 9", "invalid value: map, expected map with a single key",
        "invalid value: map, expected map with a single key"}},
  };
  for (const auto& c : cases) check(c, read_all(c.input, read_key));
  // std::get throws if another alternative is held, so this checks the choice of variant as well
  // as the number.
  EXPECT_EQ(std::get<Code>(*json::from_text(R"({"Code":13})", read_key)).code, 13u);
}

TEST(JsonFields, NumbersUuidsAndFreeValues) {
  // The second argument is the type name that failures show, here usize in place of the reader's
  // own.
  auto count = [](json::Reader& r) { return json::read_u64(r, "usize"); };
  // Hides the outer Case inside this test: only the text source is read, so one outcome per input
  // is enough.
  struct Case {
    std::string text;
    std::string outcome;
  };
  // The written form decides the kind of number, not its value: 1e3 is a whole number but counts
  // as floating point, and -0 does too, because an integer cannot keep the sign of zero. [3] is
  // refused before anything is consumed, hence column 0.
  const Case counts[] = {
      {"3", "ok"},
      {"-1", "invalid value: integer `-1`, expected usize at line 1 column 2"},
      {"2.5", "invalid type: floating point `2.5`, expected usize at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected usize at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected usize at line 1 column 2"},
      {"\"3\"", "invalid type: string \"3\", expected usize at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected usize at line 1 column 4"},
      {"[3]", "invalid type: sequence, expected usize at line 1 column 0"},
  };
  for (const auto& c : counts) {
    auto v = json::from_text(c.text, count);
    EXPECT_EQ(v ? "ok" : v.error().text(), c.outcome) << c.text;
  }
  // Gives the number as text, or the message without its position, so that both outcomes compare
  // as strings. The refused inputs lie one beyond each end of the range, -2147483648 to
  // 2147483647.
  auto i32 = [](std::string_view t) {
    auto v = json::from_text(t, [](json::Reader& r) { return json::read_i32(r); });
    return v ? std::to_string(*v) : v.error().message();
  };
  EXPECT_EQ(i32("-5"), "-5");
  EXPECT_EQ(i32("2147483648"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(i32("-2147483649"), "invalid value: integer `-2147483649`, expected i32");

  // Unlike the integer readers, which refuse 2.5, this one takes both kinds of number and widens
  // integers. A number inside a string is still refused.
  auto f64 = [](std::string_view t) {
    return json::from_text(t, [](json::Reader& r) { return json::read_f64(r); });
  };
  EXPECT_EQ(*f64("3"), 3.0);
  EXPECT_EQ(*f64("-3"), -3.0);
  EXPECT_EQ(f64("\"3\"").error().message(), "invalid type: string \"3\", expected f64");

  auto uuid = [](std::string_view t) { return json::from_text(t, json::read_uuid); };
  EXPECT_TRUE(uuid("\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\""));
  EXPECT_EQ(uuid("5").error().message(), "invalid type: integer `5`, expected a UUID string");
  // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
  // parser's own detail after it open.
  EXPECT_EQ(uuid("\"67e55044\"").error().message().rfind("UUID parsing failed: ", 0), 0u);

  // A free value keeps number kinds; an object takes only objects.
  auto free = json::from_text(R"({"b":[1,-1,1.0],"a":null})", json::read_value);
  ASSERT_TRUE(free);
  // is_number_unsigned is the narrower check: nlohmann's is_number_integer is true for unsigned
  // numbers as well.
  EXPECT_TRUE((*free)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*free)["b"][1].is_number_integer());
  EXPECT_TRUE((*free)["b"][2].is_number_float());
  auto obj = [](std::string_view t) {
    return json::from_text(t, [](json::Reader& r) { return json::read_object(r); });
  };
  EXPECT_TRUE(obj("{}"));
  // Null is not taken as an empty object.
  EXPECT_EQ(obj("null").error().message(), "invalid type: null, expected a map");
  EXPECT_EQ(obj("[]").error().message(), "invalid type: sequence, expected a map");

  // A non-printable found string is shown escaped.
  auto s = json::from_text(R"("a\n\u0001\"")", count);
  EXPECT_EQ(s.error().message(), "invalid type: string \"a\\n\\u{1}\\\"\", expected usize");
}

}  // namespace
