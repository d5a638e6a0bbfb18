// Opening a folder, file or address with the desktop's default handler (GIO), never through a shell.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <string>
#include <string_view>

namespace vortiq::platform::desktop {

// The URI `target` stands for: web, mail and phone addresses and file URIs as they are, a path (made absolute
// against the working folder) as a file URI. Other schemes are refused.
expected<std::string, framework::Error> default_handler_uri(std::string_view target);

// Starts the default handler for `target` (see default_handler_uri).
framework::Status open_with_default_handler(std::string_view target);

}  // namespace vortiq::platform::desktop
