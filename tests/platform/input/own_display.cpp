#include "own_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace vortiq::testing {

OwnDisplay::OwnDisplay() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  // Xvfb picks a free display number itself and writes it to the descriptor; it keeps running as it is
  // between one client and the next (no reset when the last one leaves).
  std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(ends[1]),
                                   "-screen",   "0",          "640x480x24",
                                   "-nolisten", "tcp",        "-noreset"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) pid_ = -1;
  std::string number;
  char c = 0;
  while (spawned == 0 && ::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ends[0]);
  if (!number.empty()) name_ = ":" + number;
}

OwnDisplay::~OwnDisplay() {
  take_away();
}

void OwnDisplay::take_away() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

DisplayVariable::DisplayVariable(const std::string& name) {
  if (const char* outer = std::getenv("DISPLAY")) outer_ = outer;
  ::setenv("DISPLAY", name.c_str(), 1);
}

DisplayVariable::~DisplayVariable() {
  ::setenv("DISPLAY", outer_.c_str(), 1);
}

}  // namespace vortiq::testing
