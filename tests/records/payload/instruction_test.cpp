#include <gtest/gtest.h>

#include "vortiq/records/payload/instruction.hpp"

using vortiq::records::payload::parse_instruction_json;
namespace action = vortiq::records::action;

namespace {

TEST(ParseInstructionJson, TheWholeTextHoldsOneInstruction) {
  auto ok = parse_instruction_json(" \t{\"i\":{\"t\":\"Delay\",\"c\":2}}\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<action::Delay>(ok->i).seconds, 2.0);
  EXPECT_EQ(ok->e, action::ExecutionConfig{});

  const char* dropped[] = {
      R"({"i":{"t":"Delay","c":2}},)",
      R"({"i":{"t":"Delay","c":2}} {})",
      R"({"i":{"t":"Delay","c":2}}x)",
      R"({"i":{"t":"Delay","c":"2"}})",
      R"({"i":{"t":"Delay","c":2},"i":{"t":"Delay","c":3}})",  // a repeated key, read from text
      "null",
      "",
  };
  for (const char* text : dropped) EXPECT_FALSE(parse_instruction_json(text)) << text;
}

}  // namespace
