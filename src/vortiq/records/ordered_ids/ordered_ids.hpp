// An ordered list of ids as the pages show and sort it: the actions, the triggers, the profiles, a
// screen's widgets. Every reorder from a page is one `move`, with one meaning of its result.
#pragma once

#include "vortiq/json/uuid.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace vortiq::records::ordered_ids {

class OrderedIds {
 public:
  using Ids = std::vector<json::Uuid>;

  OrderedIds() = default;
  OrderedIds(Ids ids) : ids_(std::move(ids)) {}  // implicit: a plain list is an ordered one as it stands
  OrderedIds(std::initializer_list<json::Uuid> ids) : ids_(ids) {}

  const Ids& ids() const { return ids_; }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  Ids::const_iterator begin() const { return ids_.begin(); }
  Ids::const_iterator end() const { return ids_.end(); }
  const json::Uuid& operator[](std::size_t position) const { return ids_[position]; }
  // Where `id` stands first, or nothing when it is not in the list.
  std::optional<std::size_t> position(const json::Uuid& id) const;

  void push_back(const json::Uuid& id) { ids_.push_back(id); }
  // Puts `id` at `position`, or at the end when the list is shorter.
  void insert(std::size_t position, const json::Uuid& id);
  // Takes out every occurrence of `id`; false when there was none.
  bool remove(const json::Uuid& id);
  // Takes the id at `from` out and puts it back at `to`, the ids between closing up. True when both are
  // positions in the list (also when they are the same one); false, and nothing changes, otherwise.
  [[nodiscard]] bool move(std::size_t from, std::size_t to);

  friend bool operator==(const OrderedIds&, const OrderedIds&) = default;

 private:
  Ids ids_;
};

}  // namespace vortiq::records::ordered_ids
