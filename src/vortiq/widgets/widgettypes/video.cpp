/*
 * Hands the action's event back unchanged as the payload.
 */
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets::widgettypes::video {

std::optional<Json> apply(Json event) {
  return event;
}

}  // namespace vortiq::widgets::widgettypes::video
