// A process saving a profile and the profile list in a loop is killed at random moments; every time, each
// file must hold one whole save, of the generation it had or of the one being written, and load.
#include "save_loop.hpp"
#include "support.hpp"

#include "vortiq/assets/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the loop: started, allowed to save at least once, killed after a random extra delay.
struct Run {
  std::optional<std::uint64_t> last_saved;
};

Run run_and_kill(const fs::path& folder, std::uint64_t first, std::chrono::microseconds extra) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string first_text = std::to_string(first);
    ::execl(VORTIQ_SAVE_LOOP, VORTIQ_SAVE_LOOP, "save", folder.c_str(), first_text.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  const auto read_some = [&](int timeout_ms) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  // Bounded: a loop that never saves fails the round below instead of hanging the suite.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) read_some(100);
  const auto kill_at = std::chrono::steady_clock::now() + extra;
  while (std::chrono::steady_clock::now() < kill_at) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - std::chrono::steady_clock::now());
    read_some(static_cast<int>(std::max<std::int64_t>(0, left.count())));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (read_some(0)) {
  }
  ::close(out[0]);

  Run run;
  // Only whole lines count: a line cut by the kill was never acknowledged.
  const auto end = seen.rfind('\n');
  if (end == std::string::npos) return run;
  const auto start = seen.rfind("saved ", end);
  if (start == std::string::npos) return run;
  run.last_saved = std::stoull(seen.substr(start + 6, end - start - 6));
  return run;
}

TEST(SaveCrash, EveryKillLeavesWholeFilesOfTheOldOrTheNewSave) {
  vortiq::testing::TempFolder data;
  const fs::path folder = data.path() / "profiles";
  fs::create_directories(folder);
  vortiq::assets::ScopedAssetStore assets;
  const auto seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> extra_us(0, 40000);
  SCOPED_TRACE("seed " + std::to_string(seed));

  std::uint64_t first = 1;
  for (int round = 0; round < 20; ++round) {
    auto run = run_and_kill(folder, first, std::chrono::microseconds(extra_us(rng)));
    ASSERT_TRUE(run.last_saved) << "round " << round << ": the loop saved nothing";
    const auto last = *run.last_saved;
    auto files = vortiq::testing::check_loop_files(folder);
    ASSERT_EQ(files.problem, "") << "round " << round;
    ASSERT_TRUE(files.profile_generation);
    EXPECT_TRUE(*files.profile_generation == last || *files.profile_generation == last + 1)
        << "round " << round << ": generation " << *files.profile_generation << " after " << last;
    ASSERT_TRUE(files.list_size);
    EXPECT_TRUE(*files.list_size == vortiq::testing::list_size_for(last) ||
                *files.list_size == vortiq::testing::list_size_for(last + 1))
        << "round " << round;
    first = last + 2;
  }
}

}  // namespace
