/*
 * Gives each user id a four-byte number and counts the holds on it, in one table shared by all
 * callers and guarded by mutex_. numbers_ leads from id to number, records_ from number back to
 * the key's text and its holds, and free_ keeps the numbers open for reuse. An EventUser takes at
 * most one hold for its id, looks again only after generation_ has moved, and gives the hold back
 * when it is destroyed or assigned over.
 */
#include "vortiq/records/trigger/user_ids.hpp"

#include <utility>

namespace vortiq::records::trigger {

UserIds& UserIds::shared() {
  // Never destroyed: states that outlive main's end still let their numbers go.
  static UserIds* const ids = new UserIds();
  return *ids;
}

std::optional<std::uint32_t> UserIds::hold_if_known(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = numbers_.find(id);
  if (it == numbers_.end()) return std::nullopt;
  ++records_[it->second].holds;
  return it->second;
}

std::uint32_t UserIds::hold(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = numbers_.find(id);
  if (it != numbers_.end()) {
    ++records_[it->second].holds;
    return it->second;
  }
  std::uint32_t number;
  // The number freed last is reused first: with "a" at 0 and "b" at 1, releasing "a" and then
  // holding "c" gives "c" the 0. Only an empty free_ makes records_ grow.
  if (!free_.empty()) {
    number = free_.back();
    free_.pop_back();
  } else {
    number = static_cast<std::uint32_t>(records_.size());
    records_.emplace_back();
  }
  it = numbers_.emplace(std::string(id), number).first;
  // The pointer to the key stays good when the map rehashes, since its nodes do not move; it ends
  // with the erase in release_locked.
  records_[number] = Record{.text = &it->first, .holds = 1};
  // Before the number can be in any state: whoever takes that state's lock afterwards sees the change.
  generation_.fetch_add(1, std::memory_order_release);
  return number;
}

void UserIds::hold(std::uint32_t number) {
  std::lock_guard lock(mutex_);
  // The number must already be held: this neither takes a free number out of free_ nor gives it a
  // text.
  ++records_[number].holds;
}

void UserIds::release_locked(std::uint32_t number) {
  Record& record = records_[number];
  if (--record.holds != 0) return;
  // The key is found through its own text, so the lookup has to finish before the erase destroys
  // that text; the pointer is cleared right after.
  numbers_.erase(numbers_.find(std::string_view(*record.text)));
  record.text = nullptr;
  free_.push_back(number);
}

void UserIds::release(std::uint32_t number) {
  std::lock_guard lock(mutex_);
  release_locked(number);
}

void UserIds::release(std::span<const std::uint32_t> numbers) {
  if (numbers.empty()) return;
  std::lock_guard lock(mutex_);
  for (const std::uint32_t number : numbers) release_locked(number);
}

std::optional<std::uint32_t> UserIds::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = numbers_.find(id);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

void UserIds::texts(std::span<const std::uint32_t> numbers, std::vector<std::string_view>& out) const {
  out.clear();
  out.reserve(numbers.size());
  std::lock_guard lock(mutex_);
  for (const std::uint32_t number : numbers) out.emplace_back(*records_[number].text);
}

std::string_view UserIds::text(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  return *records_[number].text;
}

std::size_t UserIds::size() const {
  std::lock_guard lock(mutex_);
  return numbers_.size();
}

EventUser::EventUser(std::string_view id) : id_(id) {
  auto& ids = UserIds::shared();
  // Read before the lookup: an id numbered between the two steps leaves an older generation here,
  // so number() looks again. The other way round, that change would be missed.
  generation_ = ids.generation();
  number_ = ids.hold_if_known(id_);
}

EventUser::EventUser(EventUser&& other) noexcept
    : id_(other.id_), number_(std::exchange(other.number_, std::nullopt)), generation_(other.generation_) {}

EventUser& EventUser::operator=(EventUser&& other) noexcept {
  // Moving onto itself would release the hold and still keep the number.
  if (this != &other) {
    if (number_) UserIds::shared().release(*number_);
    id_ = other.id_;
    number_ = std::exchange(other.number_, std::nullopt);
    generation_ = other.generation_;
  }
  return *this;
}

EventUser::~EventUser() {
  if (number_) UserIds::shared().release(*number_);
}

std::optional<std::uint32_t> EventUser::number() {
  auto& ids = UserIds::shared();
  if (!number_ && ids.generation() != generation_) {
    generation_ = ids.generation();
    number_ = ids.hold_if_known(id_);
  }
  return number_;
}

std::uint32_t EventUser::number_made() {
  // number() comes first so that a hold already taken is used again rather than counted twice.
  if (!number()) number_ = UserIds::shared().hold(id_);
  return *number_;
}

}  // namespace vortiq::records::trigger
