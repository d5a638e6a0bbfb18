// A process that asks for the leak check and then ends with std::_Exit, as the program does: under
// LeakSanitizer it fails exactly when it leaked, as a process that exits normally would.
#include "vortiq/base/leak_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace vortiq {
namespace {

// Blocks whose last pointer is overwritten; several, so that a copy left in a register spares none of them.
[[gnu::noinline]] void leak_blocks() {
  for (int i = 0; i < 16; ++i) {
    char* volatile block = new char[64];
    std::memset(block, i, 64);
    block = nullptr;
  }
}

[[gnu::noinline]] void free_blocks() {
  for (int i = 0; i < 16; ++i) {
    char* volatile block = new char[64];
    std::memset(block, i, 64);
    delete[] block;
  }
}

// The exit status of a child that runs `body`, then the check, then ends at once with 0.
int status_of_child(void (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    check_leaks_now();
    std::_Exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LeakCheck, AQuickExitAfterTheCheckFailsOnlyWhenTheProcessLeaked) {
#ifndef VORTIQ_HAS_LEAK_CHECK
  GTEST_SKIP() << "built without LeakSanitizer";
#endif
  if (const char* options = std::getenv("ASAN_OPTIONS"); options && std::strstr(options, "detect_leaks=0"))
    GTEST_SKIP() << "leak checks are switched off";
  const struct {
    const char* what;
    void (*body)();
    bool leaked;
  } cases[] = {
      {"nothing allocated", [] {}, false},
      {"blocks allocated and freed", free_blocks, false},
      {"blocks leaked", leak_blocks, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = status_of_child(c.body);
    ASSERT_GE(status, 0);
    EXPECT_EQ(status != 0, c.leaked) << "status " << status;
  }
}

}  // namespace
}  // namespace vortiq
