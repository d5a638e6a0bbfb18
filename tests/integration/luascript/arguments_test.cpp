// The argument kinds and their error texts, through the functions that use each kind.
#include "host_fixture.hpp"

namespace vortiq::integration::luascript::testing {
namespace {

using ArgumentsTest = HostTest;

// Each script calls one host function with an odd argument and compares the complete error text,
// since scripts can see and match it. Two families of conversion show in the texts: direct ones
// name the argument's position and the Lua type, while bridged ones begin with "deserialize error"
// and name the value found but no position. The cases run one after another in a single Lua state,
// and each overwrites the global that carries its result.
constexpr const char* nan_text = "expected number or string coercible to number";

// Arguments are not simply checked from left to right. With write(1, {}) the error is about the
// second argument although the first is no string either, so the direct conversion comes before
// the bridged one.
TEST_F(ArgumentsTest, ConversionsAndTheirErrors) {
  struct Case {
    std::string call;  // run under pcall; out is "ok" or the error text
    std::string expected;
  };
  const std::string count_error = "error converting Lua ";
  // Fractions are cut towards zero before the range check, so -0.5 passes as 0 while -1.0 is out
  // of range. 2^32 is a float and 4294967296 an integer, hence "number" and "integer" in the two
  // texts; both are one above the largest 32-bit value. In the text cases, byte ff can never start
  // a character, so it is invalid, whereas e2 82 begins a three-byte character at index 2 and
  // stops short, so it is incomplete.
  const Case cases[] = {
      // count
      {"sleep()",
       "bad argument #1: error converting Lua nil to unsigned integer (" + std::string(nan_text) + ")"},
      {"sleep('250')", "ok"},
      {"sleep(2.9)", "ok"},
      {"sleep(-0.5)", "ok"},
      {"sleep('0x10')", "ok"},
      {"sleep(-1)", "bad argument #1: error converting Lua integer to unsigned integer (out of range)"},
      {"sleep(-1.0)", "bad argument #1: error converting Lua number to unsigned integer (out of range)"},
      {"sleep(0/0)", "bad argument #1: error converting Lua number to unsigned integer (out of range)"},
      {"sleep(2^64)", "bad argument #1: error converting Lua number to unsigned integer (out of range)"},
      {"sleep('-1')", "bad argument #1: error converting Lua string to unsigned integer (out of range)"},
      {"sleep('soon')",
       "bad argument #1: error converting Lua string to unsigned integer (" + std::string(nan_text) + ")"},
      {"sleep({})",
       "bad argument #1: error converting Lua table to unsigned integer (" + std::string(nan_text) + ")"},
      // 32-bit count against count
      {"ppath(2^32)",
       "bad argument #1: error converting Lua number to 32-bit unsigned integer (out of range)"},
      {"ppath(4294967296)",
       "bad argument #1: error converting Lua integer to 32-bit unsigned integer (out of range)"},
      {"pkill(2^32)", "ok"},
      // text
      {"out2 = pathparent(42)", "ok"},
      {"pathparent(true)",
       "bad argument #1: error converting Lua boolean to string (expected string or number)"},
      {"pathparent('\\xff')",
       "bad argument #1: error converting Lua string to string (invalid utf-8 sequence from index 0)"},
      {"pathparent('ab\\xe2\\x82')",
       "bad argument #1: error converting Lua string to string (incomplete utf-8 byte sequence from index "
       "2)"},
      {"copy('a')", "bad argument #2: error converting Lua nil to string (expected string or number)"},
      {"msg()", "bad argument #1: error converting Lua nil to string (expected string or number)"},
      // optional list of texts and optional table
      {"execute('true', 5)",
       "bad argument #2: error converting Lua integer to list of strings (expected table)"},
      {"execute('true', {'a', true})",
       "bad argument #2: error converting Lua boolean to string (expected string or number)"},
      {"execute('true', nil, 5)", "bad argument #3: error converting Lua integer to table"},
      {"execute('true', 5, 5)",
       "bad argument #2: error converting Lua integer to list of strings (expected table)"},
      // bridged values
      {"execute(5)", "deserialize error: invalid type: integer `5`, expected a string"},
      {"exists(42)", "deserialize error: invalid type: integer `42`, expected a string"},
      {"exists(1.5)", "deserialize error: invalid type: floating point `1.5`, expected a string"},
      {"exists(true)", "deserialize error: invalid type: boolean `true`, expected a string"},
      {"exists()", "deserialize error: invalid type: Option value, expected a string"},
      {"exists({1})", "deserialize error: invalid type: sequence, expected a string"},
      {"exists({a = 1})", "deserialize error: invalid type: map, expected a string"},
      {"exists('\\xff')", "deserialize error: invalid type: byte array, expected a string"},
      {"exists(print)", "deserialize error: unsupported value type `function`"},
      {"join()", "deserialize error: invalid type: Option value, expected a string"},
      {"join('a', 1)", "deserialize error: invalid type: integer `1`, expected a string"},
      {"write('x.txt', {})",
       "bad argument #2: error converting Lua table to string (expected string or number)"},
      {"write(1, {})", "bad argument #2: error converting Lua table to string (expected string or number)"},
  };
  for (const auto& c : cases) {
    // pcall turns the error into a value that the script can store. A script that did not even
    // compile would come back with the "error: " prefix of run and so could not match an expected
    // text.
    EXPECT_EQ(run("local ok, e = pcall(function() " + c.call + " end) out = ok and 'ok' or tostring(e)"),
              c.expected)
        << c.call;
  }
  // Numbers are turned into text as Lua writes them: "42" has no parent, which gives an empty
  // string, and the float 4.0 keeps its fraction.
  EXPECT_EQ(run("out = pathparent(42) .. '|' .. pathfilename(4.0)"), "|4.0");
}

TEST_F(ArgumentsTest, ExtraArgumentsAreIgnored) {
  // The table could not be converted to text, so the call succeeds only because surplus arguments
  // are not looked at.
  EXPECT_EQ(run("out = pathfilename('a/b', 'ignored', {})"), "b");
}

}  // namespace
}  // namespace vortiq::integration::luascript::testing
