// A trigger: the filter of the events it reacts to, the actions it starts, whether it is active, and
// its runtime state, which no JSON form carries.
//   text:  {"filter":{...},"target":[ids],"active":true,"id":"..."}
//   value: the same members, sorted ("active", "filter", "id", "target")
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/rt/async_rwlock.hpp"

namespace vortiq::records::trigger {

// A user's entry in a per-user trigger's state, held as plain counters rather than a JSON object: a live
// event reads a hundred of them, each among thousands, and one cache line then brings the whole entry. It
// stands for the JSON object of the members present, keys in order: "activations" and "amount" (unsigned
// numbers) and "cooldown_instant" ({"nanos": n, "secs": s}, unsigned numbers).
struct UserEntry {
  static constexpr std::uint8_t kActivations = 1, kAmount = 2, kCooldown = 4;
  std::uint8_t present = 0;          // which members the object has
  std::uint32_t cooldown_nanos = 0;  // beside the flags: an entry is 32 bytes
  std::uint64_t activations = 0;
  std::uint64_t amount = 0;
  std::uint64_t cooldown_secs = 0;

  nlohmann::json to_json() const;
  // The entry `value` is, when it has exactly this form (members, their types); else nothing.
  static std::optional<UserEntry> from_json(const nlohmann::json& value);
};

class EventUser;

// The trigger's runtime state (`TriggerState`): the members of a JSON object the matcher fills, the
// counters of a goal trigger or one entry per user id of any other; empty when a trigger is read or made.
// A live meets tens of thousands of viewers and a per-user trigger is offered the events of all of them,
// so a user's entry is kept only where a filter key wrote something into it (the matcher adds it then),
// and kept small: its counters, and the user as a number of the process-wide UserIds, by which it is
// looked up. An entry holding nothing reads as no entry. Members of any other form (members put in place
// from JSON, a goal's counters once they take another form) are held as JSON. The JSON object (members in
// key order) is made when it is asked for. Readers at once may call to_json, size and ==; find, even
// const, may turn an entry into JSON in place and wants the holder's lock to itself.
class TriggerState {
 public:
  TriggerState();
  ~TriggerState();
  TriggerState(const TriggerState&) = delete;
  TriggerState& operator=(const TriggerState&) = delete;

  // The members of `value` replace the state's; a value that is no object leaves the state empty.
  TriggerState& operator=(const nlohmann::json& value);

  // A member found or added stays where it is until the next member is added or removed (or the state is
  // replaced). A member held as a user's entry is turned into its JSON object here.
  nlohmann::json* find(std::string_view key);
  const nlohmann::json* find(std::string_view key) const;
  // The member, added as null when absent.
  nlohmann::json& operator[](std::string_view key);
  // The member as a user's entry: an empty one added where it is absent or no object, the object itself
  // where it has the entry's form; nothing where it is an object of other members, which stays JSON (to
  // be read through find).
  UserEntry* user_entry(std::string_view key);

  // Where a live event counts for one viewer, found in one call under the state's write lock: the
  // viewer's entry where one is kept (a member of the entry's form, or no object, is made one); else the
  // JSON object of their member where it holds other members too; else a fresh entry, kept with the
  // viewer's number once the place is let go holding something: an entry holding nothing reads as none.
  class ViewerPlace {
   public:
    ViewerPlace(const ViewerPlace&) = delete;
    ViewerPlace& operator=(const ViewerPlace&) = delete;
    ~ViewerPlace();
    // The entry to count in; null where the viewer's member is read as JSON.
    UserEntry* entry() { return kept_ ? kept_ : other_ ? nullptr : &fresh_; }
    nlohmann::json* member() { return other_; }

   private:
    friend class TriggerState;
    ViewerPlace(TriggerState& state, EventUser& user, UserEntry* kept, nlohmann::json* other)
        : state_(state), user_(user), kept_(kept), other_(other) {}
    TriggerState& state_;
    EventUser& user_;
    UserEntry* kept_;
    nlohmann::json* other_;
    UserEntry fresh_;
  };
  ViewerPlace viewer_place(std::string_view id, EventUser& user);
  // The lookup of a user's entry in two steps ahead of it, so that the lookups in many states are waited
  // for together rather than one after another: first where the index is probed, then (once that has
  // arrived) the entry it points to.
  void prefetch_index(std::uint32_t user) const;
  void prefetch_member(std::uint32_t user) const;
  // The whole state as one entry, as a goal counts in it: held so, inside this object, while its members
  // have the entry's form (an empty state has), so that a live event reads a goal's counters with its
  // lock rather than through its members; nothing where they have not (the state then stays JSON). A
  // member looked up, added or turned into an entry afterwards goes back to being held by key.
  UserEntry* whole_entry();
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void clear();

  nlohmann::json to_json() const;
  operator nlohmann::json() const { return to_json(); }  // NOLINT: reads as the JSON object it stands for
  friend bool operator==(const TriggerState& state, const nlohmann::json& value) {
    return state.to_json() == value;
  }

 private:
  struct Entries;  // an open-addressing table by user number, kept out of this widely included header
  UserEntry* entry_of(std::uint32_t user);
  UserEntry& add_entry(std::uint32_t user, const UserEntry& entry);    // the user must have none
  UserEntry& insert_held(std::uint32_t user, const UserEntry& entry);  // the entry's hold already taken
  void release_entries();
  void index_moved();
  void hold_by_key();                               // the whole entry's members put back by key
  void hold_members(const nlohmann::json& object);  // its members added to the (empty) state
  std::optional<UserEntry> whole_;                  // the state, while held whole (nothing else is held then)
  std::unique_ptr<Entries> entries_;
  nlohmann::json other_ = nlohmann::json::object();  // members held as JSON
  // Where the index and the entries are now, read here rather than through entries_ so that the first
  // prefetch of a lookup waits for nothing.
  const std::uint32_t* index_ = nullptr;
  std::size_t index_mask_ = 0;
  const void* chunks_ = nullptr;
};

// Lines of its own: a live event takes the locks of a hundred triggers' data, each a miss, and a goal's
// counters come with the lock. The matcher holds the lock while it decides an event on the state.
struct alignas(64) TriggerData {
  rt::AsyncRwLock lock;
  TriggerState state;

  // The state as JSON, and its emptying, each under the lock: they block, for blocking threads.
  nlohmann::json state_json();
  void clear_state();
};

// The filter members a live event is tested on, found in one walk over the filter; absent ones stay null.
// What a live event reads of a hundred filters, so one line holds all of it, "goal" read already.
struct alignas(64) LiveFilterKeys {
  const nlohmann::json* gift = nullptr;
  const nlohmann::json* users = nullptr;
  const nlohmann::json* comment = nullptr;
  const nlohmann::json* cooldown = nullptr;
  const nlohmann::json* max_activation = nullptr;
  const nlohmann::json* role = nullptr;
  const nlohmann::json* amount = nullptr;
  bool goal = false;        // "goal" is true: the trigger counts in its whole state, not per user
  bool gift_is_id = false;  // "gift" is an unsigned integer, gift_id
  std::uint64_t gift_id = 0;
  // A bit for each text of "users" (users_bit): an event whose user's bit is clear is not among them, and
  // the list need not be read.
  std::uint64_t users_bits = 0;
  std::shared_ptr<const nlohmann::json> filter;  // what the members point into; empty when read on the spot
};

// The bit of LiveFilterKeys::users_bits that `text` sets.
std::uint64_t users_bit(std::string_view text);

// The members of `filter`, pointing into it (and not holding it).
LiveFilterKeys read_live_filter_keys(const nlohmann::json& filter);
// The same, holding the filter; nothing for no filter.
std::shared_ptr<const LiveFilterKeys> live_filter_keys(std::shared_ptr<const nlohmann::json> filter);

// A copy shares `filter` (never changed after the trigger is built) and `data` with the original, so
// the matcher's counting through a copy lands in the stored trigger.
struct Trigger {
  std::shared_ptr<const nlohmann::json> filter;  // an object: key to any JSON value
  std::vector<json::Uuid> target;                // action ids, in order, repeats kept
  std::shared_ptr<TriggerData> data;
  bool active = false;
  json::Uuid id;
  // The filter's live keys, found once where the trigger is built (trigger_new, deserialize_trigger): a
  // live event tests some hundred filters. Used only while they are the keys of `filter` itself; a
  // trigger given a filter some other way is read from the filter on each event.
  std::shared_ptr<const LiveFilterKeys> live_keys = nullptr;
};

// The trigger's own live keys (live_keys) while they are those of its filter; else null, and the filter
// is to be read on the spot.
const LiveFilterKeys* own_live_keys(const Trigger& t);

// `filter` with no targets, active, a fresh version-4 id and an empty state.
Trigger trigger_new(nlohmann::json filter);

// "filter", "active" and "id" required, "target" absent reads as empty; or [filter, target, active, id].
// The trigger read has an empty state.
json::Result<Trigger> deserialize_trigger(json::Reader& r);

// Appends the compact text form (keys in field order).
void trigger_to_json_text(const Trigger& t, std::string& out);
std::string trigger_to_json_text(const Trigger& t);
nlohmann::json serialize_trigger(const Trigger& t);
// The stored form, as serialize_trigger's value prints (keys sorted).
void write_stored_trigger(json::TextWriter& w, const Trigger& t);

}  // namespace vortiq::records::trigger
