// Simulated key presses and releases on the X display, through the XTest extension.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/keys/keyname/keyname.hpp"
#include "vortiq/platform/input/sent_keys.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::input {

using keys::keyname::KeyName;

struct Error {
  std::string text;
};

// The error of a key event the display cannot produce.
inline constexpr std::string_view kSimulateError = "Could not simulate event";

// One connection to the display. Safe to share between threads: events are sent one at a time, and the
// keys of one press_all or release_all go out together, never mixed with another thread's.
//
// The X server keeps a simulated key down until it is released, after this program too, for as long as
// any client stays connected: the simulator counts what it holds. A key pressed by several callers is let
// go when the last of them releases it, and `release_held` (the destructor too) lets go of everything.
// When the display goes away, every later event fails.
class KeySimulator {
 public:
  // Connects to display_name, or to $DISPLAY when it is empty. Fails without a display or without XTest.
  static expected<KeySimulator, Error> open(const std::string& display_name = {});

  KeySimulator(KeySimulator&&) noexcept;
  KeySimulator& operator=(KeySimulator&&) noexcept;
  ~KeySimulator();  // release_held

  expected<void, Error> press(const KeyName& key);
  expected<void, Error> release(const KeyName& key);

  // Presses every key in list order without pause. Returns one log line per key that could not be sent:
  // "error key pressed <name>: <error>".
  std::vector<std::string> press_all(std::span<const KeyName> keys);
  // Releases every key in the same order as given (not reversed): "error key released <name>: <error>".
  std::vector<std::string> release_all(std::span<const KeyName> keys);

  // Notes every key event sent from now on in `sent`, so that the global hook can tell the program's keys
  // from the user's. Set before the first event is sent.
  void note_sent_keys_in(std::shared_ptr<SentKeys> sent) { sent_ = std::move(sent); }

  // The program is ending: lets go of every key still held and presses none from now on (a step still
  // running would otherwise press again after the release).
  void release_held();

 private:
  struct Impl;
  explicit KeySimulator(std::unique_ptr<Impl> impl);
  expected<void, Error> send(const KeyName& key, bool down);
  expected<void, Error> send_locked(const KeyName& key, bool down);  // the caller holds the connection
  std::vector<std::string> send_all(std::span<const KeyName> keys, bool down);

  std::unique_ptr<Impl> impl_;
  std::shared_ptr<SentKeys> sent_;
};

}  // namespace vortiq::platform::input
