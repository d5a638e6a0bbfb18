// IdPool: hands out the smallest free id from 1 upwards and reuses ids given back. Thread-safe.
// IdSet: the same ids for an owner that already serialises every call under a lock of its own.
#pragma once

#include "vortiq/rt/small_mutex.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace vortiq::rt {

class IdSet {
 public:
  // Every id from 1 to max_id (at most 2^64 - 2) is free at the start; 0 is never handed out.
  explicit IdSet(std::uint64_t max_id = std::numeric_limits<std::uint64_t>::max() - 1);

  // The smallest free id, or none when every id is taken.
  std::optional<std::uint64_t> take();
  // Frees id; true when it was free already (a double give-back, or an id never handed out).
  bool give_back(std::uint64_t id);

 private:
  bool is_freed_below(std::uint64_t id) const;

  // A bitmap keeps taking and giving back free of allocation once it has grown to the most ids ever
  // held at once.
  std::uint64_t max_id_;
  std::uint64_t next_ = 1;                 // every id from here to max_id_ is free
  std::vector<std::uint64_t> freed_bits_;  // bit id - 1: a free id below next_
  std::size_t freed_count_ = 0;
  std::size_t first_word_ = 0;  // the words before it hold no free id
};

class IdPool {
 public:
  explicit IdPool(std::uint64_t max_id = std::numeric_limits<std::uint64_t>::max() - 1) : ids_(max_id) {}

  std::optional<std::uint64_t> take() {
    std::lock_guard lock(mutex_);
    return ids_.take();
  }
  bool give_back(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return ids_.give_back(id);
  }

 private:
  SmallMutex mutex_;  // every execution takes and gives back an id: a short lock
  IdSet ids_;
};

}  // namespace vortiq::rt
