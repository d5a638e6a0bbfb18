// The payload forms: what each accepts and what it drops.
#include <gtest/gtest.h>

#include "vortiq/records/payload/payload.hpp"

using namespace vortiq::records::payload;
namespace json = vortiq::json;

namespace {

std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(Payload, NullForm) {
  EXPECT_TRUE(parse_json_unit("null"));
  EXPECT_TRUE(parse_json_unit(" \tnull\r\n"));
  for (const char* bad : {"", " ", "nul", "null null", "Null", "0", "false", "[]", "{}", "[null]", "\"null\"",
                          "null,", "\fnull"})
    EXPECT_FALSE(parse_json_unit(bad)) << bad;
}

TEST(Payload, StringForm) {
  EXPECT_EQ(parse_json_string(R"("say \"hi\"\n\u00e9")"), "say \"hi\"\n\xC3\xA9");
  EXPECT_EQ(parse_json_string(" \"\" "), "");
  for (const char* bad :
       {"abc", "5", "null", "\"a\" \"b\"", "\"\\q\"", "\"a\tb\"", "\"\\ud800\"", "[\"a\"]", ""})
    EXPECT_FALSE(parse_json_string(bad)) << bad;
}

TEST(Payload, UuidForm) {
  const auto id = *json::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  for (const char* ok :
       {"\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"", "\"67e5504410b1426f9247bb680e5fe0c8\"",
        "\"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8\"", " \"67e55044-10b1-426f-9247-bb680e5fe0c8\" "})
    EXPECT_EQ(parse_json_uuid(ok), id) << ok;
  for (const char* bad :
       {"\"67e55044-10b1-426f-9247-bb680e5fe0c\"", "67e5504410b1426f9247bb680e5fe0c8", "null"})
    EXPECT_FALSE(parse_json_uuid(bad)) << bad;
}

TEST(Payload, IndexPair) {
  EXPECT_EQ(parse_json_index_pair("[0,1]"), (std::pair<std::uint64_t, std::uint64_t>(0, 1)));
  EXPECT_EQ(parse_json_index_pair(" [ 18446744073709551615 , 2 ] "),
            (std::pair<std::uint64_t, std::uint64_t>(UINT64_MAX, 2)));
  for (const char* bad :
       {"[0,1,2]", "[0]", "[]", "[0,1,]", "[-1,1]", "[-0,1]", "[0,-0]", "[1.0,1]", "[1e3,1]", "[\"0\",1]",
        "{\"0\":0,\"1\":1}", "[18446744073709551616,0]", "[0,1] [0,1]"})
    EXPECT_FALSE(parse_json_index_pair(bad)) << bad;
}

TEST(Payload, Pairs) {
  const auto id = *json::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  auto named = parse_json_uuid_string_pair(R"(["67E55044-10B1-426F-9247-BB680E5FE0C8","Perfil"])");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->first, id);
  EXPECT_EQ(named->second, "Perfil");
  EXPECT_FALSE(parse_json_uuid_string_pair(R"(["x","Perfil"])"));

  // Any value may follow the key of "config::value::post", null included.
  auto kv = parse_json_string_value_pair(R"(["hotkey", null])");
  ASSERT_TRUE(kv);
  EXPECT_TRUE(kv->second.is_null());
  EXPECT_EQ(parse_json_string_value_pair(R"(["k",{"b":1,"a":[1.5]}])")->second.dump(),
            R"({"a":[1.5],"b":1})");
  EXPECT_FALSE(parse_json_string_value_pair(R"(["k"])"));
  EXPECT_FALSE(parse_json_string_value_pair(R"([1,2])"));

  // The user configuration must be an object.
  EXPECT_TRUE(parse_json_string_value_pair_2(R"(["ns",{}])"));
  EXPECT_TRUE(parse_json_string_value_pair_2(R"(["ns",{"a":{"b":[]}}])"));
  for (const char* bad : {R"(["ns",null])", R"(["ns",[]])", R"(["ns","{}"])", R"(["ns"])"})
    EXPECT_FALSE(parse_json_string_value_pair_2(bad)) << bad;

  EXPECT_EQ(parse_json_string_bool_pair(R"(["ns",true])"), (std::pair<std::string, bool>("ns", true)));
  for (const char* bad : {R"(["ns",1])", R"(["ns","true"])", R"(["ns",null])", R"({"ns":true})"})
    EXPECT_FALSE(parse_json_string_bool_pair(bad)) << bad;

  EXPECT_EQ(parse_json_string_pair(R"(["a@b.c","p\"w"])"),
            (std::pair<std::string, std::string>("a@b.c", "p\"w")));
  for (const char* bad : {R"(["a"])", R"(["a","b","c"])", R"({"a":"b","c":"d"})", R"(["a",1])"})
    EXPECT_FALSE(parse_json_string_pair(bad)) << bad;
}

TEST(Payload, ConnectionStateForms) {
  EXPECT_EQ(parse_connection_state(" \"Connecting\"\n"), ConnectionState::Connecting);
  EXPECT_EQ(parse_connection_state_main(R"({"Disconnected":null})"), ConnectionState::Disconnected);
  for (const char* bad :
       {"\"connected\"", R"({"Disconnected":true})", "\"Connected\",", "\"Connected\" 1", "0"}) {
    EXPECT_FALSE(parse_connection_state(bad)) << bad;
    EXPECT_FALSE(parse_connection_state_main(bad)) << bad;
  }
}

TEST(Payload, FreeValues) {
  auto v = parse_json_value(R"({"b":1,"a":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":3,"b":1})");
  EXPECT_TRUE(parse_json_value(nested(127)));
  EXPECT_FALSE(parse_json_value(nested(128)));
  EXPECT_FALSE(parse_json_value("[1] 2"));
  EXPECT_FALSE(parse_json_value("{\"a\":1,}"));
  EXPECT_FALSE(parse_json_value("// c\n1"));

  auto batch = parse_json_value_list(R"([{"type":"gift"},1,"x",null])");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 4u);
  EXPECT_TRUE(parse_json_value_list("[]"));
  EXPECT_FALSE(parse_json_value_list(R"({"type":"gift"})"));
  EXPECT_FALSE(parse_json_value_list(nested(128)));
}

TEST(Payload, Bytes) {
  auto none = parse_json_value_bytes("null");
  ASSERT_TRUE(none.readable);
  EXPECT_FALSE(none.value.has_value());
  auto some = parse_json_value_bytes(R"({"ok":true})");
  ASSERT_TRUE(some.readable && some.value.has_value());
  EXPECT_TRUE(parse_json_value_bytes_2("null"));
  for (const char* bad : {"\"\xFF\"", "{\"\xC3\":1}", "", "nul"}) {
    EXPECT_FALSE(parse_json_value_bytes(bad).readable) << bad;
    EXPECT_FALSE(parse_json_value_bytes_2(bad)) << bad;
  }
}

}  // namespace
