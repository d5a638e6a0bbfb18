#include "game_window.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vortiq::testing {

std::string to_string(const GameKeyEvent& event) {
  return (event.pressed ? "press " : "release ") + event.keysym;
}

GameWindow::GameWindow() {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("game window: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  std::string program = VORTIQ_GAME_WINDOW;
  char* argv[] = {program.data(), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  out_ = pipe_ends[0];
  if (spawned != 0) throw std::runtime_error("game window: cannot start " + program);
  for (;;) {
    auto line = next_line(std::chrono::seconds(20));
    if (!line) throw std::runtime_error("game window: never took the focus");
    if (*line == "focus-in") return;
  }
}

GameWindow::~GameWindow() {
  ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> GameWindow::next_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t got = ::read(out_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;  // it ended
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<GameKeyEvent> GameWindow::next_key(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = next_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    std::istringstream words(*line);
    std::string kind;
    GameKeyEvent event;
    unsigned keycode = 0;
    words >> kind >> event.keysym >> keycode >> event.time;
    if (kind != "press" && kind != "release") continue;  // focus changes
    event.pressed = kind == "press";
    return event;
  }
}

std::vector<GameKeyEvent> GameWindow::keys_until_quiet(std::chrono::milliseconds quiet) {
  std::vector<GameKeyEvent> seen;
  while (auto event = next_key(quiet)) seen.push_back(*event);
  return seen;
}

std::optional<GameKeyEvent> GameWindow::next_of(const std::string& keysym, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto event = next_key(std::max(left, std::chrono::milliseconds(0)));
    if (!event || event->keysym == keysym) return event;
  }
}

}  // namespace vortiq::testing
