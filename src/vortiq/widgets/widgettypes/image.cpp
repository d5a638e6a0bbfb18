#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets::widgettypes::image {

std::optional<Json> apply(const Json& event) {
  Json mode = "show_and_hide";
  if (event.is_object()) {
    if (auto it = event.find("executionMode"); it != event.end()) mode = *it;  // any value, null too
  }
  // Built member by member: the library's list form copies each member once more, on every live event
  // that shows an image or a text.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.emplace("executionMode", std::move(mode));
  members.emplace("duration", read_duration_ms(event));
  return out;
}

}  // namespace vortiq::widgets::widgettypes::image
