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

using MadePlatform = expected<std::unique_ptr<framework::Platform>, framework::Error>;

// Call on the main thread, which then runs the GTK loop. An error when no display can be opened.
MadePlatform make_gtk_platform();

// The layer as the program opens it: the shared object beside the executable and its entry point, which
// stores make_gtk_platform()'s result in *made.
inline constexpr std::string_view kWindowLayerFile = "vortiq-window.so";
inline constexpr std::string_view kWindowLayerEntry = "vortiq_make_window_platform";
using WindowLayerEntry = void(MadePlatform* made);

}  // namespace vortiq::platform::gtk
