// IdPool: hands out the smallest free id from 1 upwards and reuses ids given back. Thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

namespace vortiq::rt {

class IdPool {
 public:
  // Every id from 1 to max_id (at most 2^64 - 2) is free at the start; 0 is never handed out.
  explicit IdPool(std::uint64_t max_id = std::numeric_limits<std::uint64_t>::max() - 1);

  // The smallest free id, or none when every id is taken.
  std::optional<std::uint64_t> take();
  // Frees id; true when it was free already (a double give-back, or an id never handed out).
  bool give_back(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  std::uint64_t max_id_;
  std::uint64_t next_ = 1;              // every id from here to max_id_ is free
  std::set<std::uint64_t> freed_below_;  // free ids below next_
};

}  // namespace vortiq::rt
