#include "vortiq/platform/installer/installer.hpp"

#include "../descriptors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace vortiq::platform::installer {
namespace {

namespace fs = std::filesystem;

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Installer, ThePackagePathIsOneArgumentOfThePackageTool) {
  const auto command = install_command("/tmp/temp a;b $(x).deb");
  EXPECT_EQ(command.program, "pkexec");
  ASSERT_FALSE(command.arguments.empty());
  EXPECT_EQ(command.arguments.back(), "/tmp/temp a;b $(x).deb");
}

TEST(Installer, StartsWithoutAShellAndReportsAProgramThatCannotStart) {
  const auto dir = fs::temp_directory_path() / ("vortiq-installer-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Shell syntax in an argument is plain text: the file gets exactly this name and nothing else runs.
  const auto target = dir / "pkg; touch injected $(touch injected2)";
  ASSERT_TRUE(start_detached(Command{"touch", {target.string()}}));
  EXPECT_TRUE(wait_for_file(target));
  EXPECT_FALSE(fs::exists(dir / "injected"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected2"));

  auto missing = start_detached(Command{"vortiq-no-such-installer", {"x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::remove_all(dir);
}

// The installer outlives the program: it must not keep the program's listeners and connections.
TEST(Installer, StartsWithOnlyTheStandardDescriptors) {
  const auto dir = fs::temp_directory_path() / ("vortiq-installer-fds-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const vortiq::testing::InheritableSockets sockets;
  ASSERT_TRUE(sockets.open());
  const auto listing = dir / "fds";
  ASSERT_TRUE(start_detached(Command{
      "sh", {"-c", "ls -l /proc/self/fd > \"$1.part\" && mv \"$1.part\" \"$1\"", "sh", listing.string()}}));
  ASSERT_TRUE(wait_for_file(listing));
  std::ifstream in(listing);
  const std::string listed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Its standard output is the listing's file, opened by the shell for ls.
  EXPECT_EQ(vortiq::testing::descriptors_listed(listed), (std::set<int>{0, 1, 2})) << listed;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vortiq::platform::installer
