// IdPool: hands out the smallest free id from 1 upwards and reuses ids given back. Thread-safe.
#pragma once

#include "vortiq/rt/small_mutex.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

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
  bool is_freed_below(std::uint64_t id) const;

  // Every execution takes and gives back an id: a short lock and a bitmap keep both free of allocation
  // once the bitmap has grown to the most ids ever held at once.
  mutable SmallMutex mutex_;
  std::uint64_t max_id_;
  std::uint64_t next_ = 1;                 // every id from here to max_id_ is free
  std::vector<std::uint64_t> freed_bits_;  // bit id - 1: a free id below next_
  std::size_t freed_count_ = 0;
  std::size_t first_word_ = 0;             // the words before it hold no free id
};

}  // namespace vortiq::rt
