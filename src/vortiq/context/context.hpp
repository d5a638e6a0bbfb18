// The program's fixed description for the desktop layer: identity, the two configured windows, the page
// security policy, the permitted framework commands per window and the embedded front-end files.
#pragma once

#include "vortiq/platform/framework/context.hpp"

#include <string_view>

namespace vortiq::context {

platform::framework::Context build_framework_context();

// The permission table alone (part of the context).
platform::framework::PermissionTable build_permission_table();

}  // namespace vortiq::context
