/*
 * Keeps a mutex-guarded queue of key events: note appends one, take removes the first with the
 * same keycode and direction, and both discard expired notes beforehand.
 */
#include "vortiq/platform/input/sent_keys.hpp"

#include <algorithm>

namespace vortiq::platform::input {

void SentKeys::note(unsigned keycode, bool down, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  // Also here: without a hook running nothing takes the notes out.
  drop_older_than(at - keep_);
  sent_.push_back({keycode, down, at});
}

bool SentKeys::take(unsigned keycode, bool down, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  drop_older_than(at - keep_);
  const auto found = std::find_if(sent_.begin(), sent_.end(),
                                  [&](const Sent& s) { return s.keycode == keycode && s.down == down; });
  if (found == sent_.end()) return false;
  sent_.erase(found);
  return true;
}

// Stops at the first note that is young enough, so it relies on notes being queued in time order.
void SentKeys::drop_older_than(Clock::time_point oldest) {
  while (!sent_.empty() && sent_.front().at < oldest) sent_.pop_front();
}

}  // namespace vortiq::platform::input
