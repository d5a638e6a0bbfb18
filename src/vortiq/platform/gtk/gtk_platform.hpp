// The window platform: GTK 3 windows holding WebKitGTK 4.1 web views.
//
// Front-end pages load from the custom scheme "vortiq" (origin "vortiq://localhost"); local files of the
// data folder from the scheme "asset" ("asset://localhost/<encoded absolute path>").
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <memory>
#include <string_view>

namespace vortiq::platform::gtk {

inline constexpr std::string_view kPageScheme = "vortiq";
inline constexpr std::string_view kPageOrigin = "vortiq://localhost";
inline constexpr std::string_view kAssetScheme = "asset";

// Call on the main thread, which then runs the GTK loop. An error when no display can be opened.
expected<std::unique_ptr<framework::Platform>, framework::Error> make_gtk_platform();

}  // namespace vortiq::platform::gtk
