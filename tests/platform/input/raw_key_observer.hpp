// A second X client that watches raw key events the way the global input hook will (XInput2 on the
// root window), so tests see what every application on the display sees.
#pragma once

#include "vortiq/platform/input/keymap.hpp"

#include <optional>
#include <ostream>
#include <vector>

namespace vortiq::platform::input::testing {

struct KeyEvent {
  bool down;
  KeyName key;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
  friend std::ostream& operator<<(std::ostream& out, const KeyEvent& e) {
    return out << (e.down ? "press " : "release ") << keys::keyname::display_name(e.key);
  }
};

class RawKeyObserver {
 public:
  RawKeyObserver();  // throws without a display or XInput 2
  ~RawKeyObserver();
  RawKeyObserver(const RawKeyObserver&) = delete;
  RawKeyObserver& operator=(const RawKeyObserver&) = delete;

  _XDisplay* display() { return display_; }

  // The next raw key event; nullopt only if none comes within a generous guard time (a failure).
  std::optional<KeyEvent> next();
  std::vector<KeyEvent> next(std::size_t count);

 private:
  _XDisplay* display_;
  int opcode_ = 0;
};

}  // namespace vortiq::platform::input::testing
