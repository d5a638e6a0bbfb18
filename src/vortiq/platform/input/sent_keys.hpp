// The key events the program itself sends, in the order it sends them, so that the global hook can tell
// them from the user's: the simulator notes each one just before it goes out, and the hook takes out the
// one the server then reports. Device alone cannot tell them apart: remote desktops and test tools type
// through the same XTest device as the program.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>

namespace vortiq::platform::input {

class SentKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a noted event waits to be reported. The server drops some (the release of a key that is
  // already up, the press of a modifier its device holds already); a note kept longer would take a
  // later user event of the same key for the program's.
  static constexpr std::chrono::milliseconds kKeep{1000};

  explicit SentKeys(std::chrono::milliseconds keep = kKeep) : keep_(keep) {}

  void note(unsigned keycode, bool down, Clock::time_point at = Clock::now());
  // True when the reported event is the earliest noted one of that key and direction still waiting;
  // that note is used up. Notes older than `keep` are dropped first.
  bool take(unsigned keycode, bool down, Clock::time_point at = Clock::now());

 private:
  struct Sent {
    unsigned keycode;
    bool down;
    Clock::time_point at;
  };
  void drop_older_than(Clock::time_point oldest);  // the caller holds the mutex

  std::chrono::milliseconds keep_;
  std::mutex mutex_;
  std::deque<Sent> sent_;  // in sending order
};

}  // namespace vortiq::platform::input
