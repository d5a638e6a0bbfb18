// Percent-decoding shared by the local servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vortiq::servers::common {

// Decodes %XX escapes; with `form`, '+' reads as a space (query strings). nullopt when an
// escape is malformed.
std::optional<std::string> percent_decode(std::string_view text, bool form);

}  // namespace vortiq::servers::common
