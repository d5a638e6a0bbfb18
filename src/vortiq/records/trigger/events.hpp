// The trigger list of a profile (`Events`): the ids in the user's order, the triggers by id, and the
// lookup index from filter pairs to ids through which events find their candidate triggers. Copies share
// all three parts, whose locks are this module's own (events.cpp). The operations here block on the
// locks, save try_read and read: call them from blocking threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/ordered_ids/ordered_ids.hpp"
#include "vortiq/records/trigger/trigger.hpp"
#include "vortiq/rt/async_rwlock.hpp"

namespace vortiq::records::trigger {

// A filter entry by which a trigger is found: (key, value). Values of different JSON kinds never match.
struct IndexPair {
  std::string key;
  nlohmann::json value;
  friend bool operator==(const IndexPair& a, const IndexPair& b) {
    return a.key == b.key && a.value.type() == b.value.type() && a.value == b.value;
  }
};

// A pair whose value is a text, as an event names it: looked up without building a JSON value.
struct IndexPairView {
  std::string_view key;
  std::string_view text;
};

struct IndexPairHash {
  using is_transparent = void;
  std::size_t operator()(const IndexPair& p) const noexcept {
    const std::size_t value = p.value.is_string() ? text_hash(p.value.get_ref<const std::string&>())
                                                  : std::hash<nlohmann::json>{}(p.value);
    return text_hash(p.key) * 31 + value;
  }
  std::size_t operator()(const IndexPairView& p) const noexcept {
    return text_hash(p.key) * 31 + text_hash(p.text);
  }

 private:
  static std::size_t text_hash(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }
};

struct IndexPairEqual {
  using is_transparent = void;
  bool operator()(const IndexPair& a, const IndexPair& b) const { return a == b; }
  bool operator()(const IndexPair& a, const IndexPairView& b) const {
    return a.key == b.key && a.value.is_string() && a.value.get_ref<const std::string&>() == b.text;
  }
  bool operator()(const IndexPairView& a, const IndexPair& b) const { return (*this)(b, a); }
};

// Ids as two words: the trigger map is looked up for every candidate of every live event, and the
// byte-wise comparison an id has of its own is a library call each time.
struct UuidWordsHash {
  std::size_t operator()(const json::Uuid& id) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
  }
};
struct UuidWordsEqual {
  bool operator()(const json::Uuid& x, const json::Uuid& y) const noexcept {
    std::uint64_t xa, xb, ya, yb;
    std::memcpy(&xa, x.bytes().data(), 8);
    std::memcpy(&xb, x.bytes().data() + 8, 8);
    std::memcpy(&ya, y.bytes().data(), 8);
    std::memcpy(&yb, y.bytes().data() + 8, 8);
    return ((xa ^ ya) | (xb ^ yb)) == 0;
  }
};

// A trigger an event is offered to, where the trigger map stores it, with what deciding it reads first
// copied out: a live event is offered to a hundred candidates, and one that does not fire should cost
// little more than the lines of its state, with no walk through the map's node to reach them.
struct Candidate {
  const Trigger* trigger = nullptr;
  TriggerData* data = nullptr;  // the trigger's
  const LiveFilterKeys* keys =
      nullptr;        // the trigger's own live keys; null where they are read from its filter
  bool goal = false;  // as the keys say: its state is read whole, not a user's entry
  // Copied from the keys, for the tests that turn most events away: a gift id, and the bits of "users"
  // (where it is a list). Read from this array, a candidate that turns an event away costs no miss on
  // its keys.
  bool gift_is_id = false;
  bool users_listed = false;
  std::uint64_t gift_id = 0;
  std::uint64_t users_bits = 0;
};
using Candidates = std::vector<Candidate>;

// Which candidates of a set a live event has to be offered to. The others turn it away on their copy of
// the gift id or of the users' bits: of five hundred candidates a live event has, that is all
// but one or a few, and reading each one's copy costs more than the event's own work.
class CandidateVisits {
 public:
  CandidateVisits() = default;
  explicit CandidateVisits(const Candidates& candidates);

  // The words of a mark over `count` candidates.
  static std::size_t words_for(std::size_t count) { return (count + 63) / 64; }
  // Sets bit k of `words` (words_for(count) of them, cleared) for each candidate k that is not turned away
  // on its copies: by a gift id other than `gift` (where the event is a gift with an id), or by users'
  // bits without `user_bit`. Candidates whose keys are read from their filter are always marked.
  void mark(std::optional<std::uint64_t> gift, std::uint64_t user_bit, std::span<std::uint64_t> words) const;

 private:
  std::vector<std::uint32_t> always_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_gift_;
  std::array<std::vector<std::uint32_t>, 64> by_user_bit_;
};

// 64 bits of `words` from bit `at` on (those past the end clear).
std::uint64_t mark_window(std::span<const std::uint64_t> words, std::size_t at);

// Candidates as the lookup index remembers them and, for a live event's set, which of them an event needs.
struct CandidateSet {
  struct ForLiveEvents {};
  explicit CandidateSet(Candidates found = {}) : candidates(std::move(found)) {}
  CandidateSet(Candidates found, ForLiveEvents) : candidates(std::move(found)), visits(candidates) {}
  Candidates candidates;
  CandidateVisits visits;
};

class Events {
 public:
  Events();

  // Whether the two are handles to one list.
  bool shares_list_with(const Events& other) const { return order_ == other.order_; }

  // The list held for reading while one event's candidates are decided: edits wait until it is let go,
  // so the candidates it gives point into the stored triggers while it is held. The list must outlive it.
  // A trigger that is inactive or has no filter or state is no candidate.
  class Reading {
   public:
    // The triggers indexed under ("type", type); null where none is.
    std::shared_ptr<const CandidateSet> candidates_of_type(std::string_view type) const;
    // Those indexed under both pairs, in the order the smaller of the two id sets gives them, as a set
    // for live events; remembered until the next edit of the list: events of one kind ask for the same
    // candidates again and again.
    std::shared_ptr<const CandidateSet> candidates_under_both(IndexPairView a, IndexPairView b) const;

   private:
    friend class Events;
    Reading(const Events& list, rt::AsyncRwLock::ReadGuard index_key, rt::AsyncRwLock::ReadGuard index)
        : list_(&list), index_key_(std::move(index_key)), index_(std::move(index)) {}
    const Events* list_;
    rt::AsyncRwLock::ReadGuard index_key_;
    rt::AsyncRwLock::ReadGuard index_;
  };
  // Without waiting; nothing where an edit holds the list or waits for it: then await read.
  std::optional<Reading> try_read() const;
  rt::Task<Reading> read() const;

  // What the list holds, read at once: for checks of its consistency.
  struct Contents {
    std::vector<json::Uuid> order;
    std::vector<Trigger> triggers;  // as stored, in no particular order
    std::unordered_map<IndexPair, std::unordered_set<json::Uuid>, IndexPairHash, IndexPairEqual> index;
    std::size_t remembered_sets = 0;  // candidate sets kept for events of one kind
  };
  Contents contents() const;

 private:
  struct Order;
  struct Index;
  struct IndexKey;
  friend std::optional<Trigger> triggers_upsert(const Events& list, Trigger t);
  friend std::optional<Trigger> triggers_remove_entry(const Events& list, const json::Uuid& id);
  friend bool triggers_remove(const Events& list, const json::Uuid& id);
  friend bool triggers_reorder(const Events& list, std::size_t from, std::size_t to);
  friend std::optional<Trigger> triggers_get(const Events& list, const json::Uuid& id);
  friend std::vector<json::Uuid> triggers_ordered_ids(const Events& list);
  std::shared_ptr<const CandidateSet> under_both(IndexPairView a, IndexPairView b) const;
  void forget_candidate_sets() const;

  std::shared_ptr<Order> order_;
  std::shared_ptr<Index> index_;
  std::shared_ptr<IndexKey> index_key_;
};

// A new, empty list (also the list of a profile without triggers).
Events events_new();

// The pairs of the filter's "sub_type" and "type" entries that are present, in that order.
std::vector<IndexPair> trigger_index_key(const Trigger& t);

// Inserts the trigger, or replaces the one with its id, which keeps its place in the order. Returns
// the replaced trigger.
std::optional<Trigger> triggers_upsert(const Events& list, Trigger t);
// Takes the trigger out of the index and its pairs out of the lookup index (the order is left alone).
std::optional<Trigger> triggers_remove_entry(const Events& list, const json::Uuid& id);
// Takes the trigger out (index, lookup index, its place in the order); false when no trigger has the id.
bool triggers_remove(const Events& list, const json::Uuid& id);
// Moves the id at `from` to `to` (OrderedIds::move): true when both are positions of the list; otherwise
// nothing changes.
bool triggers_reorder(const Events& list, std::size_t from, std::size_t to);
// A copy (sharing filter and state with the stored trigger), or nothing.
std::optional<Trigger> triggers_get(const Events& list, const json::Uuid& id);
std::vector<json::Uuid> triggers_ordered_ids(const Events& list);

// The profile's "events": an array of trigger values in list order; ids without a trigger are passed over.
nlohmann::json serialize_events(const Events& list);
json::Status json_put_events(nlohmann::json& obj, std::string_view key, const Events& list);
// The stored form of the list, as serialize_events's value prints. `after_each` runs after each trigger's
// text, where the text written so far may be taken out of the writer's string (it only ever appends).
void write_stored_events(json::TextWriter& w, const Events& list,
                         const std::function<void()>& after_each = {});
// A stored list: an element that is no Trigger is skipped with "Erro ao desserializar Trigger: <message>"
// on `err`; a repeated id keeps the first place and the later content. Only a value that is no array fails.
json::Result<Events> deserialize_events(json::Reader& r, std::ostream& err = diag::err_stream());

}  // namespace vortiq::records::trigger
