/*
 * Checks that one process holds the lock for an identifier and that later starts are turned away
 * after handing over their arguments and working folder. Most tests acquire an InstanceLock with
 * an Inbox as its callback, then start this same binary again through second_start, which runs
 * just the disabled child case. The child reads the identifier from the environment and reports
 * through its exit status. Other tests play one side by hand with raw sockets and flock, to
 * produce leftovers, junk messages or a holder that does not answer.
 */
#include "vortiq/platform/desktop/single_instance.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

// POSIX leaves this declaration to the program. posix_spawn takes it so that the child sees the
// variables set with setenv.
extern char** environ;

namespace vortiq::platform::desktop {
namespace {

namespace fs = std::filesystem;

// A private runtime folder per test, so tests and parallel runs never meet.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vortiq-instance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }

  // Collects the starts a lock reports. sink() captures this, so an Inbox has to outlive the lock
  // it is given to; the tests declare it first, which destroys it last.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SecondStart> starts;

    InstanceLock::Notify sink() {
      return [this](SecondStart start) {
        std::lock_guard lock(mutex);
        starts.push_back(std::move(start));
        changed.notify_all();
      };
    }
    std::optional<SecondStart> wait_first() {
      std::unique_lock lock(mutex);
      // The predicate is tested before sleeping, so a start that arrived earlier is not missed.
      // After 20 seconds without one the caller gets nullopt.
      if (!changed.wait_for(lock, std::chrono::seconds(20), [this] { return !starts.empty(); }))
        return std::nullopt;
      return starts.front();
    }
  };

  // Runs this test program again as a second start (the disabled case below) in `cwd`; its exit status.
  int second_start(const fs::path& cwd, const std::string& identifier) {
    ::setenv("VORTIQ_TEST_INSTANCE_ID", identifier.c_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SingleInstanceChild.DISABLED_SecondStartIsTurnedAway";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string marker = "--marker=second start";
    // posix_spawn wants writable char pointers, so the arguments live in named strings. The marker
    // stays last because the tests look for it with args.back(), and its space shows that
    // arguments are not split on the way.
    char* argv[] = {self.data(), filter.data(), disabled.data(), marker.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder changes in the child alone; the test process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 0 means the child's test passed. -1 covers a failed spawn and a death by signal, and cannot
    // be mistaken for an exit status, which is 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path runtime_;
};

TEST_F(SingleInstance, ASecondStartTellsTheFirstAndIsTurnedAway) {
  Inbox inbox;
  auto first = InstanceLock::acquire("com.example.single", inbox.sink());
  ASSERT_TRUE(first) << first.error().message;
  // Acquiring has three outcomes: an error, a lock that is held, or a null pointer inside a
  // successful result, which means another instance is running.
  ASSERT_NE(*first, nullptr);

  const fs::path cwd = runtime_ / "elsewhere";
  fs::create_directory(cwd);
  EXPECT_EQ(second_start(cwd, "com.example.single"), 0);

  auto start = inbox.wait_first();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->cwd, cwd.string());
  ASSERT_FALSE(start->args.empty());
  EXPECT_EQ(start->args.back(), "--marker=second start");

  struct stat info {};
  ASSERT_EQ(::stat(InstanceLock::folder_for("com.example.single").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The DISABLED_ prefix keeps this out of ordinary runs, where no identifier is set and no first
// instance exists. It is reached through the filter in second_start.
TEST(SingleInstanceChild, DISABLED_SecondStartIsTurnedAway) {
  const char* identifier = std::getenv("VORTIQ_TEST_INSTANCE_ID");
  ASSERT_NE(identifier, nullptr);
  auto second = InstanceLock::acquire(identifier, [](SecondStart) {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, nullptr);
}

TEST_F(SingleInstance, TheLockIsFreeAgainOnceItsHolderIsGoneEvenWithASocketLeftBehind) {
  {
    auto first = InstanceLock::acquire("com.example.again", [](SecondStart) {});
    ASSERT_TRUE(first && *first);
  }
  // A crashed holder leaves its socket file; the lock itself went with the process.
  const fs::path folder = InstanceLock::folder_for("com.example.again");
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder / "instance.sock").c_str());
  // Binding creates the socket file and closing the descriptor leaves it in place, as a crash
  // would. The bind also fails if the first holder did not remove its own file, since the path
  // would be taken.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  Inbox inbox;
  auto next = InstanceLock::acquire("com.example.again", inbox.sink());
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_NE(*next, nullptr);
  EXPECT_EQ(second_start(runtime_, "com.example.again"), 0);
  EXPECT_TRUE(inbox.wait_first());
}

TEST_F(SingleInstance, AFolderOthersCanEnterIsRefused) {
  const fs::path folder = InstanceLock::folder_for("com.example.open");
  fs::create_directory(folder);
  // Sets 0755 explicitly, so the result does not depend on the umask. The folder exists before
  // acquire, which has to refuse it rather than use it as found.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  auto lock = InstanceLock::acquire("com.example.open", [](SecondStart) {});
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().message.find("not a private folder"), std::string::npos);
}

TEST_F(SingleInstance, GarbageOnTheSocketIsIgnoredAndLaterStartsStillArrive) {
  Inbox inbox;
  auto first = InstanceLock::acquire("com.example.single", inbox.sink());
  ASSERT_TRUE(first && *first);
  const fs::path socket_path = InstanceLock::folder_for("com.example.single") / "instance.sock";
  // Three kinds of junk: text that is no JSON, JSON whose args hold a number instead of a string,
  // and 3 << 20 = 3145728 bytes without a newline.
  for (std::string junk : {std::string("not json\n"), std::string("{\"args\":[1],\"cwd\":\"/\"}\n"),
                           std::string(3 << 20, 'x')}) {
    int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    (void)!::send(client, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::close(client);
  }
  EXPECT_EQ(second_start(runtime_, "com.example.single"), 0);
  auto start = inbox.wait_first();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->args.back(), "--marker=second start");
  std::lock_guard lock(inbox.mutex);
  // One entry means that none of the junk reached the callback, as the real start accounts for it.
  EXPECT_EQ(inbox.starts.size(), 1u);
}

TEST_F(SingleInstance, TheRunningInstanceAnswersALaterStartWithItsText) {
  const std::string answers[] = {"", "http://127.0.0.1:1/?token=ab", "two\nlines \"quoted\" \xc3\xa9",
                                 std::string(10000, 'a')};
  for (const auto& answer : answers) {
    // Inbox and lock are made anew in each round, so the identifier is free again for the next
    // answer.
    Inbox inbox;
    auto first = InstanceLock::acquire("com.example.answer", inbox.sink(), [&answer] { return answer; });
    ASSERT_TRUE(first && *first);
    // Optional, so that an empty answer can be told from none: the first case passes only if the
    // callback ran with "".
    std::optional<std::string> received;
    auto later = InstanceLock::acquire(
        "com.example.answer", [](SecondStart) {}, {},
        [&received](std::string text) { received = std::move(text); });
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, nullptr);
    EXPECT_EQ(received, answer);
    EXPECT_TRUE(inbox.wait_first()) << "the running instance still hears of the start";
  }
}

// A holder of the lock that never answers, or answers a byte at a time without end, cannot keep a later
// start waiting: it leaves, with nothing answered, while the holder is still at it.
TEST_F(SingleInstance, AHungRunningInstanceCannotHoldALaterStart) {
  for (const bool drips : {false, true}) {
    const std::string identifier = drips ? "com.example.drip" : "com.example.hung";
    const fs::path folder = InstanceLock::folder_for(identifier);
    // The test takes the holder's place, so folder mode, file names and flock have to match what
    // InstanceLock expects; otherwise the later start would see no running instance.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder / "instance.sock").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without an accept the connection still completes from the backlog, so in the hung case the
    // later start connects and then waits for an answer.
    ASSERT_EQ(::listen(listener, 8), 0);

    std::atomic<bool> left_while_dripping{false};
    std::thread holder;
    if (drips) {
      holder = std::thread([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        // Far longer than any patience of the later start; ends early once the later start has left.
        for (int i = 0; i < 600; ++i) {
          // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
          // would end the test program. That error is the sign that the later start has gone; 600
          // rounds of 100 ms would otherwise last a minute.
          if (::send(client, "o", 1, MSG_NOSIGNAL) != 1) {
            left_while_dripping = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(client);
      });
    }
    bool answered = false;
    auto later = InstanceLock::acquire(
        identifier, [](SecondStart) {}, {}, [&answered](std::string) { answered = true; });
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(*later, nullptr);
    EXPECT_FALSE(answered);
    // Joining first makes sure that the flag has its final value and that the thread is done with
    // the listener before it is closed.
    if (holder.joinable()) holder.join();
    if (drips) {
      EXPECT_TRUE(left_while_dripping);
    }
    ::close(listener);
    ::close(lock);
  }
}

}  // namespace
}  // namespace vortiq::platform::desktop
