#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets::widgettypes::image {

std::optional<Json> apply(const Json& event) {
  Json mode = "show_and_hide";
  if (event.is_object()) {
    if (auto it = event.find("executionMode"); it != event.end()) mode = *it;  // any value, null too
  }
  return Json{{"executionMode", std::move(mode)}, {"duration", read_duration_ms(event)}};
}

}  // namespace vortiq::widgets::widgettypes::image
