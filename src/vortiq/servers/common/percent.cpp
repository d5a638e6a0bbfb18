/*
 * Forwards to the base decoder with the policy fixed to refusing malformed escapes.
 */
#include "vortiq/servers/common/percent.hpp"

#include "vortiq/base/percent.hpp"

namespace vortiq::servers::common {

std::optional<std::string> percent_decode(std::string_view text, bool form) {
  return vortiq::percent_decode(text, form, BadEscape::refuse);
}

}  // namespace vortiq::servers::common
