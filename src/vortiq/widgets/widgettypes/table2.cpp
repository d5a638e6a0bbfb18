/*
 * Gives no payload, so a widget action tells the pages nothing.
 */
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets::widgettypes::table2 {

std::optional<Json> apply() {
  return std::nullopt;
}

}  // namespace vortiq::widgets::widgettypes::table2
