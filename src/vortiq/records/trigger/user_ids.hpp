// The live site's user ids that trigger states hold entries for, each held once for every state: a live
// meets tens of thousands of viewers, and a state names each of them by a number of four bytes rather than
// by a text of its own. A number is kept while something holds it (an entry, or an event being decided)
// and given to another id once nothing does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vortiq::records::trigger {

class UserIds {
 public:
  // The one every trigger state uses.
  static UserIds& shared();

  // The id's number, held once more; nothing (and no hold) where no one holds the id.
  std::optional<std::uint32_t> hold_if_known(std::string_view id);
  // The id's number, held once more; made where no one holds the id.
  std::uint32_t hold(std::string_view id);
  void hold(std::uint32_t number);
  void release(std::uint32_t number);
  void release(std::span<const std::uint32_t> numbers);
  // The id's number while someone holds it, without a hold of its own: the caller must hold a lock under
  // which whatever holds the number cannot let it go.
  std::optional<std::uint32_t> find(std::string_view id) const;
  // The ids of held numbers, in their order; valid while the numbers stay held.
  void texts(std::span<const std::uint32_t> numbers, std::vector<std::string_view>& out) const;
  std::string_view text(std::uint32_t number) const;

  // Changes whenever an id gets a number: an id found without one stays without while it reads the same.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  std::size_t size() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  struct Record {
    const std::string* text = nullptr;  // the key in numbers_; null while the number is free
    std::uint32_t holds = 0;
  };
  void release_locked(std::uint32_t number);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers_;
  std::deque<Record> records_;       // by number; elements never move
  std::vector<std::uint32_t> free_;  // numbers nothing holds
  std::atomic<std::uint64_t> generation_{0};
};

// One event's hold on its user's number, found once for every trigger the event is offered to. Where the
// user had none, it is looked for again only once some id got a number since (UserIds::generation), and
// made when a trigger first keeps an entry for the user.
class EventUser {
 public:
  explicit EventUser(std::string_view id);
  EventUser(EventUser&& other) noexcept;
  EventUser& operator=(EventUser&& other) noexcept;
  ~EventUser();

  // The number, where the user has one now.
  std::optional<std::uint32_t> number();
  // The number, made where the user has none.
  std::uint32_t number_made();

 private:
  std::string_view id_;
  std::optional<std::uint32_t> number_;
  std::uint64_t generation_ = 0;
};

}  // namespace vortiq::records::trigger
