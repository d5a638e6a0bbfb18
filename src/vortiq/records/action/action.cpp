/*
 * Reads and writes an action through the one field table in `ActionForm`, so a member added there
 * reaches all the forms.
 */
#include "vortiq/records/action/action.hpp"

namespace vortiq::records::action {

json::Result<Action> deserialize_action(json::Reader& r) {
  return json::Described<ActionForm>::read(r);
}

void write_action(json::TextWriter& w, const Action& a) {
  json::Described<ActionForm>::text(w, a);
}

std::string action_to_json_text(const Action& a) {
  std::string out;
  json::TextWriter w(out);
  write_action(w, a);
  return out;
}

// Unlike the compact text, this form can fail, so its status must be checked.
json::Status write_stored_action(json::TextWriter& w, const Action& a) {
  return json::Described<ActionForm>::stored(w, a);
}

json::Result<nlohmann::json> serialize_action(const Action& a) {
  return json::Described<ActionForm>::value(a);
}

}  // namespace vortiq::records::action
