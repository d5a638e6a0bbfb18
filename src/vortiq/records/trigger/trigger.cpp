#include "vortiq/records/trigger/trigger.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <functional>

namespace vortiq::records::trigger {
namespace {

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

// Keys are user ids from the live site (digits, often too long to be held inside the string) or a goal's
// counter names; the map keeps them in its own slots, found by one probe of a group of slots in nearly
// every lookup, where a node-based map reads a bucket, a node before the one wanted and the node itself.
struct TriggerState::Members {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };
  // Either a user's entry or any JSON value; an entry is turned into JSON when asked for as JSON.
  struct Slot {
    bool is_entry = false;
    UserEntry entry;
    nlohmann::json value;

    static Slot of_entry(const UserEntry& entry = {}) {
      Slot slot;
      slot.is_entry = true;
      slot.entry = entry;
      return slot;
    }
    static Slot of_value(const nlohmann::json& value) {
      Slot slot;
      slot.value = value;
      return slot;
    }

    nlohmann::json& as_json() {
      if (is_entry) {
        value = entry.to_json();
        is_entry = false;
      }
      return value;
    }
    nlohmann::json to_json() const { return is_entry ? entry.to_json() : value; }
  };
  boost::unordered_flat_map<std::string, Slot, Hash, Equal> map;
};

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
      if (!unsigned_of(*nanos, entry.cooldown_nanos) || !unsigned_of(*secs, entry.cooldown_secs)) return std::nullopt;
      entry.present |= kCooldown;
    } else {
      return std::nullopt;
    }
  }
  return entry;
}

TriggerState::TriggerState() : members_(std::make_unique<Members>()) {}
TriggerState::~TriggerState() = default;

TriggerState& TriggerState::operator=(const nlohmann::json& value) {
  members_->map.clear();
  if (!value.is_object()) return *this;
  members_->map.reserve(value.size());
  for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
    members_->map.emplace(key, Members::Slot::of_value(member));
  }
  return *this;
}

nlohmann::json* TriggerState::find(std::string_view key) {
  auto it = members_->map.find(key);
  return it == members_->map.end() ? nullptr : &it->second.as_json();
}

// Read under the state's lock like every other access; turning an entry into JSON changes no member's value.
const nlohmann::json* TriggerState::find(std::string_view key) const {
  auto it = members_->map.find(key);
  return it == members_->map.end() ? nullptr : &it->second.as_json();
}

nlohmann::json& TriggerState::operator[](std::string_view key) {
  auto it = members_->map.find(key);
  if (it == members_->map.end()) it = members_->map.emplace(std::string(key), Members::Slot()).first;
  return it->second.as_json();
}

UserEntry* TriggerState::user_entry(std::string_view key) {
  auto it = members_->map.find(key);
  if (it == members_->map.end()) {
    it = members_->map.emplace(std::string(key), Members::Slot::of_entry()).first;
    return &it->second.entry;
  }
  auto& slot = it->second;
  if (slot.is_entry) return &slot.entry;
  if (!slot.value.is_object()) {
    slot = Members::Slot::of_entry();
    return &slot.entry;
  }
  auto entry = UserEntry::from_json(slot.value);
  if (!entry) return nullptr;
  slot = Members::Slot::of_entry(*entry);
  return &slot.entry;
}

std::size_t TriggerState::size() const { return members_->map.size(); }

void TriggerState::clear() { members_->map.clear(); }

nlohmann::json TriggerState::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  auto& object = out.get_ref<nlohmann::json::object_t&>();
  for (const auto& [key, slot] : members_->map) object.emplace(key, slot.to_json());
  return out;
}

bool operator==(const TriggerState& state, const nlohmann::json& value) {
  if (!value.is_object() || value.size() != state.size()) return false;
  for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
    auto mine = state.members_->map.find(std::string_view(key));
    if (mine == state.members_->map.end()) return false;
    if (mine->second.is_entry ? mine->second.entry.to_json() != member : mine->second.value != member) return false;
  }
  return true;
}

LiveFilterKeys read_live_filter_keys(const nlohmann::json& filter) {
  LiveFilterKeys keys;
  if (!filter.is_object()) return keys;
  // One walk over the handful of members rather than a lookup per key.
  for (const auto& [key, value] : filter.get_ref<const nlohmann::json::object_t&>()) {
    const std::string_view k = key;
    if (k == "goal") keys.goal = &value;
    else if (k == "gift") keys.gift = &value;
    else if (k == "users") keys.users = &value;
    else if (k == "comment") keys.comment = &value;
    else if (k == "cooldown") keys.cooldown = &value;
    else if (k == "max_activation") keys.max_activation = &value;
    else if (k == "role") keys.role = &value;
    else if (k == "amount") keys.amount = &value;
  }
  return keys;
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
