#include "vortiq/records/trigger/trigger.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"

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

Trigger trigger_new(nlohmann::json filter) {
  Trigger t;
  t.filter = std::make_shared<const nlohmann::json>(std::move(filter));
  t.data = std::make_shared<TriggerData>();
  t.active = true;
  t.id = json::Uuid::new_v4();
  return t;
}

json::Result<Trigger> deserialize_trigger(json::Reader& r) {
  Trigger init;
  init.data = std::make_shared<TriggerData>();
  return json::read_struct(r, "Trigger", std::move(init),
                           json::required("filter", &Trigger::filter, read_filter),
                           json::defaulted("target", &Trigger::target),
                           json::required("active", &Trigger::active), json::required("id", &Trigger::id));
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
