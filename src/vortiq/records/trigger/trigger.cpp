#include "vortiq/records/trigger/trigger.hpp"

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

std::atomic<std::uint64_t> state_epoch{0};

// Before the change, so that whoever read the old count saw the members still there.
void members_may_change() { state_epoch.fetch_add(1); }

json::Result<std::shared_ptr<const nlohmann::json>> read_filter(json::Reader& r) {
  auto f = json::read_object(r);
  if (!f) return json::fail(std::move(f).error());
  return std::make_shared<const nlohmann::json>(std::move(*f));
}

const nlohmann::json& filter_of(const Trigger& t) {
  static const nlohmann::json empty = nlohmann::json::object();
  return t.filter ? *t.filter : empty;
}

}  // namespace

// Keys are user ids from the live site or a goal's counter names. A table of its own rather than a
// library map: a live event looks the same user up in a hundred states, each of thousands of users, and
// with the key's hash known up front the lookups of all of them can be fetched in steps (prefetch), each
// step's misses waited for together, rather than one state after another. Slots, in the order added, and
// an open-addressing index of tags (the hash's low half and the slot's number), at most half full, so
// that a probe nearly always ends in the first cache line of tags it reads. Members are never removed one
// by one.
// A new user is added to every state its event reaches, so they all gain members together: the slots are
// kept in chunks that never move, the index is rebuilt from its tags alone (no key read or hashed again),
// and each state grows at counts of its own. Otherwise every doubling copied all the states' slots into
// fresh memory on one event.
struct TriggerState::Members {
  // Either a user's entry or any JSON value; an entry is turned into JSON when asked for as JSON. One
  // cache line: a lookup compares the key and reads the entry with one miss. Keys of up to kInline bytes
  // (a live site's user ids are some twenty digits) are held in place, longer ones on the heap.
  struct alignas(64) Slot {
    static constexpr std::size_t kInline = 30;
    static constexpr std::uint8_t kOnHeap = 0xff;

    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot(Slot&& other) noexcept : key_size_(other.key_size_), is_entry_(other.is_entry_) {
      std::memcpy(key_bytes_, other.key_bytes_, kInline);
      if (is_entry_) held_.entry = other.held_.entry;
      else held_.value = other.held_.value;
      other.key_size_ = 0;
      other.is_entry_ = false;
      other.held_.value = nullptr;
    }
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (!is_entry_) delete held_.value;
      if (key_size_ == kOnHeap) delete long_key();
    }

    std::string_view key() const {
      return key_size_ == kOnHeap ? std::string_view(*long_key()) : std::string_view(key_bytes_, key_size_);
    }
    void set_key(std::string_view key) {
      if (key.size() <= kInline) {
        std::memcpy(key_bytes_, key.data(), key.size());
        key_size_ = static_cast<std::uint8_t>(key.size());
        return;
      }
      auto* text = new std::string(key);
      std::memcpy(key_bytes_, &text, sizeof text);
      key_size_ = kOnHeap;
    }

    bool is_entry() const { return is_entry_; }
    UserEntry& entry() { return held_.entry; }  // while is_entry()
    nlohmann::json& as_json() {
      if (is_entry_) {
        auto* value = new nlohmann::json(held_.entry.to_json());
        is_entry_ = false;
        held_.value = value;
      }
      return *held_.value;
    }
    nlohmann::json to_json() const { return is_entry_ ? held_.entry.to_json() : *held_.value; }
    void set_entry(const UserEntry& e) {
      if (!is_entry_) delete held_.value;
      is_entry_ = true;
      held_.entry = e;
    }
    void set_value(const nlohmann::json& v) {
      auto* value = new nlohmann::json(v);
      if (!is_entry_) delete held_.value;
      is_entry_ = false;
      held_.value = value;
    }

   private:
    std::string* long_key() const {
      std::string* text = nullptr;
      std::memcpy(&text, key_bytes_, sizeof text);
      return text;
    }

    char key_bytes_[kInline];  // the key, or (key_size_ kOnHeap) a pointer to it
    std::uint8_t key_size_ = 0;
    bool is_entry_ = false;
    union Held {
      Held() : value(nullptr) {}
      UserEntry entry;
      nlohmann::json* value;  // owned; null only in a slot just made
    } held_;
  };
  static_assert(sizeof(Slot) == 64);

  // Slots by number, in chunks that stay where they are: the first of `head` slots (grown about twofold
  // at a time up to that, so that a state of a few members takes a few), the rest of kChunk each. A
  // state's head depends on where it lies in memory, so that states gaining the same users one by one
  // each grow at their own counts, not all on one event.
  class Slots {
   public:
    static constexpr std::size_t kChunk = 256;

    explicit Slots(std::size_t head) : head_(head) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t head() const { return head_; }
    Slot& operator[](std::size_t n) { return *at(chunks_.data(), head_, n); }
    const Slot& operator[](std::size_t n) const { return *at(chunks_.data(), head_, n); }
    const std::unique_ptr<Slot[]>* chunks() const { return chunks_.data(); }
    static Slot* at(const std::unique_ptr<Slot[]>* chunks, std::size_t head, std::size_t n) {
      if (n < head) return &chunks[0][n];
      const std::size_t m = n - head;
      return &chunks[1 + m / kChunk][m % kChunk];
    }

    Slot& add() {
      if (count_ == capacity_) reserve(count_ + 1);
      return (*this)[count_++];
    }
    void reserve(std::size_t n) {
      if (n <= capacity_) return;
      if (capacity_ < head_) {
        // The first chunk's sizes halve down from the head (rounding up), rather than double up from 4:
        // states of different heads then grow it at different counts too, not all at 32, 64 and 128.
        const std::size_t wanted = std::min(head_, std::max<std::size_t>(n, 4));
        std::size_t first = head_;
        while (first > wanted && (first + 1) / 2 >= wanted) first = (first + 1) / 2;
        auto grown = std::make_unique<Slot[]>(first);
        for (std::size_t k = 0; k < count_; ++k) {
          std::destroy_at(&grown[k]);
          std::construct_at(&grown[k], std::move(chunks_[0][k]));
        }
        if (chunks_.empty()) chunks_.push_back(std::move(grown));
        else chunks_[0] = std::move(grown);
        capacity_ = first;
      }
      while (capacity_ < n) {
        chunks_.push_back(std::make_unique<Slot[]>(kChunk));
        capacity_ += kChunk;
      }
    }
    void clear() {
      chunks_ = std::vector<std::unique_ptr<Slot[]>>();
      count_ = capacity_ = 0;
    }

   private:
    std::vector<std::unique_ptr<Slot[]>> chunks_;
    std::size_t head_;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
  };

  // A number of its own for each state, from where it lies in memory: what staggers its growth.
  const std::uint64_t spread = (reinterpret_cast<std::uintptr_t>(this) >> 4) * 0x9e3779b97f4a7c15ULL;

  Slots slots{1 + (spread >> 56)};  // a head of 1 to 256
  std::vector<std::uint64_t> tags;  // 0: free; else the hash's low half, then the slot's number plus 1

  static std::uint64_t tag_of(std::uint64_t hash, std::size_t slot) { return (hash << 32) | (slot + 1); }
  static bool tag_matches(std::uint64_t tag, std::uint64_t hash) { return (tag >> 32) == (hash & 0xffffffffULL); }
  // Where a tag's key hashes to, for any index of up to 2^32 tags.
  static std::uint64_t home_of(std::uint64_t tag) { return tag >> 32; }
  std::size_t mask() const { return tags.size() - 1; }

  // Calls `f` with each slot number whose tag matches, in probe order, until it gives true.
  template <class F>
  void probe(std::uint64_t hash, F&& f) const {
    if (tags.empty()) return;
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const std::uint64_t tag = tags[i];
      if (tag == 0) return;
      if (tag_matches(tag, hash) && f(static_cast<std::size_t>(tag & 0xffffffffULL) - 1)) return;
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t index_of(std::string_view key, std::uint64_t hash) const {
    std::size_t found = npos;
    probe(hash, [&](std::size_t n) {
      if (slots[n].key() != key) return false;
      found = n;
      return true;
    });
    return found;
  }
  Slot* find(std::string_view key, std::uint64_t hash) {
    const std::size_t n = index_of(key, hash);
    return n == npos ? nullptr : &slots[n];
  }
  const Slot* find(std::string_view key, std::uint64_t hash) const {
    const std::size_t n = index_of(key, hash);
    return n == npos ? nullptr : &slots[n];
  }

  // How full the index may get before it doubles, in 1024ths: from three eighths to nearly a half, so that
  // states gaining the same users one by one double each at its own count too.
  const std::size_t fill_limit = 384 + ((spread >> 20) & 127);

  // `key` must be absent.
  Slot& insert(std::string_view key, std::uint64_t hash) {
    if ((slots.size() + 1) * 1024 > tags.size() * fill_limit) rehash(tags.empty() ? 16 : tags.size() * 2);
    place(hash, slots.size());
    Slot& slot = slots.add();
    slot.set_key(key);
    return slot;
  }

  void place(std::uint64_t hash, std::size_t slot) { place_tag(tag_of(hash, slot)); }

  void place_tag(std::uint64_t tag) {
    std::size_t i = home_of(tag) & mask();
    while (tags[i] != 0) i = (i + 1) & mask();
    tags[i] = tag;
  }

  void rehash(std::size_t to) {
    std::vector<std::uint64_t> old(to, 0);
    old.swap(tags);
    for (const std::uint64_t tag : old)
      if (tag != 0) place_tag(tag);
  }

  void reserve(std::size_t n) {
    slots.reserve(n);
    std::size_t to = 16;
    while (n * 1024 > to * fill_limit) to *= 2;
    if (to > tags.size()) rehash(to);
  }

  void clear() {
    slots.clear();
    tags = std::vector<std::uint64_t>();
  }
};

std::uint64_t TriggerState::key_hash(std::string_view key) {
  // The string hash's low bits index the table: mixed so that similar ids spread.
  std::uint64_t h = std::hash<std::string_view>{}(key);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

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

std::optional<UserEntry> UserEntry::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  UserEntry entry;
  const auto unsigned_of = [](const nlohmann::json& v, std::uint64_t& out) {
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
      if (!member.is_object() || member.size() != 2) return std::nullopt;
      auto nanos = member.find("nanos");
      auto secs = member.find("secs");
      if (nanos == member.end() || secs == member.end()) return std::nullopt;
      std::uint64_t nanos_value = 0;
      if (!unsigned_of(*nanos, nanos_value) || !unsigned_of(*secs, entry.cooldown_secs)) return std::nullopt;
      if (nanos_value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;  // stays JSON
      entry.cooldown_nanos = static_cast<std::uint32_t>(nanos_value);
      entry.present |= kCooldown;
    } else {
      return std::nullopt;
    }
  }
  return entry;
}

std::uint64_t trigger_state_epoch() { return state_epoch.load(); }

TriggerState::TriggerState() : members_(std::make_unique<Members>()) {}
TriggerState::~TriggerState() = default;

void TriggerState::index_moved() {
  tags_ = members_->tags.empty() ? nullptr : members_->tags.data();
  tag_mask_ = members_->tags.empty() ? 0 : members_->mask();
  slots_ = members_->slots.chunks();
  slots_head_ = members_->slots.head();
}

void TriggerState::hold_members(const nlohmann::json& object) {
  members_->reserve(object.size());
  for (const auto& [key, member] : object.get_ref<const nlohmann::json::object_t&>())
    members_->insert(key, key_hash(key)).set_value(member);
  index_moved();
}

TriggerState& TriggerState::operator=(const nlohmann::json& value) {
  members_may_change();
  whole_.reset();
  members_->clear();
  index_moved();
  if (value.is_object()) hold_members(value);
  return *this;
}

nlohmann::json* TriggerState::find(std::string_view key) {
  members_may_change();
  hold_by_key();
  auto* slot = members_->find(key, key_hash(key));
  return slot ? &slot->as_json() : nullptr;
}

// Read under the state's lock like every other access; turning an entry into JSON changes no member's value.
const nlohmann::json* TriggerState::find(std::string_view key) const {
  const_cast<TriggerState*>(this)->hold_by_key();
  auto* slot = members_->find(key, key_hash(key));
  return slot ? &slot->as_json() : nullptr;
}

nlohmann::json& TriggerState::operator[](std::string_view key) {
  members_may_change();
  hold_by_key();
  const auto hash = key_hash(key);
  auto* slot = members_->find(key, hash);
  if (!slot) {
    slot = &members_->insert(key, hash);
    slot->set_value(nlohmann::json());
    index_moved();
  }
  return slot->as_json();
}

UserEntry* TriggerState::user_entry(std::string_view key, std::uint64_t hash) {
  hold_by_key();
  auto* slot = members_->find(key, hash);
  if (!slot) {
    slot = &members_->insert(key, hash);
    slot->set_entry({});
    index_moved();
    return &slot->entry();
  }
  if (slot->is_entry()) return &slot->entry();
  const nlohmann::json& value = slot->as_json();
  if (!value.is_object()) {
    slot->set_entry({});
    return &slot->entry();
  }
  auto entry = UserEntry::from_json(value);
  if (!entry) return nullptr;
  slot->set_entry(*entry);
  return &slot->entry();
}

UserEntry* TriggerState::user_entry(std::string_view key) { return user_entry(key, key_hash(key)); }

void TriggerState::prefetch_index(std::uint64_t hash) const {
  if (tags_) __builtin_prefetch(&tags_[hash & tag_mask_]);
}

void TriggerState::prefetch_member(std::uint64_t hash) const {
  if (!tags_) return;
  // The first slot whose tag matches, nearly always the one looked up next.
  for (std::size_t i = hash & tag_mask_;; i = (i + 1) & tag_mask_) {
    const std::uint64_t tag = tags_[i];
    if (tag == 0) return;
    if (!Members::tag_matches(tag, hash)) continue;
    const std::size_t n = static_cast<std::size_t>(tag & 0xffffffffULL) - 1;
    const auto* chunks = static_cast<const std::unique_ptr<Members::Slot[]>*>(slots_);
    __builtin_prefetch(Members::Slots::at(chunks, slots_head_, n));  // one line
    return;
  }
}

UserEntry* TriggerState::whole_entry() {
  if (whole_) return &*whole_;
  // A goal's counters and cool-down instant are three members at most; any more cannot be an entry.
  if (members_->slots.size() > 3) return nullptr;
  auto entry = members_->slots.empty() ? UserEntry{} : UserEntry::from_json(to_json());
  if (!entry) return nullptr;
  members_->clear();
  index_moved();
  whole_ = *entry;
  return &*whole_;
}

void TriggerState::hold_by_key() {
  if (!whole_) return;
  const nlohmann::json members = whole_->to_json();
  whole_.reset();
  hold_members(members);
}

std::size_t TriggerState::size() const {
  return whole_ ? static_cast<std::size_t>(std::popcount(whole_->present)) : members_->slots.size();
}

void TriggerState::clear() {
  members_may_change();
  whole_.reset();
  members_->clear();
  index_moved();
}

nlohmann::json TriggerState::to_json() const {
  if (whole_) return whole_->to_json();
  nlohmann::json out = nlohmann::json::object();
  auto& object = out.get_ref<nlohmann::json::object_t&>();
  const auto& slots = members_->slots;
  for (std::size_t n = 0; n < slots.size(); ++n) object.emplace(slots[n].key(), slots[n].to_json());
  return out;
}

bool operator==(const TriggerState& state, const nlohmann::json& value) {
  if (state.whole_) return state.whole_->to_json() == value;
  if (!value.is_object() || value.size() != state.size()) return false;
  for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
    const auto* mine = std::as_const(*state.members_).find(key, TriggerState::key_hash(key));
    if (!mine || mine->to_json() != member) return false;
  }
  return true;
}

LiveFilterKeys read_live_filter_keys(const nlohmann::json& filter) {
  LiveFilterKeys keys;
  if (!filter.is_object()) return keys;
  // One walk over the handful of members rather than a lookup per key.
  for (const auto& [key, value] : filter.get_ref<const nlohmann::json::object_t&>()) {
    const std::string_view k = key;
    if (k == "goal") keys.goal = value.is_boolean() && value.get<bool>();
    else if (k == "gift") keys.gift = &value;
    else if (k == "users") keys.users = &value;
    else if (k == "comment") keys.comment = &value;
    else if (k == "cooldown") keys.cooldown = &value;
    else if (k == "max_activation") keys.max_activation = &value;
    else if (k == "role") keys.role = &value;
    else if (k == "amount") keys.amount = &value;
  }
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
  return std::uint64_t{1} << (std::hash<std::string_view>{}(text) & 63);
}

const LiveFilterKeys* own_live_keys(const Trigger& t) {
  return t.live_keys && t.live_keys->filter == t.filter ? t.live_keys.get() : nullptr;
}

std::shared_ptr<const LiveFilterKeys> live_filter_keys(std::shared_ptr<const nlohmann::json> filter) {
  if (!filter) return nullptr;
  auto keys = std::make_shared<LiveFilterKeys>(read_live_filter_keys(*filter));
  keys->filter = std::move(filter);
  return keys;
}

Trigger trigger_new(nlohmann::json filter) {
  Trigger t;
  t.filter = std::make_shared<const nlohmann::json>(std::move(filter));
  t.live_keys = live_filter_keys(t.filter);
  t.data = std::make_shared<TriggerData>();
  t.active = true;
  t.id = json::Uuid::new_v4();
  return t;
}

json::Result<Trigger> deserialize_trigger(json::Reader& r) {
  Trigger init;
  init.data = std::make_shared<TriggerData>();
  auto t = json::read_struct(r, "Trigger", std::move(init), json::required("filter", &Trigger::filter, read_filter),
                             json::defaulted("target", &Trigger::target), json::required("active", &Trigger::active),
                             json::required("id", &Trigger::id));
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

void write_stored_trigger(json::TextWriter& w, const Trigger& t) {
  w.begin_object().key("active").boolean(t.active);
  w.key("filter").value(filter_of(t));
  w.key("id").uuid(t.id).key("target").begin_array();
  for (const auto& id : t.target) w.uuid(id);
  w.end_array().end_object();
}

nlohmann::json serialize_trigger(const Trigger& t) {
  // None of these members can fail: the filter holds parsed JSON, which has no non-finite number.
  nlohmann::json obj = nlohmann::json::object();
  (void)json::json_put_json_object(obj, "filter", filter_of(t));
  (void)json::json_put_uuid_list(obj, "target", t.target);
  (void)json::json_put_bool(obj, "active", t.active);
  (void)json::json_put_uuid(obj, "id", t.id);
  return obj;
}

}  // namespace vortiq::records::trigger
