// The instruction tree and its execution configuration, read from text, from a parsed value and from held
// content, and written in both forms.
#include <gtest/gtest.h>

#include "../support/three_sources.hpp"
#include "fixture.hpp"
#include "vortiq/records/action/instruction.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::action;
using vortiq::test::fails;
using vortiq::test::same;
using vortiq::test::shown_by;

namespace {

// What the writer prints for a configuration with nothing but a repeat count of 1: absent options
// are written as null, not left out.
const std::string kDefaultE =
    R"({"repeat_count":1,"detach":null,"combo":null,"uncancel":null,"semaphore":null})";
// The tail of the unknown-variant message. Its order is also the index order that held content
// accepts, so `FirstEnd` is number 3.
const std::string kMethods = "one of `Sequence`, `Parallel`, `Random`, `FirstEnd`";
// The order counts here as well: index 1 stands for `Command`, and 7 is the first number out of
// range.
const std::string kVariants =
    "one of `Container`, `Command`, `Sound`, `Keyboard`, `Widget`, `Webhook`, `Delay`";

TEST(ExecutionConfig, Reading) {
  // The fixed part before the value is 16 characters long, so a value starts at column 17: -1 ends
  // at 18, and the 20 digits of 18446744073709551616 end at 36.
  auto e = [](const std::string& inner) { return R"({"repeat_count":)" + inner + "}"; };
  // As an object, only `repeat_count` is required; as an array, all five places must be filled,
  // with null for an unset option. A negative integer is an invalid value, but a number with a
  // fraction or exponent is an invalid type even when it is whole, as 1.0 and 1e3 show.
  // 18446744073709551616 is 2^64, one more than 64 bits can hold, so it is taken as floating point
  // and fails as a type too.
  vortiq::test::check_rows(
      {
          {R"({"repeat_count":1})", same(kDefaultE)},
          {R"({"repeat_count":2,"note":{"any":[1,2]},"detach":null,"uncancel":false})",
           same(R"({"repeat_count":2,"detach":null,"combo":null,"uncancel":false,"semaphore":null})")},
          {R"({"repeat_count":0,"detach":true,"combo":null,"semaphore":null})",
           same(R"({"repeat_count":0,"detach":true,"combo":null,"uncancel":null,"semaphore":null})")},
          {R"([3,null,null,true,null])",
           same(R"({"repeat_count":3,"detach":null,"combo":null,"uncancel":true,"semaphore":null})")},
          {R"({})", fails("missing field `repeat_count`", "line 1 column 2")},
          {e("-1"), fails("invalid value: integer `-1`, expected usize", "line 1 column 18")},
          {e("1.5"), fails("invalid type: floating point `1.5`, expected usize", "line 1 column 19")},
          {e("1.0"), fails("invalid type: floating point `1.0`, expected usize", "line 1 column 19")},
          {e("1e3"), fails("invalid type: floating point `1000.0`, expected usize", "line 1 column 19")},
          {e("\"1\""), fails("invalid type: string \"1\", expected usize", "line 1 column 19")},
          {e("18446744073709551616"),
           fails("invalid type: floating point `1.8446744073709552e19`, expected usize", "line 1 column 36")},
          {R"({"repeat_count":1,"detach":"yes"})",
           fails("invalid type: string \"yes\", expected a boolean", "line 1 column 32")},
          {R"("x")", fails("invalid type: string \"x\", expected struct ExecutionConfig", "line 1 column 3")},
          {R"([3,null])",
           fails("invalid length 2, expected struct ExecutionConfig with 5 elements", "line 1 column 8")},
          {R"([3,null,null,null,null,null])",
           {"trailing characters at line 1 column 24", "invalid length 6, expected fewer elements in array",
            "invalid length 6, expected 5 elements in sequence"}},
          {R"({"repeat_count":1,"detach":true,"detach":false})",
           {"duplicate field `detach` at line 1 column 40",
            R"({"repeat_count":1,"detach":false,"combo":null,"uncancel":null,"semaphore":null})",
            "duplicate field `detach`"}},
      },
      deserialize_execution_config, shown_by(write_execution_config));
}

TEST(Combo, Reading) {
  // `RepeatCombo` carries no content: "c" may be absent or null, and the writer leaves it out.
  // `MaxCombo` needs its number, and 0 is allowed. The array form is stricter than the object
  // form: ["RepeatCombo"] fails for its length although {"t":"RepeatCombo"} reads, so the second
  // place must hold null. Tags and keys are case-sensitive; "T" is skipped as an unknown member,
  // which leaves `t` missing.
  vortiq::test::check_rows(
      {
          {R"({"t":"RepeatCombo"})", same(R"({"t":"RepeatCombo"})")},
          {R"({"t":"RepeatCombo","c":null})", same(R"({"t":"RepeatCombo"})")},
          {R"({"c":4,"t":"MaxCombo"})", same(R"({"t":"MaxCombo","c":4})")},
          {R"({"t":"MaxCombo","c":0})", same(R"({"t":"MaxCombo","c":0})")},
          {R"(["MaxCombo",2])", same(R"({"t":"MaxCombo","c":2})")},
          {R"(["RepeatCombo",null])", same(R"({"t":"RepeatCombo"})")},
          {R"({"t":"RepeatCombo","c":1})",
           fails("invalid type: integer `1`, expected unit variant Combo::RepeatCombo", "line 1 column 24")},
          {R"({"t":"MaxCombo"})", fails("missing field `c`", "line 1 column 16")},
          {R"({"t":"MaxCombo","c":-1})",
           fails("invalid value: integer `-1`, expected usize", "line 1 column 22")},
          {R"({"t":"maxcombo"})",
           fails("unknown variant `maxcombo`, expected `RepeatCombo` or `MaxCombo`", "line 1 column 15")},
          {R"({"T":"MaxCombo","c":1})", fails("missing field `t`", "line 1 column 22")},
          {R"("RepeatCombo")",
           fails("invalid type: string \"RepeatCombo\", expected adjacently tagged enum Combo",
                 "line 1 column 13")},
          {R"(["RepeatCombo"])",
           fails("invalid length 1, expected adjacently tagged enum Combo", "line 1 column 15")},
      },
      deserialize_combo, shown_by(write_combo));
}

TEST(Semaphore, Reading) {
  // `ec` behaves as a set: "Less" given twice is kept once, and an entry may also be an object
  // with the variant as its key and null as its value. All five members are required, so the
  // misspelt "returns" is skipped and `return` is reported missing. The priority is a signed
  // 32-bit number: 2147483647 reads and 2147483648 fails. For an entry of 5 the text reader
  // reports bad syntax at column 34, while the other two sources, which already know it is an
  // integer, report its type.
  vortiq::test::check_rows(
      {
          {R"({"channel":1,"return":true,"ec":["Less","Less",{"Great":null}],"priority":-5,"parallel_limit":2})",
           same(R"({"channel":1,"return":true,"ec":["Less","Great"],"priority":-5,"parallel_limit":2})")},
          {R"({"parallel_limit":0,"priority":0,"ec":[],"return":false,"channel":0,"note":[1]})",
           same(R"({"channel":0,"return":false,"ec":[],"priority":0,"parallel_limit":0})")},
          {R"([7,true,["Same"],2147483647,1])",
           same(R"({"channel":7,"return":true,"ec":["Same"],"priority":2147483647,"parallel_limit":1})")},
          {R"({"channel":1,"returns":true,"ec":[],"priority":0,"parallel_limit":1})",
           fails("missing field `return`", "line 1 column 68")},
          {R"({})", fails("missing field `channel`", "line 1 column 2")},
          {R"({"channel":1,"return":true,"ec":[],"priority":2147483648,"parallel_limit":1})",
           fails("invalid value: integer `2147483648`, expected i32", "line 1 column 56")},
          {R"({"channel":1,"return":true,"ec":["great"],"priority":0,"parallel_limit":1})",
           fails("unknown variant `great`, expected one of `Less`, `Same`, `Great`", "line 1 column 40")},
          {R"({"channel":1,"return":true,"ec":null,"priority":0,"parallel_limit":1})",
           fails("invalid type: null, expected a sequence", "line 1 column 36")},
          {R"({"channel":1,"return":true,"ec":[{"Less":1}],"priority":0,"parallel_limit":1})",
           fails("invalid type: integer `1`, expected unit", "line 1 column 42")},
          {R"({"channel":1,"return":null,"ec":[],"priority":0,"parallel_limit":1})",
           fails("invalid type: null, expected a boolean", "line 1 column 26")},
          {R"([1,true])",
           fails("invalid length 2, expected struct SemaphoreStruct with 5 elements", "line 1 column 8")},
          {R"({"channel":1,"return":true,"ec":[5],"priority":0,"parallel_limit":1})",
           {"expected value at line 1 column 34", "invalid type: integer `5`, expected string or map",
            "invalid type: integer `5`, expected string or map"}},
      },
      deserialize_semaphore, shown_by(write_semaphore));
}

TEST(ExecutionMethod, Reading) {
  // Only `Random` has content, a list of unsigned 32-bit weights that may be empty: 4294967295
  // still fits, 4294967296 does not. In an object the tag may be written as {"FirstEnd":null}, but
  // as the first array element that form is refused. When "c" comes first it is held until the tag
  // says how to read it; if no tag follows, the missing `t` is the error, whatever the content
  // was.
  vortiq::test::check_rows(
      {
          {R"({"t":"Sequence"})", same(R"({"t":"Sequence"})")},
          {R"({"t":"Sequence","c":null})", same(R"({"t":"Sequence"})")},
          {R"({"c":null,"t":"Parallel"})", same(R"({"t":"Parallel"})")},
          {R"({"t":{"FirstEnd":null}})", same(R"({"t":"FirstEnd"})")},
          {R"(["FirstEnd",null])", same(R"({"t":"FirstEnd"})")},
          {R"({"c":[1,1],"t":"Random"})", same(R"({"t":"Random","c":[1,1]})")},
          {R"({"t":"Random","c":[]})", same(R"({"t":"Random","c":[]})")},
          {R"({"t":"Random","c":[4294967295]})", same(R"({"t":"Random","c":[4294967295]})")},
          {R"({"t":"Sequence","c":0})",
           fails("invalid type: integer `0`, expected unit variant ExecutionMethod::Sequence",
                 "line 1 column 21")},
          {R"({"t":"Random"})", fails("missing field `c`", "line 1 column 14")},
          {R"({"c":[1,2]})", fails("missing field `t`", "line 1 column 11")},
          {R"({})", fails("missing field `t`", "line 1 column 2")},
          {R"({"t":"Random","c":[4294967296]})",
           fails("invalid value: integer `4294967296`, expected u32", "line 1 column 29")},
          {R"({"t":"Random","c":[-1]})",
           fails("invalid value: integer `-1`, expected u32", "line 1 column 21")},
          {R"({"t":"Random","c":[1.5]})",
           fails("invalid type: floating point `1.5`, expected u32", "line 1 column 22")},
          {R"({"t":"Random","c":{}})", fails("invalid type: map, expected a sequence", "line 1 column 18")},
          {R"({"t":"sequence"})",
           fails("unknown variant `sequence`, expected " + kMethods, "line 1 column 15")},
          {R"(["FirstEnd"])",
           fails("invalid length 1, expected adjacently tagged enum ExecutionMethod", "line 1 column 12")},
          {R"([{"FirstEnd":null},null])",
           {"invalid type: map, expected variant identifier at line 1 column 1",
            "invalid type: map, expected variant identifier",
            "invalid type: map, expected variant identifier"}},
          // Held content also names a variant by its index.
          {R"([3,null])",
           {"invalid type: integer `3`, expected variant identifier at line 1 column 2",
            "invalid type: integer `3`, expected variant identifier", R"({"t":"FirstEnd"})"}},
          {R"([4,null])",
           {"invalid type: integer `4`, expected variant identifier at line 1 column 2",
            "invalid type: integer `4`, expected variant identifier",
            "invalid value: integer `4`, expected variant index 0 <= i < 4"}},
          {R"(5)", fails("invalid type: integer `5`, expected adjacently tagged enum ExecutionMethod",
                         "line 1 column 1")},
      },
      deserialize_execution_method, shown_by(write_execution_method));
}

TEST(InstructionVariant, Reading) {
  // A delay accepts whole numbers but is stored as floating point, so 1 is written back as 1.0.
  // Content that comes before its tag is interpreted only after the tag is known, and its errors
  // are placed there: in the row where "c" repeats `command`, the error is at column 48, where the
  // tag "Command" ends, and not at the second key. The row with the misspelt "Command" key reports
  // column 34 for the same reason.
  vortiq::test::check_rows(
      {
          {R"({"t":"Delay","c":1})", same(R"({"t":"Delay","c":1.0})")},
          {R"({"t":"Delay","c":-0.5,"note":"x"})", same(R"({"t":"Delay","c":-0.5})")},
          {R"({"t":{"Delay":null},"c":3})", same(R"({"t":"Delay","c":3.0})")},
          {R"(["Delay",3])", same(R"({"t":"Delay","c":3.0})")},
          // A step reads the same with either member first.
          {R"({"t":"Command","c":{"command":"x"}})", same(R"({"t":"Command","c":{"command":"x"}})")},
          {R"({"c":{"command":"x"},"t":"Command"})", same(R"({"t":"Command","c":{"command":"x"}})")},
          {R"({"c":{"Command":"x"},"t":"Command"})", fails("missing field `command`", "line 1 column 34")},
          {R"({"t":"Delay"})", fails("missing field `c`", "line 1 column 13")},
          {R"({"c":2.5})", fails("missing field `t`", "line 1 column 9")},
          {R"({"t":"Delay","c":"1"})", fails("invalid type: string \"1\", expected f64", "line 1 column 20")},
          {R"({"t":"Step","c":1})",
           fails("unknown variant `Step`, expected " + kVariants, "line 1 column 11")},
          {R"(5)", fails("invalid type: integer `5`, expected adjacently tagged enum InstructionVariant",
                         "line 1 column 1")},
          // Repeated keys: text and held content see them; a parsed value kept the last.
          {R"({"t":"Container","t":"Delay","c":1})",
           {"duplicate field `t` at line 1 column 20", R"({"t":"Delay","c":1.0})", "duplicate field `t`"}},
          {R"({"t":"Delay","c":1,"c":2})",
           {"duplicate field `c` at line 1 column 22", R"({"t":"Delay","c":2.0})", "duplicate field `c`"}},
          {R"({"c":{"command":"a","command":"b"},"t":"Command"})",
           {"duplicate field `command` at line 1 column 48", R"({"t":"Command","c":{"command":"b"}})",
            "duplicate field `command`"}},
          {R"([1,{"command":"x"}])",
           {"invalid type: integer `1`, expected variant identifier at line 1 column 2",
            "invalid type: integer `1`, expected variant identifier",
            R"({"t":"Command","c":{"command":"x"}})"}},
          {R"([7,null])",
           {"invalid type: integer `7`, expected variant identifier at line 1 column 2",
            "invalid type: integer `7`, expected variant identifier",
            "invalid value: integer `7`, expected variant index 0 <= i < 7"}},
      },
      deserialize_instruction_variant, shown_by(write_instruction_variant));
}

TEST(Instruction, Reading) {
  // The expected result of the first four rows, which spell the same delay as objects, as arrays
  // and with the members swapped.
  const std::string delay = R"({"i":{"t":"Delay","c":1.0},"e":)" + kDefaultE + "}";
  // `e` may be left out even in the array form, unlike the optional members of the configuration
  // itself, but an explicit null is refused: absence means defaults, null is a wrong type. The
  // array therefore takes one or two elements, though the message for an empty one speaks of 2.
  vortiq::test::check_rows(
      {
          // An instruction without "e" gets the default configuration.
          {R"({"i":{"t":"Delay","c":1}})", same(delay)},
          {R"([{"t":"Delay","c":1}])", same(delay)},
          {R"({"e":{"repeat_count":1},"note":1,"i":{"c":1,"t":"Delay"}})", same(delay)},
          {R"([["Delay",1],[1,null,null,null,null]])", same(delay)},
          {R"({"i":{"t":"Delay","c":1},"e":null})",
           fails("invalid type: null, expected struct ExecutionConfig", "line 1 column 33")},
          {R"({})", fails("missing field `i`", "line 1 column 2")},
          {R"({"e":{"repeat_count":1}})", fails("missing field `i`", "line 1 column 24")},
          {R"([])",
           fails("invalid length 0, expected struct Instruction with 2 elements", "line 1 column 2")},
          {R"([{"t":"Delay","c":1},{"repeat_count":1},0])",
           {"trailing characters at line 1 column 41", "invalid length 3, expected fewer elements in array",
            "invalid length 3, expected 2 elements in sequence"}},
          // Several wrong members: the first met fails, and a value meets "e" before "i".
          {R"({"i":5,"e":5})",
           {"invalid type: integer `5`, expected adjacently tagged enum InstructionVariant at line 1 column "
            "6",
            "invalid type: integer `5`, expected struct ExecutionConfig",
            "invalid type: integer `5`, expected adjacently tagged enum InstructionVariant"}},
      },
      deserialize_instruction, shown_by(write_instruction));
}

TEST(Container, Reading) {
  // Both members are required, and `instructions` may be empty but not null. An error deep in the
  // list comes up unchanged, without naming the container: the 5 in the broken child is reported
  // at column 23 as if the child were read alone. The reader and writer come from KindForm because
  // a container is the content of a tagged step and has no tag of its own here.
  vortiq::test::check_rows(
      {
          {R"({"instructions":[],"execution_method":{"t":"Sequence"}})",
           same(R"({"instructions":[],"execution_method":{"t":"Sequence"}})")},
          {R"([[],["Parallel",null]])", same(R"({"instructions":[],"execution_method":{"t":"Parallel"}})")},
          {R"({"execution_method":{"t":"Sequence"}})",
           fails("missing field `instructions`", "line 1 column 37")},
          {R"({"instructions":[]})", fails("missing field `execution_method`", "line 1 column 19")},
          {R"({"instructions":null,"execution_method":{"t":"Sequence"}})",
           fails("invalid type: null, expected a sequence", "line 1 column 20")},
          {R"({"instructions":[{"i":5}],"execution_method":{"t":"Sequence"}})",
           fails("invalid type: integer `5`, expected adjacently tagged enum InstructionVariant",
                 "line 1 column 23")},
          {R"([[]])",
           fails("invalid length 1, expected struct Container with 2 elements", "line 1 column 4")},
          {R"(true)", fails("invalid type: boolean `true`, expected struct Container", "line 1 column 4")},
      },
      KindForm<Container>::read, shown_by(KindForm<Container>::text));
}

// A chain of `n` containers inside one another, the innermost empty; stored trees have "c" before "t".
std::string chain(int n, bool content_first) {
  std::string open, close;
  for (int k = 0; k < n; ++k) {
    // Each level opens three objects and one array, four levels of nesting per container,
    // whichever member comes first.
    open +=
        content_first ? R"({"i":{"c":{"instructions":[)" : R"({"i":{"t":"Container","c":{"instructions":[)";
    // The closing piece goes in front of what is already there, so the innermost container is
    // closed first. With content first the tag belongs here, after the whole subtree.
    close = content_first ? R"(],"execution_method":{"t":"Sequence"}},"t":"Container"}})" + close
                          : R"(],"execution_method":{"t":"Sequence"}}}})" + close;
  }
  return open + close;
}

TEST(Instruction, NestsThirtyOneContainersNotThirtyTwo) {
  // Both orders are tried because content that precedes its tag is held before it is read; the
  // permitted depth must not depend on that detour.
  for (bool content_first : {false, true}) {
    // At its deepest this text has 31 * 4 = 124 brackets open and is accepted; one more container
    // makes 128, which is refused below.
    EXPECT_TRUE(json::from_text(chain(31, content_first), deserialize_instruction)) << content_first;
    auto value = json::parse_value(chain(31, content_first));
    ASSERT_TRUE(value);
    EXPECT_TRUE(json::from_value(std::move(*value), deserialize_instruction));

    auto deep = json::from_text(chain(32, content_first), deserialize_instruction);
    ASSERT_FALSE(deep);
    // The message is compared without its position.
    EXPECT_EQ(deep.error().message(), "recursion limit exceeded") << content_first;
    // A parsed value meets the limit while it is being parsed, so a tree this deep never reaches
    // the instruction reader that way.
    EXPECT_EQ(json::parse_value(chain(32, content_first)).error().message(), "recursion limit exceeded");
  }
}

TEST(Instruction, ValueFormHasSortedKeys) {
  // The input leaves out `detach` in the first child and lists "Great" before "Less", so the
  // comparison below also shows the null being filled in and the set being put into its own order.
  auto tree = json::from_text(
      R"({"i":{"t":"Container","c":{"instructions":[
           {"i":{"t":"Delay","c":2},"e":{"repeat_count":1,"combo":{"t":"MaxCombo","c":3},"uncancel":true,
            "semaphore":{"channel":1,"return":true,"ec":["Great","Less"],"priority":-5,"parallel_limit":2}}},
           {"i":{"t":"Delay","c":0.5},"e":{"repeat_count":2,"combo":{"t":"RepeatCombo"},"detach":false}}],
         "execution_method":{"t":"Random","c":[1,3]}}}})",
      deserialize_instruction);
  ASSERT_TRUE(tree) << tree.error().text();
  // Building the value can fail, for instance on a delay that is not a number, so the result is
  // checked before use.
  auto v = serialize_instruction(*tree);
  ASSERT_TRUE(v);
  EXPECT_EQ(
      json::dump(*v),
      R"({"e":{"combo":null,"detach":null,"repeat_count":1,"semaphore":null,"uncancel":null},)"
      R"("i":{"c":{"execution_method":{"c":[1,3],"t":"Random"},"instructions":[)"
      R"({"e":{"combo":{"c":3,"t":"MaxCombo"},"detach":null,"repeat_count":1,)"
      R"("semaphore":{"channel":1,"ec":["Less","Great"],"parallel_limit":2,"priority":-5,"return":true},)"
      R"("uncancel":true},"i":{"c":2.0,"t":"Delay"}},)"
      R"({"e":{"combo":{"t":"RepeatCombo"},"detach":false,"repeat_count":2,"semaphore":null,"uncancel":null},)"
      R"("i":{"c":0.5,"t":"Delay"}}]},"t":"Container"}})");
  // Read back from the stored form, the tree is the same.
  auto back = json::from_value(std::move(*v), deserialize_instruction);
  ASSERT_TRUE(back) << back.error().text();
  // In the stored form "c" sorts before "t", so this reading takes the held-content path at each
  // tag that has content. Equality here shows that sorting the keys loses nothing.
  EXPECT_EQ(*back, *tree);

  // The stored delay node, as a profile file prints it.
  EXPECT_EQ(json::dump(*serialize_instruction({Delay{2}, {}}), json::Style::pretty),
            "{\n"
            "  \"e\": {\n"
            "    \"combo\": null,\n"
            "    \"detach\": null,\n"
            "    \"repeat_count\": 1,\n"
            "    \"semaphore\": null,\n"
            "    \"uncancel\": null\n"
            "  },\n"
            "  \"i\": {\n"
            "    \"c\": 2.0,\n"
            "    \"t\": \"Delay\"\n"
            "  }\n"
            "}");
}

TEST(Instruction, TextFormIsCompactInDeclarationOrder) {
  // A key press held 0.1 s and a delay of 2 s, as the text writer emits it.
  const std::string text =
      R"({"i":{"t":"Container","c":{"instructions":[{"i":{"t":"Keyboard","c":{"keys":["KeyA"],"duration":0.1}},)"
      R"("e":{"repeat_count":1,"detach":null,"combo":null,"uncancel":null,"semaphore":null}},{"i":{"t":"Delay","c":2.0},)"
      R"("e":{"repeat_count":1,"detach":null,"combo":null,"uncancel":null,"semaphore":null}}],)"
      R"("execution_method":{"t":"Sequence"}}},"e":{"repeat_count":1,"detach":null,"combo":null,"uncancel":null,"semaphore":null}})";
  auto tree = json::from_text(text, deserialize_instruction);
  ASSERT_TRUE(tree) << tree.error().text();
  // Input and output can match to the last character because the input already has what the writer
  // produces: members in declaration order, nulls spelled out, no spaces, and 2.0 instead of 2.
  EXPECT_EQ(instruction_to_json_text(*tree), text);

  // Three children and two weights: the lists stay independent both ways.
  const std::string random =
      R"({"instructions":[[["Delay",1]],[["Delay",2]],[["Delay",3]]],"execution_method":{"t":"Random","c":[3,1]}})";
  // The children use the shortest spelling: the outer array is an instruction with only its first
  // element, the inner one a tag with its content.
  auto c = json::from_text(random, KindForm<Container>::read);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->instructions.size(), 3u);
  // Two weights for three children are accepted, and neither list is padded or cut to fit the
  // other. Code that uses the weights cannot assume one for each child.
  EXPECT_EQ(std::get<Random>(c->execution_method).weights, (std::vector<std::uint32_t>{3, 1}));
  // The written text differs from the array spelling read above, so the records are compared
  // instead of the texts.
  EXPECT_EQ(*json::from_text(shown_by(KindForm<Container>::text)(*c), KindForm<Container>::read), *c);
}

}  // namespace
