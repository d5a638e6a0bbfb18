// A trigger: the filter of the events it reacts to, the actions it starts, whether it is active, and
// its runtime state, which no JSON form carries.
//   text:  {"filter":{...},"target":[ids],"active":true,"id":"..."}
//   value: the same members, sorted ("active", "filter", "id", "target")
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/rt/async_rwlock.hpp"

namespace vortiq::records::trigger {

// The trigger's runtime state (`TriggerState`): a JSON object the matcher fills; empty when a trigger
// is read or made.
struct TriggerData {
  rt::AsyncRwLock lock;
  nlohmann::json state = nlohmann::json::object();
};

// A copy shares `filter` (never changed after the trigger is built) and `data` with the original, so
// the matcher's counting through a copy lands in the stored trigger.
struct Trigger {
  std::shared_ptr<const nlohmann::json> filter;  // an object: key to any JSON value
  std::vector<json::Uuid> target;                // action ids, in order, repeats kept
  std::shared_ptr<TriggerData> data;
  bool active = false;
  json::Uuid id;
};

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
