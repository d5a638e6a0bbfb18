/*
 * Keeps triggers in three separately locked parts: the order of ids, the map from id to trigger,
 * and a lookup index from filter pairs to ids. Removal and upsert keep index and map in step and
 * clear the remembered candidate sets. To match an event, a Reading holds index and map for
 * reading and gives candidates; CandidateVisits sorts these so that mark can set a bit for each
 * one worth testing. Serializing copies the ids first and then fetches the triggers one by one, so
 * no lock spans the whole list.
 */
#include "vortiq/records/trigger/events.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "vortiq/json/stored_list.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::trigger {

// The three parts and their locks. Lock order: index_key, then index (an edit of the lookup index and the
// trigger map holds both, an event's Reading both for reading); both_lock is taken under either; order is
// never held with either. None is held across a call into another store.
struct Events::Order {
  mutable std::shared_mutex lock;
  ordered_ids::OrderedIds ids;  // each id once
};
// Candidates point straight at the triggers in this map. A rehash leaves those pointers valid, but
// erasing or replacing a trigger does not, so use candidates only while the Reading that gave them
// is held.
struct Events::Index {
  mutable rt::AsyncRwLock lock;
  std::unordered_map<json::Uuid, Trigger, UuidWordsHash, UuidWordsEqual> triggers;
};
struct Events::IndexKey {
  mutable rt::AsyncRwLock lock;
  std::unordered_map<IndexPair, std::unordered_set<json::Uuid>, IndexPairHash, IndexPairEqual> ids;
  // What under_both gave, until the next edit of `ids` or of the trigger map (which clears it under
  // either's write lock).
  mutable std::mutex both_lock;
  // Transparent, so a string_view finds its entry without a std::string being built.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Mutable because readers fill it. The sets are shared, so one already handed out outlives a
  // clearing of this map.
  mutable std::unordered_map<std::string, std::shared_ptr<const CandidateSet>, TextHash, std::equal_to<>>
      both;
};

Events::Events()
    : order_(std::make_shared<Order>()),
      index_(std::make_shared<Index>()),
      index_key_(std::make_shared<IndexKey>()) {}

Events events_new() {
  return Events();
}

// The filter's own "sub_type" and "type" members, so two pairs at most; {"type": "x", "n": 1}
// gives just ("type", "x"). Without an object as filter there are none, and the trigger is not
// indexed. Removal computes the pairs again to find the entries, so the result must depend on the
// trigger alone.
std::vector<IndexPair> trigger_index_key(const Trigger& t) {
  std::vector<IndexPair> pairs;
  if (!t.filter || !t.filter->is_object()) return pairs;
  static constexpr std::array<std::string_view, 2> keys{"sub_type", "type"};
  for (auto key : keys) {
    auto it = t.filter->find(key);
    if (it != t.filter->end()) pairs.push_back(IndexPair{std::string(key), *it});
  }
  return pairs;
}

// Under the write lock of the lookup index or of the trigger map, before either changes.
void Events::forget_candidate_sets() const {
  // The caller's write lock is not enough: one edit may hold the index while another holds the
  // map, and both clear here.
  std::lock_guard lock(index_key_->both_lock);
  index_key_->both.clear();
}

namespace {

// `active` is read when the set is built, so a remembered set goes by that value until the next
// edit clears it.
std::optional<Candidate> candidate_of(const Trigger& t) {
  if (!t.active || !t.filter || !t.data) return std::nullopt;
  const LiveFilterKeys* keys = own_live_keys(t);
  Candidate c{.trigger = &t, .data = t.data.get(), .keys = keys, .goal = keys && keys->goal};
  if (keys) {
    c.gift_is_id = keys->gift_is_id;
    c.gift_id = keys->gift_id;
    c.users_listed = keys->users && keys->users->is_array();
    c.users_bits = keys->users_bits;
  }
  return c;
}

template <class Ids, class Triggers>
Candidates candidates_of(const Triggers& triggers, const Ids& ids) {
  Candidates out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = triggers.find(id);
    // Not an error: during an upsert the index names the id before the map holds its trigger.
    if (it == triggers.end()) continue;
    if (auto c = candidate_of(it->second)) out.push_back(*c);
  }
  return out;
}

}  // namespace

// Stores positions in `candidates`, not pointers, so the marks mean something only beside that
// same sequence.
CandidateVisits::CandidateVisits(const Candidates& candidates) {
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const Candidate& c = candidates[k];
    const auto at = static_cast<std::uint32_t>(k);
    if (!c.keys) {
      always_.push_back(at);
    } else if (c.gift_is_id) {
      by_gift_[c.gift_id].push_back(at);
    } else if (c.users_listed) {
      // Each step clears the lowest set bit: 0b1010 files the candidate under 1, then 3. With no
      // bits set it is filed nowhere and is never marked.
      for (std::uint64_t bits = c.users_bits; bits != 0; bits &= bits - 1)
        by_user_bit_[static_cast<std::size_t>(__builtin_ctzll(bits))].push_back(at);
    } else {
      always_.push_back(at);
    }
  }
}

// Only adds marks. The caller supplies one word for every 64 candidates, rounded up, and zeroes
// them before a new event.
void CandidateVisits::mark(std::optional<std::uint64_t> gift, std::uint64_t user_bit,
                           std::span<std::uint64_t> words) const {
  const auto set = [&words](const std::vector<std::uint32_t>& list) {
    // Candidate 70 is bit 6 of words[1].
    for (const std::uint32_t k : list) words[k / 64] |= std::uint64_t{1} << (k % 64);
  };
  set(always_);
  // A gift id candidate with users listed is marked here, by its gift alone: the bits test it after.
  if (gift) {
    if (auto it = by_gift_.find(*gift); it != by_gift_.end()) set(it->second);
  } else {
    // With no gift given, none of the gift candidates can be ruled out, so they are all marked.
    for (const auto& [id, list] : by_gift_) set(list);
  }
  for (std::uint64_t bits = user_bit; bits != 0; bits &= bits - 1)
    set(by_user_bit_[static_cast<std::size_t>(__builtin_ctzll(bits))]);
}

// The 64 marks from position `at` on, the first in the lowest bit; positions past the end read as
// zero. For at = 70, words[1] >> 6 gives the low 58 bits and words[2] << 58 the top 6.
std::uint64_t mark_window(std::span<const std::uint64_t> words, std::size_t at) {
  const std::size_t word = at / 64, shift = at % 64;
  if (word >= words.size()) return 0;
  std::uint64_t bits = words[word] >> shift;
  // A shift of 0 is kept out because shifting a 64-bit word by 64 is undefined.
  if (shift != 0 && word + 1 < words.size()) bits |= words[word + 1] << (64 - shift);
  return bits;
}

// Does not wait: nullopt means one of the two locks could not be had at once.
std::optional<Events::Reading> Events::try_read() const {
  auto index_key = index_key_->lock.try_read();
  if (!index_key) return std::nullopt;
  auto index = index_->lock.try_read();
  if (!index) return std::nullopt;
  return Reading(*this, std::move(*index_key), std::move(*index));
}

// Suspends only for a lock that cannot be had at once. Taking them in the same order as the edits
// keeps a reader and an editor from each waiting for the other.
rt::Task<Events::Reading> Events::read() const {
  auto index_key = index_key_->lock.try_read();
  if (!index_key) index_key.emplace(co_await index_key_->lock.read());
  auto index = index_->lock.try_read();
  if (!index) index.emplace(co_await index_->lock.read());
  co_return Reading(*this, std::move(*index_key), std::move(*index));
}

// Built anew on each call. A type that no trigger holds gives nullptr, where candidates_under_both
// gives an empty set.
std::shared_ptr<const CandidateSet> Events::Reading::candidates_of_type(std::string_view type) const {
  const auto& ids = list_->index_key_->ids;
  auto of_type = ids.find(IndexPairView{"type", type});
  if (of_type == ids.end()) return nullptr;
  return std::make_shared<const CandidateSet>(candidates_of(list_->index_->triggers, of_type->second));
}

std::shared_ptr<const CandidateSet> Events::Reading::candidates_under_both(IndexPairView a,
                                                                           IndexPairView b) const {
  return list_->under_both(a, b);
}

// Takes neither the index lock nor the map lock itself; the Reading it is called through must hold
// both.
std::shared_ptr<const CandidateSet> Events::under_both(IndexPairView a, IndexPairView b) const {
  auto& index = *index_key_;
  // The four parts apart by NULs; put together on the stack when they fit, as they do for every sub-type
  // an event names, so that finding them again costs no allocation.
  std::array<char, 96> on_stack;
  std::string long_key;
  // The 3 is for the separators: "type", "abc", "sub_type" and "x" take 4 + 3 + 8 + 1 + 3 = 19
  // characters.
  const std::size_t length = a.key.size() + a.text.size() + b.key.size() + b.text.size() + 3;
  char* at = length <= on_stack.size() ? on_stack.data() : (long_key.resize(length), long_key.data());
  const std::string_view key(at, length);
  for (auto part : {a.key, a.text, b.key, b.text}) {
    at = std::copy(part.begin(), part.end(), at);
    if (at != key.data() + length) *at++ = '\0';
  }
  {
    std::lock_guard lock(index.both_lock);
    if (auto it = index.both.find(key); it != index.both.end()) return it->second;
  }
  auto of_a = index.ids.find(a);
  auto of_b = index.ids.find(b);
  // Only pairs some trigger holds are remembered: events may name any text at all.
  if (of_a == index.ids.end() || of_b == index.ids.end()) return std::make_shared<const CandidateSet>();
  // Walking the smaller set bounds the work: 3 ids against 500 cost 3 lookups.
  const auto& smaller = of_a->second.size() <= of_b->second.size() ? of_a->second : of_b->second;
  const auto& larger = &smaller == &of_a->second ? of_b->second : of_a->second;
  std::vector<json::Uuid> ids;
  ids.reserve(smaller.size());
  for (const auto& id : smaller)
    if (larger.contains(id)) ids.push_back(id);
  auto found = std::make_shared<const CandidateSet>(candidates_of(index_->triggers, ids),
                                                    CandidateSet::ForLiveEvents{});
  std::lock_guard lock(index.both_lock);
  // The set was built outside both_lock, so another reader may have stored the same one meanwhile;
  // try_emplace keeps the first and both get it.
  return index.both.try_emplace(std::string(key), std::move(found)).first->second;
}

// Leaves the id in the order, which lets an upsert keep the trigger's place; triggers_remove takes
// it out as well.
std::optional<Trigger> triggers_remove_entry(const Events& list, const json::Uuid& id) {
  auto keys = list.index_key_->lock.write_blocking();
  list.forget_candidate_sets();
  auto index = list.index_->lock.write_blocking();
  auto& triggers = list.index_->triggers;
  auto it = triggers.find(id);
  if (it == triggers.end()) return std::nullopt;
  // Moved out before the erase, since its filter is still needed to find its index entries.
  Trigger removed = std::move(it->second);
  triggers.erase(it);
  auto& ids = list.index_key_->ids;
  for (const auto& pair : trigger_index_key(removed)) {
    auto entry = ids.find(pair);
    if (entry == ids.end()) continue;
    entry->second.erase(id);
    if (entry->second.empty()) ids.erase(entry);
  }
  index.unlock();
  keys.unlock();
  return removed;
}

bool triggers_remove(const Events& list, const json::Uuid& id) {
  if (!triggers_remove_entry(list, id)) return false;
  // Until this edit the order still names an id without a trigger; the serializers skip such ids.
  std::unique_lock lock(list.order_->lock);
  list.order_->ids.remove(id);
  return true;
}

// Candidate sets do not depend on the order, so the remembered ones stand.
bool triggers_reorder(const Events& list, std::size_t from, std::size_t to) {
  std::unique_lock lock(list.order_->lock);
  return list.order_->ids.move(from, to);
}

// Works in steps under separate locks: old entry out, index, order, then map. A reader between
// steps may miss the trigger but does not see a half-written one. Returns the trigger replaced, or
// nullopt for a new id.
std::optional<Trigger> triggers_upsert(const Events& list, Trigger t) {
  auto replaced = triggers_remove_entry(list, t.id);
  {
    auto keys = list.index_key_->lock.write_blocking();
    list.forget_candidate_sets();
    for (auto& pair : trigger_index_key(t)) list.index_key_->ids[std::move(pair)].insert(t.id);
  }
  if (!replaced) {
    std::unique_lock order(list.order_->lock);
    list.order_->ids.push_back(t.id);
  }
  {
    auto index = list.index_->lock.write_blocking();
    // Cleared a second time because a reader may have remembered a set since the index edit, when
    // the map still lacked this trigger.
    list.forget_candidate_sets();
    const auto id = t.id;
    list.index_->triggers.insert_or_assign(id, std::move(t));
  }
  return replaced;
}

// Returns a copy, so the caller can use it after the lock is released.
std::optional<Trigger> triggers_get(const Events& list, const json::Uuid& id) {
  auto index = list.index_->lock.read_blocking();
  const auto& triggers = list.index_->triggers;
  auto it = triggers.find(id);
  if (it == triggers.end()) return std::nullopt;
  return it->second;
}

std::vector<json::Uuid> triggers_ordered_ids(const Events& list) {
  std::shared_lock order(list.order_->lock);
  return list.order_->ids.ids();
}

// The order is copied under its own lock first, so an edit in between can make it differ from the
// triggers, which come in the map's order, not the user's.
Events::Contents Events::contents() const {
  Contents out;
  {
    std::shared_lock order(order_->lock);
    out.order = order_->ids.ids();
  }
  auto keys = index_key_->lock.read_blocking();
  auto index = index_->lock.read_blocking();
  for (const auto& [id, trigger] : index_->triggers) out.triggers.push_back(trigger);
  out.index = index_key_->ids;
  std::lock_guard lock(index_key_->both_lock);
  out.remembered_sets = index_key_->both.size();
  return out;
}

nlohmann::json serialize_events(const Events& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& id : triggers_ordered_ids(list))
    if (auto t = triggers_get(list, id)) out.push_back(serialize_trigger(*t));
  return out;
}

void write_stored_events(json::TextWriter& w, const Events& list, const std::function<void()>& after_each) {
  w.begin_array();
  for (const auto& id : triggers_ordered_ids(list)) {
    if (auto t = triggers_get(list, id)) write_stored_trigger(w, *t);
    // Runs for a skipped id too, and with none of the list's locks held, so the callback may take
    // its time.
    if (after_each) after_each();
  }
  w.end_array();
}

json::Status json_put_events(nlohmann::json& obj, std::string_view key, const Events& list) {
  return json::json_put_value(obj, key, serialize_events(list));
}

json::Result<Events> deserialize_events(json::Reader& r, std::ostream& err) {
  Events list;
  // Upserting settles repeated ids: A, B, A gives the order A, B with the content of the second A.
  auto s = json::read_stored_list(
      r, "Trigger", "Triggers", deserialize_trigger, [&](Trigger t) { triggers_upsert(list, std::move(t)); },
      err);
  if (!s) return json::fail(std::move(s).error());
  return list;
}

}  // namespace vortiq::records::trigger
