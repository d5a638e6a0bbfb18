/*
 * Runs copy_folder_content on real folders and checks what ends up on disk, or the path and code
 * of the error. Each test fills "from" in its own scratch folder, copies into a target beside it
 * and reads the target back through the fixture's helpers. The umask and the file size limit
 * belong to the whole process, so they are changed just around a copy and then put back.
 */
#include "vortiq/misc/folder_copy/folder_copy.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vortiq::misc::folder_copy::copy_folder_content;

namespace {

class FolderCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("vortiq-folder-copy-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "from");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static mode_t mode_of(const fs::path& path) {
    // lstat looks at a link itself, not at its target. A path that cannot be read gives 0, which
    // matches no mode expected here.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::set<std::string> listing(const fs::path& root) const {
    std::set<std::string> names;
    // By default the iterator does not descend into links to folders, so "outside" is one name and
    // nothing of /etc gets into the set.
    for (const auto& entry : fs::recursive_directory_iterator(root))
      names.insert(entry.path().lexically_relative(root));
    return names;
  }

  fs::path dir_;
};

// Files by their bytes and bits, into a target made with its parents and over files already there; links as
// links (never followed, one already there replaced); pipes left out.
TEST_F(FolderCopy, CopiesFilesFoldersAndLinksAndLeavesTheRestOut) {
  // 022 takes away only write for group and others, so 0750 passes through unchanged whatever
  // umask the caller had.
  const mode_t umask_before = ::umask(022);
  const fs::path from = dir_ / "from";
  fs::create_directories(from / "a" / "b");
  write(from / "top.txt", "new top");
  write(from / "a" / "b" / "tool", "#!/bin/sh\n");
  fs::permissions(from / "a" / "b" / "tool", fs::perms(0750));
  fs::create_symlink("a/b/tool", from / "relative");
  fs::create_directory_symlink("/etc", from / "outside");
  ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0644), 0);

  const fs::path to = dir_ / "made" / "to";
  fs::create_directories(to);
  // Longer than "new top", so old bytes would remain at the end if the file were overwritten
  // without being cut.
  write(to / "top.txt", "an older and longer top");
  write(to / "relative", "a file where the link goes");
  write(to / "kept.txt", "kept");

  auto copied = copy_folder_content(from, to);
  ::umask(umask_before);
  ASSERT_TRUE(copied) << copied.error().path << ": " << copied.error().code.message();
  EXPECT_EQ(listing(to),
            (std::set<std::string>{"a", "a/b", "a/b/tool", "kept.txt", "outside", "relative", "top.txt"}));
  EXPECT_EQ(read(to / "top.txt"), "new top");
  EXPECT_EQ(read(to / "kept.txt"), "kept");
  EXPECT_EQ(read(to / "a" / "b" / "tool"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(to / "a" / "b" / "tool"), 0750u);
  ASSERT_TRUE(fs::is_symlink(to / "relative"));
  EXPECT_EQ(fs::read_symlink(to / "relative"), "a/b/tool");
  ASSERT_TRUE(fs::is_symlink(to / "outside"));
  EXPECT_EQ(fs::read_symlink(to / "outside"), "/etc");
}

// A failure names the file or folder it was making and keeps the system's own reason.
TEST_F(FolderCopy, AFailureNamesItsPathAndTheSystemsReason) {
  const fs::path from = dir_ / "from";
  write(from / "big.bin", std::string(256 << 10, 'x'));

  auto missing = copy_folder_content(dir_ / "no-such-folder", dir_ / "to");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, dir_ / "no-such-folder");
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);

  write(dir_ / "a-file", "");
  auto not_folder = copy_folder_content(from, dir_ / "a-file" / "to");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().code, std::errc::not_a_directory);

  // A write the system refuses part way (a file larger than allowed here; a full disk alike) is told by
  // its own reason, not as an input/output error.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process; with it ignored the
  // write fails with EFBIG instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit drops, so it can be raised again. It allows 65536 of the 262144 bytes in
  // big.bin, so the copy starts well and is refused part way.
  small.rlim_cur = 64 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto too_large = copy_folder_content(from, dir_ / "to");
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().path, dir_ / "to" / "big.bin");
  EXPECT_EQ(too_large.error().code, std::errc::file_too_large);
}

}  // namespace
