#include <fstream>

#include <gtest/gtest.h>

#include "vortiq/records/integration/json_file.hpp"

using namespace vortiq::records::integration;
namespace fs = std::filesystem;

namespace {

class JsonFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("vortiq_json_file_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path dir_;
};

TEST_F(JsonFile, ReadsAnyOneValue) {
  auto v = read_json_file_value(write("user_config.json", "[1, {\"a\": null}] \t\r\n"));
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(*v, nlohmann::json::parse(R"([1, {"a": null}])"));
  EXPECT_EQ(*read_json_file_value(write("s.json", "\"texto\"")), "texto");

  // Larger than the read buffer.
  std::string big = "[";
  for (int i = 0; i < 5000; ++i) big += std::to_string(i) + ",";
  big += "0]";
  auto b = read_json_file_value(write("big.json", big));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 5001u);
}

TEST_F(JsonFile, FailuresByKind) {
  struct Case {
    std::string text;
    JsonFileError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"[1, 2", JsonFileError::Kind::unexpected_eof, "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": ", JsonFileError::Kind::unexpected_eof, "EOF while parsing a value at line 1 column 6"},
      {"", JsonFileError::Kind::unexpected_eof, "EOF while parsing a value at line 1 column 0"},
      {"[1] [2]", JsonFileError::Kind::invalid_data, "trailing characters at line 1 column 5"},
      {"{\"a\" 1}", JsonFileError::Kind::invalid_data, "expected `:` at line 1 column 6"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto v = read_json_file_value(write("f" + std::to_string(n++) + ".json", c.text));
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().kind, c.kind) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

TEST_F(JsonFile, MissingFileGivesTheSystemError) {
  auto v = read_json_file_value(dir_ / "absent.json");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, JsonFileError::Kind::os);
  EXPECT_EQ(v.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
