#include "vortiq/rt/id_pool.hpp"

#include <algorithm>
#include <bit>

namespace vortiq::rt {

namespace {
constexpr std::uint64_t kWordBits = 64;
}  // namespace

// The cap keeps next_ from wrapping around.
IdSet::IdSet(std::uint64_t max_id)
    : max_id_(std::min(max_id, std::numeric_limits<std::uint64_t>::max() - 1)) {}

bool IdSet::is_freed_below(std::uint64_t id) const {
  const std::uint64_t bit = id - 1;
  const auto word = static_cast<std::size_t>(bit / kWordBits);
  return word < freed_bits_.size() && (freed_bits_[word] >> (bit % kWordBits) & 1u) != 0;
}

std::optional<std::uint64_t> IdSet::take() {
  if (freed_count_ > 0) {
    for (std::size_t w = first_word_; w < freed_bits_.size(); ++w) {
      if (freed_bits_[w] == 0) continue;
      const auto bit = static_cast<std::uint64_t>(std::countr_zero(freed_bits_[w]));
      freed_bits_[w] &= freed_bits_[w] - 1;
      --freed_count_;
      first_word_ = w;
      return w * kWordBits + bit + 1;
    }
  }
  if (next_ > max_id_) return std::nullopt;
  return next_++;
}

bool IdSet::give_back(std::uint64_t id) {
  if (id == 0 || id >= next_ || id > max_id_) return true;
  // The top id with nothing freed below it (one execution after another) folds back at once, without
  // touching the bitmap.
  if (freed_count_ == 0 && id == next_ - 1) {
    --next_;
    return false;
  }
  if (is_freed_below(id)) return true;
  const std::uint64_t bit = id - 1;
  const auto word = static_cast<std::size_t>(bit / kWordBits);
  if (word >= freed_bits_.size()) freed_bits_.resize(word + 1, 0);
  freed_bits_[word] |= std::uint64_t{1} << (bit % kWordBits);
  ++freed_count_;
  first_word_ = std::min(first_word_, word);
  // Free ids just below next_ fold back into the open range, so that ids stay small.
  while (next_ > 1 && is_freed_below(next_ - 1)) {
    const std::uint64_t top = next_ - 2;
    freed_bits_[static_cast<std::size_t>(top / kWordBits)] &= ~(std::uint64_t{1} << (top % kWordBits));
    --freed_count_;
    --next_;
  }
  return false;
}

}  // namespace vortiq::rt
