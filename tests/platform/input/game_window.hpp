// The game window stand-in (game_window.c) as a test drives it: started as a child process on $DISPLAY,
// its key events read back as they arrive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vortiq::testing {

// One key event the game window received.
struct GameKeyEvent {
  bool pressed = true;
  std::string keysym;      // X keysym name: "Control_L", "a", "F9"
  unsigned long time = 0;  // the X server's time stamp, ms
  friend bool operator==(const GameKeyEvent& a, const GameKeyEvent& b) {
    return a.pressed == b.pressed && a.keysym == b.keysym;  // time stamps differ from run to run
  }
};
std::string to_string(const GameKeyEvent& event);  // "press Control_L"
inline void PrintTo(const GameKeyEvent& event, std::ostream* out) {
  *out << to_string(event);
}

class GameWindow {
 public:
  // Starts it and waits until it has the focus; throws when it does not get there.
  GameWindow();
  ~GameWindow();  // terminates it
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // The next key event, or nullopt when none arrives within `limit`.
  std::optional<GameKeyEvent> next_key(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every key event that arrives until `quiet` passes without one.
  std::vector<GameKeyEvent> keys_until_quiet(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(500));
  // The next event of `keysym`, skipping others; nullopt when none arrives within `limit`.
  std::optional<GameKeyEvent> next_of(const std::string& keysym,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::optional<std::string> next_line(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace vortiq::testing
