/*
 * Searches and edits the id list in place; each operation takes time linear in its length at
 * worst.
 */
#include "vortiq/records/ordered_ids/ordered_ids.hpp"

#include <algorithm>

namespace vortiq::records::ordered_ids {

std::optional<std::size_t> OrderedIds::position(const json::Uuid& id) const {
  auto found = std::find(ids_.begin(), ids_.end(), id);
  if (found == ids_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - ids_.begin());
}

void OrderedIds::insert(std::size_t position, const json::Uuid& id) {
  // Clamping keeps the iterator in range: position 9 in a list of three becomes 3, the end.
  ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(std::min(position, ids_.size())), id);
}

bool OrderedIds::remove(const json::Uuid& id) {
  return std::erase(ids_, id) > 0;
}

bool OrderedIds::move(std::size_t from, std::size_t to) {
  // An empty list refuses every move, as no position is below its size.
  if (from >= ids_.size() || to >= ids_.size()) return false;
  const auto first = ids_.begin();
  // One rotation of the span between the two places shifts the others by one, as erase and insert would.
  if (from < to) {
    // Moving 0 to 2 in [A,B,C,D] rotates the first three and gives [B,C,A,D].
    std::rotate(first + static_cast<std::ptrdiff_t>(from), first + static_cast<std::ptrdiff_t>(from) + 1,
                first + static_cast<std::ptrdiff_t>(to) + 1);
  } else {
    // Moving 3 to 1 in [A,B,C,D] gives [A,D,B,C]; with equal positions the rotation changes
    // nothing.
    std::rotate(first + static_cast<std::ptrdiff_t>(to), first + static_cast<std::ptrdiff_t>(from),
                first + static_cast<std::ptrdiff_t>(from) + 1);
  }
  return true;
}

}  // namespace vortiq::records::ordered_ids
