#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using vortiq::misc::atomic_file::move_aside;
using vortiq::misc::atomic_file::Options;
using vortiq::misc::atomic_file::write_file_atomic;

namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vortiq-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesWithoutLeavingTemporaries) {
  const auto path = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(path, "first"));
  EXPECT_EQ(read(path), "first");
  ASSERT_TRUE(write_file_atomic(path, std::string("sec\0ond", 7)));
  EXPECT_EQ(read(path), std::string("sec\0ond", 7));
  ASSERT_TRUE(write_file_atomic(path, ""));
  EXPECT_EQ(read(path), "");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, FailureKeepsTheOldFileAndCleansUp) {
  // The target is a folder that holds a file: the rename fails after the temporary was written.
  const auto target = dir_ / "busy";
  fs::create_directories(target);
  std::ofstream(target / "keep") << "old";
  auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(target.string()), std::string::npos) << result.error();
  EXPECT_EQ(read(target / "keep"), "old");
  EXPECT_EQ(entries(), 1u) << "temporary file left behind";

  auto missing = write_file_atomic(dir_ / "no-such-folder" / "f.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos) << missing.error();
}

TEST_F(AtomicFile, AppliesTheRequestedMode) {
  const auto path = dir_ / "secret";
  ASSERT_TRUE(write_file_atomic(path, "token", Options{.mode = 0600}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, MoveAsideReplacesAnOlderBackup) {
  const auto path = dir_ / "vortiq-config.json";
  std::ofstream(path) << "broken again";
  std::ofstream(dir_ / "vortiq-config.json.bak") << "broken once";
  auto backup = move_aside(path);
  ASSERT_TRUE(backup);
  EXPECT_EQ(*backup, dir_ / "vortiq-config.json.bak");
  EXPECT_EQ(read(*backup), "broken again");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(move_aside(path)) << "a missing file cannot be moved";
}

}  // namespace
