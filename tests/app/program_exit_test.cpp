// The real program on a real X display, with a game window beside it: a hotkey starts an action whose
// keyboard step holds ControlLeft for 30 s, and the program is then ended while it holds it. Whatever ends
// it, the game must see the key let go; the display going away must not end it with an error.
#include "game_window.hpp"
#include "own_display.hpp"
#include "x11_probe.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; Program copies the list to build the environment
// of the process it starts.
extern char** environ;

namespace vortiq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One profile: F9 runs "Hold", which keeps ControlLeft down for 30 s.
constexpr const char* kProfile =
    R"({"name":"Keys","description":"","id":"00000000-0000-4000-8000-0000000000aa","version":"2.1.0",)"
    R"("actions":[{"name":"Hold","id":"00000000-0000-4000-8000-000000000001","icon":null,)"
    R"("instruction":{"i":{"t":"Keyboard","c":{"keys":["ControlLeft"],"duration":30}}}}],)"
    R"("events":[{"filter":{"type":"hotkey","keys":["F9"]},"target":["00000000-0000-4000-8000-000000000001"],)"
    R"("active":true,"id":"00000000-0000-4000-8000-0000000000e1"}],"widgets":[]})";

// A file that cannot be opened gives an empty string, so a missing log reads the same as one with
// nothing in it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Browser adds VORTIQ_BROWSER=1 to the environment; Window adds nothing, which works because
// inherited VORTIQ_ variables are dropped.
enum class Mode { Browser, Window };

// The program with a data folder of its own; every remote party at a closed loopback port.
class Program {
 public:
  // The profile has to be on disk before the spawn, since the program gets no other description of
  // the hotkey and its action.
  Program(Mode mode, const std::string& display) : folder_(make_folder()) {
    fs::create_directories(folder_ / "data" / "profiles" / "00000000-0000-4000-8000-0000000000aa");
    fs::create_directories(folder_ / "runtime");
    std::ofstream(folder_ / "data" / "profiles" / "00000000-0000-4000-8000-0000000000aa" / "config.json")
        << kProfile;
    // Inherited DISPLAY and VORTIQ_ entries are left out first: with two entries of one name, it
    // is open which one the program would read.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("VORTIQ_", 0) != 0) env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("VORTIQ_DATA_DIR=" + (folder_ / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    env.push_back("VORTIQ_RESOURCE_DIR=" VORTIQ_SOURCE_DIR "/resources");
    for (const char* remote : {"VORTIQ_LIVE_SITE_URL", "VORTIQ_WEBCAST_API_URL", "VORTIQ_SERVICE_API_URL",
                               "VORTIQ_DONATION_API_URL", "VORTIQ_IDENTITY_URL"})
      env.push_back(std::string(remote) + "=http://127.0.0.1:1");
    env.push_back("VORTIQ_DONATION_SOCKET_URL=ws://127.0.0.1:1/ws");
    if (mode == Mode::Browser) env.push_back("VORTIQ_BROWSER=1");
    // These pointers lead into the strings of env, so env must not grow or change between here and
    // the spawn. The null pointer marks the end of the list.
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Output goes to files rather than pipes: the program cannot block on a full pipe that nobody
    // reads, and standard_error() can be called while it still runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder_ / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = VORTIQ_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    // posix_spawn returns its error number, and pid_ is unspecified after a failure, so -1 is put
    // back for started() and the destructor to test.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  // Kills only a child that wait_exit has not collected, as a collected pid may already belong to
  // another process. Waiting after the kill makes sure that nothing writes into the folder while
  // it is removed.
  ~Program() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  bool started() const { return pid_ > 0; }
  // Call it only after started() has held and before wait_exit has returned a code: kill with pid
  // -1 would address every process the user may signal.
  void signal(int number) { ::kill(pid_, number); }

  // The exit code (128 + signal for a signal), or nullopt while it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    // Polls every 20 ms, because waitpid has no time limit of its own. The code is kept once
    // collected, so later calls return it at once. A program that handles SIGTERM and exits
    // normally gives 0; one killed by it gives 128 + 15 = 143.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_code_) {
      int status = 0;
      // Tried before the deadline is looked at, so an exit that has already happened is reported
      // even with a limit of zero.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return exit_code_;
  }

  std::string standard_error() const { return read_file(folder_ / "stderr"); }

 private:
  static fs::path make_folder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
    // change.
    std::string pattern = (fs::temp_directory_path() / "vortiq-exit-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }

  fs::path folder_;
  pid_t pid_ = -1;
  // Empty until the child has been collected; the destructor takes empty to mean that there is
  // still a process to end.
  std::optional<int> exit_code_;
};

// Presses F9 until the game sees the program's action press ControlLeft (the hook listens only once the
// program has started).
bool hold_control_through_the_hotkey(GameWindow& game, const std::string& display) {
  const std::string press = "DISPLAY=" + display + " xdotool key F9";
  // Up to 60 presses with 500 ms of listening after each, so about 30 s for the program to start.
  // A failing xdotool ends the attempts at once, since repeating would not help.
  for (int attempt = 0; attempt < 60; ++attempt) {
    if (std::system(press.c_str()) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = game.next_key(100ms);
      // Other key events the game receives are passed over; only the press of the left Control key
      // counts.
      if (event && event->keysym == "Control_L" && event->pressed) return true;
    }
  }
  return false;
}

// Must stay part of the message the program writes to standard error when its display is lost.
const std::string kDisplayGone = "went away";

struct WayOut {
  const char* name;
  Mode mode;
  std::function<void(Program&)> end;
};

TEST(ProgramExit, EveryWayOutLetsGoOfTheKeysItsStepsHold) {
  const std::string display = std::getenv("DISPLAY");
  const std::vector<WayOut> ways = {
      {"SIGTERM", Mode::Browser, [](Program& p) { p.signal(SIGTERM); }},
      {"SIGINT", Mode::Browser, [](Program& p) { p.signal(SIGINT); }},
      {"SIGHUP", Mode::Browser, [](Program& p) { p.signal(SIGHUP); }},
      {"the main window closed", Mode::Window,
       [](Program&) {
         X11Probe x11;
         auto window = x11.find("Vortiq v1.1.8", 60);
         // A failed ASSERT leaves only this lambda; the test itself goes on to wait_exit.
         ASSERT_TRUE(window);
         x11.request_close(*window);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Declared before the program, so the game is there to see the first press and is destroyed
    // only after the program has been ended.
    GameWindow game;
    Program program(way.mode, display);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(hold_control_through_the_hotkey(game, display)) << program.standard_error();
    way.end(program);
    // A program still running gives nullopt, which is unequal to 0, so a timeout fails here as
    // well as a wrong code.
    EXPECT_EQ(program.wait_exit(60s), 0) << program.standard_error();
    // The helper has already taken the press, so the next event for this key has to be the
    // release.
    const auto released = game.next_of("Control_L", 5s);
    EXPECT_TRUE(released && !released->pressed) << "ControlLeft is still held after the program ended";
  }
}

TEST(ProgramExit, TheDisplayGoingAwayIsToldOnceAndEndsOnlyTheWindowModeCleanly) {
  struct Case {
    const char* name;
    Mode mode;
    std::optional<int> exit_code;  // nullopt: runs on
  };
  const std::vector<Case> cases = {
      {"browser mode runs on", Mode::Browser, std::nullopt},
      {"window mode saves and ends with 0", Mode::Window, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A display for this case alone, so that taking it away leaves the one used by the other tests
    // standing.
    OwnDisplay display;
    ASSERT_FALSE(display.name().empty());
    // Optional, so that the window can be made while DISPLAY names the new display and still
    // outlive that short scope.
    std::optional<GameWindow> game;
    {
      // The game on the same display, so that the program's hook and key simulation are both in use.
      DisplayVariable on(display.name());
      game.emplace();
    }
    Program program(c.mode, display.name());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(hold_control_through_the_hotkey(*game, display.name())) << program.standard_error();
    display.take_away();
    // Window mode gets 30 s to end with 0. Browser mode must still be running after 3 s: wait_exit
    // then returns nullopt, which equals the expected value.
    EXPECT_EQ(program.wait_exit(c.exit_code ? 30s : 3s), c.exit_code) << program.standard_error();
    // The hook and the key simulation both lose the display, yet the message may appear only once.
    EXPECT_EQ(count_of(program.standard_error(), kDisplayGone), 1u) << program.standard_error();
    // Running on is not enough: without its display the program must still answer SIGTERM with a
    // normal exit.
    if (!c.exit_code) {
      program.signal(SIGTERM);
      EXPECT_EQ(program.wait_exit(30s), 0) << "it still ends as asked: " << program.standard_error();
    }
  }
}

}  // namespace
}  // namespace vortiq::testing
