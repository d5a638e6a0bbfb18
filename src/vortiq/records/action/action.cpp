#include "vortiq/records/action/action.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/records/action/value_object.hpp"

namespace vortiq::records::action {
namespace {

json::Result<std::optional<AssetRef>> read_icon(json::Reader& r) {
  return json::read_optional(r, asset_ref::deserialize_asset_ref);
}

}  // namespace

json::Result<Action> deserialize_action(json::Reader& r) {
  // An icon left off an array's end still leaves the id to come, so a short array fails at position 3.
  return json::read_struct(r, "Action", Action{}, json::required("name", &Action::name),
                           json::required("instruction", &Action::instruction, deserialize_instruction),
                           json::defaulted("icon", &Action::icon, read_icon),
                           json::required("id", &Action::id));
}

void write_action(json::TextWriter& w, const Action& a) {
  w.begin_object().key("name").string(a.name).key("instruction");
  write_instruction(w, a.instruction);
  w.key("icon");
  if (a.icon)
    asset_ref::write_asset_ref(w, *a.icon);
  else
    w.null();
  w.key("id").uuid(a.id).end_object();
}

std::string action_to_json_text(const Action& a) {
  std::string out;
  json::TextWriter w(out);
  write_action(w, a);
  return out;
}

json::Status write_stored_action(json::TextWriter& w, const Action& a) {
  w.begin_object().key("icon");
  if (a.icon)
    asset_ref::write_stored_asset_ref(w, *a.icon);
  else
    w.null();
  w.key("id").uuid(a.id).key("instruction");
  VQ_TRY_VOID(write_stored_instruction(w, a.instruction));
  w.key("name").string(a.name).end_object();
  return {};
}

json::Result<nlohmann::json> serialize_action(const Action& a) {
  nlohmann::json o;
  json::json_put_string(o, "name", a.name);
  asset_ref::json_put_optional_asset_ref(o, "icon", a.icon);
  json::json_put_uuid(o, "id", a.id);
  auto s = json_put_instruction(o, "instruction", a.instruction);
  return detail::finish(std::move(o), std::move(s));
}

}  // namespace vortiq::records::action
