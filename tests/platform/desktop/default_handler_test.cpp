/*
 * Checks that open_with_default_handler passes web addresses and folders to the desktop's
 * registered handler unchanged, and that default_handler_uri turns paths into file URIs. A private
 * XDG tree under /tmp registers a shell script as the handler; it appends its argument to a log
 * that the tests read back. A namespace-scope initialiser builds the tree and sets the environment
 * before main, because GIO has to find both when it first looks. The log belongs to the whole
 * process and only grows, so a test's line count includes whatever ran earlier in the same
 * process.
 */
#include "vortiq/platform/desktop/default_handler.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vortiq::platform::desktop {
namespace {

namespace fs = std::filesystem;

// A desktop whose only handler records what it is asked to open, set up before GIO first reads the
// handler tables (static initialisation runs before any test).
struct RecordingDesktop {
  fs::path root;
  fs::path log;

  RecordingDesktop() {
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/vortiq-open-test-XXXXXX";
    root = ::mkdtemp(pattern);
    log = root / "opened.log";
    for (const char* dir : {"data/applications", "data-dirs", "config", "config-dirs"})
      fs::create_directories(root / dir);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "data-dirs").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "config-dirs").c_str(), 1);
    ::setenv("VORTIQ_TEST_OPEN_LOG", log.c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");

    const fs::path recorder = root / "record";
    // Quoting $1 and printing it through %s logs spaces, semicolons and $() as they came. The
    // temporary stream closes at the end of the statement, so the script is complete before it is
    // made executable.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$VORTIQ_TEST_OPEN_LOG\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(root / "data/applications/vortiq-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string() << " %u\n"
        << "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;inode/directory;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/https=vortiq-recorder.desktop\nx-scheme-handler/http=vortiq-recorder.desktop\n"
        << "x-scheme-handler/mailto=vortiq-recorder.desktop\ninode/directory=vortiq-recorder.desktop\n";
  }
  ~RecordingDesktop() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ignored);
  }

  // The lines the handler has written once `count` of them are there (bounded wait).
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    // 400 rounds of 50 ms wait about 20 seconds at most. The handler is a separate process, so its
    // line may appear after the open call has returned. A timeout returns the lines found so far,
    // and a count of 0 returns the first reading without waiting.
    for (int i = 0; i < 400; ++i) {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }
};

RecordingDesktop& desktop() {
  static RecordingDesktop instance;
  return instance;
}
[[maybe_unused]] const bool set_up_early = (desktop(), true);

// Gives an empty string when the URI names no local file. g_free accepts null, so both outcomes
// share the release.
std::string path_of_uri(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string result = path != nullptr ? path : "";
  g_free(path);
  return result;
}

TEST(DefaultHandler, AddressesReachTheHandlerVerbatimWithoutAShell) {
  // Had a shell seen this address, $(touch ...) would have created the file pwned, which is looked
  // for below.
  const std::string address =
      "https://example.test/p?q=$(touch " + (desktop().root / "pwned").string() + ");x=`id`";
  ASSERT_TRUE(open_with_default_handler(address));
  auto lines = desktop().opened(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], address);
  EXPECT_FALSE(fs::exists(desktop().root / "pwned"));
}

TEST(DefaultHandler, AFolderPathBecomesAFileUriOfThatFolder) {
  const fs::path folder = desktop().root / "a folder; $(x) 'q'";
  fs::create_directory(folder);
  ASSERT_TRUE(open_with_default_handler(folder.string()));
  auto lines = desktop().opened(1);
  ASSERT_EQ(lines.size(), 1u);
  // GIO hands a handler of local files the path itself; either way it must name exactly that folder.
  EXPECT_EQ(lines[0].starts_with("file:") ? path_of_uri(lines[0]) : lines[0], folder.string());
}

TEST(DefaultHandler, RelativePathsAreTakenFromTheWorkingFolder) {
  const fs::path folder = desktop().root / "relative";
  fs::create_directory(folder);
  // This moves the whole process, not just this test, to the private root.
  ASSERT_EQ(::chdir(desktop().root.c_str()), 0);
  auto uri = default_handler_uri("relative");
  ASSERT_TRUE(uri);
  EXPECT_EQ(path_of_uri(*uri), folder.string());
}

TEST(DefaultHandler, OtherSchemesMissingFilesAndEmptyTargetsAreErrors) {
  const std::vector<std::string> refused{"javascript:alert(1)", "ssh://host", "x-custom:thing", "",
                                         (desktop().root / "missing.txt").string()};
  for (const auto& target : refused) {
    EXPECT_FALSE(open_with_default_handler(target)) << target;
  }
  // The explicit length keeps the NUL inside the string; without it the target would be just "a".
  EXPECT_FALSE(default_handler_uri(std::string("a\0b", 3)));
  EXPECT_TRUE(desktop().opened(0).empty());
}

}  // namespace
}  // namespace vortiq::platform::desktop
