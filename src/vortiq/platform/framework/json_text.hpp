// JSON text as the event channel writes and reads it.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <string>

namespace vortiq::platform::framework::detail {

// Compact text; refuses non-finite numbers (they have no JSON form) and strings that are not UTF-8.
expected<std::string, Error> write_compact(const nlohmann::json& value);
// Appends the same text to `out`; false where write_compact refuses, and what was appended is then to be
// thrown away.
bool append_compact(std::string& out, const nlohmann::json& value);

}  // namespace vortiq::platform::framework::detail
