/*
 * Keeps what a trigger counts per user in a compact table, converts it to and from JSON on demand,
 * and builds, reads and writes the triggers themselves. A state's member lives in one place at a
 * time: in whole_, in the table behind entries_, or as JSON in other_, and a lookup may move it
 * from one to another. Each table entry carries one hold on its user's number in UserIds, taken
 * before the entry goes in and given back when it leaves. Work by key begins with hold_by_key,
 * which ends the whole form, and insertions go through insert_held, which refreshes the pointers
 * the prefetches read. TriggerState does not take TriggerData::lock itself; state_json and
 * clear_state take it around their calls.
 */
#include "vortiq/records/trigger/trigger.hpp"

#include "vortiq/records/trigger/user_ids.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace vortiq::records::trigger {
namespace {

json::Result<std::shared_ptr<const nlohmann::json>> read_filter(json::Reader& r) {
  auto f = json::read_object(r);
  if (!f) return json::fail(std::move(f).error());
  return std::make_shared<const nlohmann::json>(std::move(*f));
}

// A trigger without a filter is written as {}. The static object outlives the call, so the
// reference stays good.
const nlohmann::json& filter_of(const Trigger& t) {
  static const nlohmann::json empty = nlohmann::json::object();
  return t.filter ? *t.filter : empty;
}

}  // namespace

// The bits of `present` decide, not the values: a zero counter with its bit set is written. With
// present 5, activations 3, secs 10 and nanos 0 the result is
// {"activations":3,"cooldown_instant":{"nanos":0,"secs":10}}.
nlohmann::json UserEntry::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  auto& object = out.get_ref<nlohmann::json::object_t&>();
  if (present & kActivations) object.emplace("activations", activations);
  if (present & kAmount) object.emplace("amount", amount);
  if (present & kCooldown) {
    nlohmann::json instant = nlohmann::json::object();
    auto& members = instant.get_ref<nlohmann::json::object_t&>();
    members.emplace("nanos", cooldown_nanos);
    members.emplace("secs", cooldown_secs);
    object.emplace("cooldown_instant", std::move(instant));
  }
  return out;
}

// Strict on purpose of the round trip: what is accepted comes back unchanged from to_json, so an
// unknown member or another type refuses the whole value. An empty object is accepted, with
// `present` 0.
std::optional<UserEntry> UserEntry::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  UserEntry entry;
  const auto unsigned_of = [](const nlohmann::json& v, std::uint64_t& out) {
    // Tests the stored kind, not the sign: a 3 parsed from text is unsigned, while a json built
    // from a plain int 3 is a signed integer and is refused.
    if (!v.is_number_unsigned()) return false;
    out = v.get<std::uint64_t>();
    return true;
  };
  for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
    if (key == "activations") {
      if (!unsigned_of(member, entry.activations)) return std::nullopt;
      entry.present |= kActivations;
    } else if (key == "amount") {
      if (!unsigned_of(member, entry.amount)) return std::nullopt;
      entry.present |= kAmount;
    } else if (key == "cooldown_instant") {
      // Two members, and both names found below, leave no room for a third that to_json would
      // lose.
      if (!member.is_object() || member.size() != 2) return std::nullopt;
      auto nanos = member.find("nanos");
      auto secs = member.find("secs");
      if (nanos == member.end() || secs == member.end()) return std::nullopt;
      std::uint64_t nanos_value = 0;
      if (!unsigned_of(*nanos, nanos_value) || !unsigned_of(*secs, entry.cooldown_secs)) return std::nullopt;
      // The field has 32 bits: 4294967296 would be cut to 0.
      if (nanos_value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;  // stays JSON
      entry.cooldown_nanos = static_cast<std::uint32_t>(nanos_value);
      entry.present |= kCooldown;
    } else {
      return std::nullopt;
    }
  }
  return entry;
}

// A state's entries by user number. The entries, in the order added, lie in chunks that never move (the
// first grown twofold from 4 up to kChunk, then more of kChunk each), the users' numbers in a parallel
// array, and an open-addressing index of slot numbers, from three eighths to three quarters full: an
// entry costs its 32 bytes, its user's 4 and 5 to 11 of the index.
struct TriggerState::Entries {
  static constexpr std::size_t kChunk = 256;
  struct Chunk {
    std::unique_ptr<UserEntry[]> entries;
    std::unique_ptr<std::uint32_t[]> users;
  };

  std::vector<Chunk> chunks;
  // Slots 0 to count - 1 are in use without gaps; `capacity` is the number of slots allocated over
  // all chunks.
  std::size_t count = 0;
  std::size_t capacity = 0;
  std::vector<std::uint32_t> index;  // 0: free; else the slot's number plus 1

  // Multiplies and keeps the upper half of the product, which spreads neighbouring numbers. The
  // result is not yet a position: callers cut it down with mask().
  static std::size_t home(std::uint32_t user) {
    return static_cast<std::size_t>((std::uint64_t{user} * 0x9E3779B97F4A7C15ULL) >> 32);
  }
  // Works as a remainder because the index size is a power of two (16, then doubled). It means
  // nothing for an empty index, which position_of and index_moved test for first.
  std::size_t mask() const { return index.size() - 1; }
  // Slot 300 is place 44 of chunk 1. A first chunk still smaller than 256 fits the same sum, since
  // its slots all divide to 0.
  UserEntry& entry(std::size_t n) { return chunks[n / kChunk].entries[n % kChunk]; }
  std::uint32_t& user(std::size_t n) { return chunks[n / kChunk].users[n % kChunk]; }
  std::uint32_t user(std::size_t n) const { return chunks[n / kChunk].users[n % kChunk]; }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Where in the index the user's slot is, or npos.
  std::size_t position_of(std::uint32_t wanted) const {
    if (index.empty()) return npos;
    // Linear probing with no bound of its own: it ends because insert keeps at least a quarter of
    // the index free.
    for (std::size_t i = home(wanted) & mask();; i = (i + 1) & mask()) {
      const std::uint32_t at = index[i];
      if (at == 0) return npos;
      if (user(at - 1) == wanted) return i;
    }
  }
  std::size_t slot_of(std::uint32_t wanted) const {
    const std::size_t i = position_of(wanted);
    return i == npos ? npos : index[i] - 1;
  }

  void grow_slots() {
    if (count < capacity) return;
    // Capacity runs 4, 8, 16 up to 256, then 512, 768 and so on. Up to 256 the entries are copied
    // to a new array, so pointers to them die; beyond that just the vector of chunks may be
    // reallocated, while the arrays stay put.
    if (capacity < kChunk) {
      const std::size_t to = capacity == 0 ? 4 : capacity * 2;
      Chunk grown{std::make_unique<UserEntry[]>(to), std::make_unique<std::uint32_t[]>(to)};
      for (std::size_t k = 0; k < count; ++k) {
        grown.entries[k] = chunks[0].entries[k];
        grown.users[k] = chunks[0].users[k];
      }
      if (chunks.empty())
        chunks.push_back(std::move(grown));
      else
        chunks[0] = std::move(grown);
      capacity = to;
      return;
    }
    chunks.push_back(Chunk{std::make_unique<UserEntry[]>(kChunk), std::make_unique<std::uint32_t[]>(kChunk)});
    capacity += kChunk;
  }

  // Reads the user's number from the slot, so it must be written there first. It does not look for
  // a duplicate.
  void place(std::size_t slot) {
    std::size_t i = home(user(slot)) & mask();
    while (index[i] != 0) i = (i + 1) & mask();
    index[i] = static_cast<std::uint32_t>(slot + 1);
  }
  void rehash(std::size_t to) {
    index.assign(to, 0);
    for (std::size_t n = 0; n < count; ++n) place(n);
  }

  // `who` must be absent.
  UserEntry& insert(std::uint32_t who, const UserEntry& value) {
    // An index of 16 takes 12 entries (12 * 4 = 48 is not above 48); the 13th doubles it to 32.
    // The rehash comes before `count` grows, so it places just the old entries and the new one is
    // placed once, below.
    if ((count + 1) * 4 > index.size() * 3) rehash(index.empty() ? 16 : index.size() * 2);
    grow_slots();
    const std::size_t n = count++;
    user(n) = who;
    entry(n) = value;
    place(n);
    return entry(n);
  }

  // Takes the slot out; the last slot moves into its place.
  void erase(std::size_t n) {
    std::size_t hole = position_of(user(n));
    // Backward shift: the members probed past the hole move up, so that no probe stops short.
    for (std::size_t i = (hole + 1) & mask(); index[i] != 0; i = (i + 1) & mask()) {
      const std::size_t want = home(user(index[i] - 1)) & mask();
      // True when the member's home lies after the hole and no later than i, going round the end:
      // its probe never crosses the hole, so it stays. With 16 positions, hole 14 and i = 1, a
      // member of home 15 stays, while one of home 14 must move into the hole or it would no
      // longer be found.
      const bool between = hole <= i ? (hole < want && want <= i) : (hole < want || want <= i);
      if (between) continue;
      index[hole] = index[i];
      hole = i;
    }
    index[hole] = 0;
    const std::size_t last = --count;
    if (n == last) return;
    // Keeps the slots without gaps: of slots 0 to 4 with slot 1 taken out, slot 4 moves to 1 and
    // its index value changes from 5 to 2. A pointer to the last entry is stale afterwards.
    index[position_of(user(last))] = static_cast<std::uint32_t>(n + 1);
    user(n) = user(last);
    entry(n) = entry(last);
  }

  void clear() {
    // Assigning new vectors gives the memory back, where clear() on them would keep the index's.
    chunks = std::vector<Chunk>();
    index = std::vector<std::uint32_t>();
    count = capacity = 0;
  }
};

TriggerState::TriggerState() : entries_(std::make_unique<Entries>()) {}
TriggerState::~TriggerState() {
  release_entries();
}

// Gives back the holds but leaves the table filled, so it may run once per filling: clear empties
// the table right after, and the destructor ends it.
void TriggerState::release_entries() {
  if (entries_->count == 0) return;
  std::vector<std::uint32_t> users;
  users.reserve(entries_->count);
  for (std::size_t n = 0; n < entries_->count; ++n) users.push_back(entries_->user(n));
  UserIds::shared().release(users);
}

// Needed after whatever may reallocate the index or the chunk vector, or the prefetches would read
// freed memory. Table erasure in find needs no call, as it changes both in place. An empty index
// gives null, on which the prefetches return at once.
void TriggerState::index_moved() {
  index_ = entries_->index.empty() ? nullptr : entries_->index.data();
  index_mask_ = entries_->index.empty() ? 0 : entries_->mask();
  chunks_ = entries_->chunks.data();
}

UserEntry* TriggerState::entry_of(std::uint32_t user) {
  const std::size_t n = entries_->slot_of(user);
  return n == Entries::npos ? nullptr : &entries_->entry(n);
}

// The user must have no entry yet: the table does not check, and a second one would be hidden
// behind the first.
UserEntry& TriggerState::insert_held(std::uint32_t user, const UserEntry& entry) {
  UserEntry& added = entries_->insert(user, entry);
  index_moved();
  return added;
}

UserEntry& TriggerState::add_entry(std::uint32_t user, const UserEntry& entry) {
  UserIds::shared().hold(user);
  return insert_held(user, entry);
}

// Tries each member as an entry and keeps the rest as JSON. {"a":{"amount":2},"b":7} puts "a" in
// the table and "b" in other_.
void TriggerState::hold_members(const nlohmann::json& object) {
  for (const auto& [key, member] : object.get_ref<const nlohmann::json::object_t&>()) {
    auto entry = member.is_object() ? UserEntry::from_json(member) : std::nullopt;
    if (entry)
      insert_held(UserIds::shared().hold(key), *entry);
    else
      other_.get_ref<nlohmann::json::object_t&>().emplace(key, member);
  }
}

TriggerState& TriggerState::operator=(const nlohmann::json& value) {
  // Runs before `value` is read, so `value` must not be a member of this same state.
  clear();
  if (value.is_object()) hold_members(value);
  return *this;
}

nlohmann::json* TriggerState::find(std::string_view key) {
  hold_by_key();
  auto& other = other_.get_ref<nlohmann::json::object_t&>();
  if (auto it = other.find(key); it != other.end()) return &it->second;
  if (entries_->count == 0) return nullptr;
  const auto user = UserIds::shared().find(key);  // under this state's lock, which its entries hold
  const std::size_t n = user ? entries_->slot_of(*user) : Entries::npos;
  if (n == Entries::npos) return nullptr;
  // Copied out before the erasure, which may fill slot n with another user's entry. From here the
  // member lives in other_, until user_entry or viewer_place turns it back.
  nlohmann::json value = entries_->entry(n).to_json();
  entries_->erase(n);
  UserIds::shared().release(*user);
  return &other.emplace(std::string(key), std::move(value)).first->second;
}

// Read under the state's lock like every other access; turning an entry into JSON changes no member's value.
const nlohmann::json* TriggerState::find(std::string_view key) const {
  return const_cast<TriggerState*>(this)->find(key);
}

nlohmann::json& TriggerState::operator[](std::string_view key) {
  if (auto* member = find(key)) return *member;
  // Reached once find has ruled out the table as well, so a key is not held in two places.
  return other_.get_ref<nlohmann::json::object_t&>()[std::string(key)];
}

UserEntry* TriggerState::user_entry(std::string_view key) {
  hold_by_key();
  auto& other = other_.get_ref<nlohmann::json::object_t&>();
  if (auto it = other.find(key); it != other.end()) {
    // A member that is no object, such as the null operator[] adds, is dropped for an empty entry;
    // an object of another form gives nothing and is left alone.
    auto entry = it->second.is_object() ? UserEntry::from_json(it->second) : UserEntry{};
    if (!entry) return nullptr;
    other.erase(it);
    return &insert_held(UserIds::shared().hold(key), *entry);
  }
  if (auto user = UserIds::shared().find(key))
    if (UserEntry* entry = entry_of(*user)) return entry;
  return &insert_held(UserIds::shared().hold(key), UserEntry{});
}

// Looks in other_ first, then in the table, and unlike user_entry adds nothing for an absent
// viewer: that is left to the place's destructor. ViewerPlace cannot be copied, so each return
// builds it directly for the caller and the destructor runs once.
TriggerState::ViewerPlace TriggerState::viewer_place(std::string_view id, EventUser& user) {
  hold_by_key();
  if (!other_.empty()) {
    auto& other = other_.get_ref<nlohmann::json::object_t&>();
    if (auto it = other.find(id); it != other.end()) {
      auto entry = it->second.is_object() ? UserEntry::from_json(it->second) : UserEntry{};
      if (!entry) return ViewerPlace(*this, user, nullptr, &it->second);
      other.erase(it);
      return ViewerPlace(*this, user, &add_entry(user.number_made(), *entry), nullptr);
    }
  }
  if (entries_->count == 0) return ViewerPlace(*this, user, nullptr, nullptr);
  auto number = user.number();
  return ViewerPlace(*this, user, number ? entry_of(*number) : nullptr, nullptr);
}

TriggerState::ViewerPlace::~ViewerPlace() {
  // Adds to the state, so the place must be let go while the write lock is still held and `user_`
  // still exists, and the viewer must not have been given an entry meanwhile.
  if (!kept_ && !other_ && fresh_.present != 0) state_.add_entry(user_.number_made(), fresh_);
}

void TriggerState::prefetch_index(std::uint32_t user) const {
  if (index_) __builtin_prefetch(&index_[Entries::home(user) & index_mask_]);
}

void TriggerState::prefetch_member(std::uint32_t user) const {
  if (!index_) return;
  // The first slot probed, nearly always the one looked up next.
  const std::uint32_t at = index_[Entries::home(user) & index_mask_];
  if (at == 0) return;
  const auto* chunks = static_cast<const Entries::Chunk*>(chunks_);
  const std::size_t n = at - 1;
  __builtin_prefetch(&chunks[n / Entries::kChunk].users[n % Entries::kChunk]);
  __builtin_prefetch(&chunks[n / Entries::kChunk].entries[n % Entries::kChunk], 1);
}

UserEntry* TriggerState::whole_entry() {
  // The pointer stays good until hold_by_key or clear drops whole_.
  if (whole_) return &*whole_;
  // A goal's counters and cool-down instant are three members at most; any more cannot be an entry.
  if (entries_->count != 0 || other_.size() > 3) return nullptr;
  auto entry = other_.empty() ? UserEntry{} : UserEntry::from_json(other_);
  if (!entry) return nullptr;
  other_ = nlohmann::json::object();
  whole_ = *entry;
  return &*whole_;
}

// Copies the members out before dropping whole_, since hold_members fills the by-key form. All of
// them land in other_: the counters are no objects, and "nanos" and "secs" are not members of an
// entry.
void TriggerState::hold_by_key() {
  if (!whole_) return;
  const nlohmann::json members = whole_->to_json();
  whole_.reset();
  hold_members(members);
}

std::size_t TriggerState::size() const {
  // Held whole, each set bit is one member: present 6 counts as 2. Otherwise the two parts add up
  // without overlap, and an empty entry added by user_entry counts too.
  return whole_ ? static_cast<std::size_t>(std::popcount(whole_->present)) : entries_->count + other_.size();
}

void TriggerState::clear() {
  // Must come before the table is emptied, as it reads the users' numbers from it.
  release_entries();
  whole_.reset();
  entries_->clear();
  other_ = nlohmann::json::object();
  index_moved();
}

nlohmann::json TriggerState::to_json() const {
  if (whole_) return whole_->to_json();
  nlohmann::json out = other_;
  if (entries_->count == 0) return out;
  std::vector<std::uint32_t> users;
  users.reserve(entries_->count);
  for (std::size_t n = 0; n < entries_->count; ++n) users.push_back(entries_->user(n));
  std::vector<std::string_view> ids;
  UserIds::shared().texts(users, ids);  // held by the entries: they stay while the state's lock is held
  auto& object = out.get_ref<nlohmann::json::object_t&>();
  // Relies on ids[n] being the text of users[n], and so of slot n. The object sorts by key, so
  // slot order does not show.
  for (std::size_t n = 0; n < ids.size(); ++n)
    object.emplace(std::string(ids[n]), entries_->entry(n).to_json());
  return out;
}

// The result is a copy finished before the guard is let go, so the caller may use it without the
// lock.
nlohmann::json TriggerData::state_json() {
  auto guard = lock.read_blocking();
  return state.to_json();
}

void TriggerData::clear_state() {
  auto guard = lock.write_blocking();
  state.clear();
}

// The pointers lead into `filter`, which must outlive the keys and stay unchanged.
LiveFilterKeys read_live_filter_keys(const nlohmann::json& filter) {
  LiveFilterKeys keys;
  if (!filter.is_object()) return keys;
  // One walk over the handful of members rather than a lookup per key.
  for (const auto& [key, value] : filter.get_ref<const nlohmann::json::object_t&>()) {
    const std::string_view k = key;
    if (k == "goal")
      keys.goal = value.is_boolean() && value.get<bool>();
    else if (k == "gift")
      keys.gift = &value;
    else if (k == "users")
      keys.users = &value;
    else if (k == "comment")
      keys.comment = &value;
    else if (k == "cooldown")
      keys.cooldown = &value;
    else if (k == "max_activation")
      keys.max_activation = &value;
    else if (k == "role")
      keys.role = &value;
    else if (k == "amount")
      keys.amount = &value;
  }
  // An id may be stored as unsigned (parsed from text) or as a signed integer (built from an int);
  // both give the same gift_id. A negative number is no id and leaves gift_is_id false.
  if (keys.gift && keys.gift->is_number_unsigned()) {
    keys.gift_is_id = true;
    keys.gift_id = keys.gift->get<std::uint64_t>();
  } else if (keys.gift && keys.gift->is_number_integer() && keys.gift->get<std::int64_t>() >= 0) {
    keys.gift_is_id = true;
    keys.gift_id = static_cast<std::uint64_t>(keys.gift->get<std::int64_t>());
  }
  if (keys.users && keys.users->is_array())
    for (const auto& user : *keys.users)
      if (user.is_string()) keys.users_bits |= users_bit(user.get_ref<const std::string&>());
  return keys;
}

std::uint64_t users_bit(std::string_view text) {
  // The low six bits give 0 to 63, so a hash of 70 sets bit 6. Different texts may share a bit: a
  // clear bit rules a user out, a set one still needs the list read. The hash may differ between
  // program runs, so the bits are not for storing.
  return std::uint64_t{1} << (std::hash<std::string_view>{}(text)&63);
}

const LiveFilterKeys* own_live_keys(const Trigger& t) {
  // Compares the pointers, not the contents: an equal filter in another object gives null, since
  // the keys point into the old one.
  return t.live_keys && t.live_keys->filter == t.filter ? t.live_keys.get() : nullptr;
}

std::shared_ptr<const LiveFilterKeys> live_filter_keys(std::shared_ptr<const nlohmann::json> filter) {
  if (!filter) return nullptr;
  auto keys = std::make_shared<LiveFilterKeys>(read_live_filter_keys(*filter));
  // Moving the shared pointer leaves the JSON where it is, so the pointers just read stay good,
  // now kept alive by the keys.
  keys->filter = std::move(filter);
  return keys;
}

Trigger trigger_new(nlohmann::json filter) {
  Trigger t;
  t.filter = std::make_shared<const nlohmann::json>(std::move(filter));
  // Made from t.filter, after the move, so that own_live_keys finds the same pointer in both.
  t.live_keys = live_filter_keys(t.filter);
  t.data = std::make_shared<TriggerData>();
  t.active = true;
  t.id = json::Uuid::new_v4();
  return t;
}

json::Result<Trigger> deserialize_trigger(json::Reader& r) {
  Trigger init;
  // No input member fills `data`, so it is set on the starting value that read_struct completes.
  init.data = std::make_shared<TriggerData>();
  auto t = json::read_struct(r, "Trigger", std::move(init),
                             json::required("filter", &Trigger::filter, read_filter),
                             json::defaulted("target", &Trigger::target),
                             json::required("active", &Trigger::active), json::required("id", &Trigger::id));
  if (t) t->live_keys = live_filter_keys(t->filter);
  return t;
}

void trigger_to_json_text(const Trigger& t, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("filter").value(filter_of(t));
  w.key("target").begin_array();
  for (const auto& id : t.target) w.uuid(id);
  w.end_array();
  w.key("active").boolean(t.active);
  w.key("id").uuid(t.id);
  w.end_object();
}

std::string trigger_to_json_text(const Trigger& t) {
  std::string out;
  trigger_to_json_text(t, out);
  return out;
}

// Keys are written by hand in sorted order to match the printed value of serialize_trigger, so a
// new member belongs at its alphabetical place here.
void write_stored_trigger(json::TextWriter& w, const Trigger& t) {
  w.begin_object().key("active").boolean(t.active);
  w.key("filter").value(filter_of(t));
  w.key("id").uuid(t.id).key("target").begin_array();
  for (const auto& id : t.target) w.uuid(id);
  w.end_array().end_object();
}

// The order of the puts does not matter, since the JSON object sorts its keys.
nlohmann::json serialize_trigger(const Trigger& t) {
  nlohmann::json obj = nlohmann::json::object();
  json::json_put_json_object(obj, "filter", filter_of(t));
  json::json_put_uuid_list(obj, "target", t.target);
  json::json_put_bool(obj, "active", t.active);
  json::json_put_uuid(obj, "id", t.id);
  return obj;
}

}  // namespace vortiq::records::trigger
