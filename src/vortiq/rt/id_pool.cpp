#include "vortiq/rt/id_pool.hpp"

#include <algorithm>
#include <iterator>

namespace vortiq::rt {

// The cap keeps next_ from wrapping around.
IdPool::IdPool(std::uint64_t max_id) : max_id_(std::min(max_id, std::numeric_limits<std::uint64_t>::max() - 1)) {}

std::optional<std::uint64_t> IdPool::take() {
  std::lock_guard lock(mutex_);
  if (!freed_below_.empty()) return freed_below_.extract(freed_below_.begin()).value();
  if (next_ > max_id_) return std::nullopt;
  return next_++;
}

bool IdPool::give_back(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (id == 0 || id >= next_ || id > max_id_) return true;
  if (!freed_below_.insert(id).second) return true;
  // Keep the set small: free ids just below next_ fold back into the open range.
  while (!freed_below_.empty() && *freed_below_.rbegin() == next_ - 1) {
    freed_below_.erase(std::prev(freed_below_.end()));
    --next_;
  }
  return false;
}

}  // namespace vortiq::rt
