// The real program under the test's display: it opens its main window, turns a second start away, and
// ends with 0 when the user closes the main window.
#include "../bridge/test_app.hpp"
#include "x11_probe.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace vortiq::testing {
namespace {

pid_t start_program() {
  std::string program = VORTIQ_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The exit status, or nullopt when the process is still running after `seconds`.
std::optional<int> wait_exit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(Program, OpensMainTurnsASecondStartAwayAndEndsWithZeroWhenMainCloses) {
  TempDir data("program-data");
  TempDir runtime("program-runtime");
  ::setenv("VORTIQ_DATA_DIR", data.path.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  ::setenv("VORTIQ_RESOURCE_DIR", VORTIQ_SOURCE_DIR "/resources", 1);
  ::unsetenv("VORTIQ_BROWSER");

  const pid_t first = start_program();
  ASSERT_GT(first, 0);
  X11Probe x11;
  auto window = x11.find("Vortiq v1.1.8", 60);
  if (!window) {
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    FAIL() << "the main window, titled with the version, did not appear";
  }

  const pid_t second = start_program();
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 60), 0) << "a second start ends with 0";
  EXPECT_EQ(wait_exit(first, 0), std::nullopt) << "the first instance keeps running";

  x11.request_close(*window);
  auto code = wait_exit(first, 60);
  if (!code) {
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
  }
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vortiq::testing
