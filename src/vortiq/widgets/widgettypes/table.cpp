/*
 * Answers an action with an empty object, a payload without keys.
 */
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets::widgettypes::table {

std::optional<Json> apply() {
  return Json::object();
}

}  // namespace vortiq::widgets::widgettypes::table
