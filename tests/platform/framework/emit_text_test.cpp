#include "vortiq/platform/framework/framework.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace vortiq::platform::framework {
namespace {

using nlohmann::json;

// Every emit is written by our own writer; the page and the stored expectations read the library's dump,
// so the two must agree byte for byte.
TEST(EmitText, IsTheLibrarysDumpByteForByte) {
  std::string every_ascii;
  for (int c = 1; c < 128; ++c) every_ascii.push_back(static_cast<char>(c));
  const json cases[] = {
      json::object(),
      json::array(),
      nullptr,
      true,
      json(every_ascii),
      json(std::string("\0x", 2)),
      json("é 日本 \xf0\x9f\x8e\x81 \xe2\x80\xa8"),
      json::object({{every_ascii, every_ascii}, {"b", json::array({1, -1, 0})}}),
      json(std::numeric_limits<std::uint64_t>::max()),
      json(std::numeric_limits<std::int64_t>::min()),
      json(0.1),
      json(1e20),
      json(-2.5e-300),
      json(123456789.0),
      json::parse(R"({"a":[{"b":{"c":[1.5,"x",null,false]}}],"z":{}})"),
      json::binary({1, 2, 3}),
  };
  for (const auto& value : cases) {
    std::string out;
    ASSERT_TRUE(append_emit_text(out, value)) << value.dump();
    EXPECT_EQ(out, value.dump());
  }
}

TEST(EmitText, RefusesWhatHasNoJsonForm) {
  const json cases[] =
      {
          json(std::nan("")),
          json::array({1, std::numeric_limits<double>::infinity()}),
          json("\xff"),
          json::object({{"\xc3", 1}}),
          json::object({{"a", json::array({"ok", "\xed\xa0\x80"})}}),  // a lone surrogate's bytes
      };
  for (const auto& value : cases) {
    std::string out;
    EXPECT_FALSE(append_emit_text(out, value));
  }
}

}  // namespace
}  // namespace vortiq::platform::framework
