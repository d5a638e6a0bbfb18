#include "vortiq/platform/input/sent_keys.hpp"

#include <algorithm>

namespace vortiq::platform::input {

void SentKeys::note(unsigned keycode, bool down, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  sent_.push_back({keycode, down, at});
}

bool SentKeys::take(unsigned keycode, bool down, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  while (!sent_.empty() && at - sent_.front().at > keep_) sent_.pop_front();
  const auto found = std::find_if(sent_.begin(), sent_.end(),
                                  [&](const Sent& s) { return s.keycode == keycode && s.down == down; });
  if (found == sent_.end()) return false;
  sent_.erase(found);
  return true;
}

}  // namespace vortiq::platform::input
