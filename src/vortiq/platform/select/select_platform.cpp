/*
 * Picks window mode when a display is named in the environment and browser mode is not asked for,
 * and turns to browser mode when the window layer cannot be loaded or makes no platform. Each
 * failure is told on standard error where it is met, so the caller gets a platform or null and no
 * reason.
 */
#include "vortiq/platform/select/select_platform.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/platform/browser/browser_platform.hpp"
#include "vortiq/platform/gtk/gtk_platform.hpp"
#include "vortiq/platform/loadable/loadable.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vortiq::platform {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Unset, empty and "0" leave the choice to the display; any other value, "false" included, asks
// for browser mode.
bool browser_requested() {
  const char* value = std::getenv("VORTIQ_BROWSER");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::unique_ptr<framework::Platform> browser_mode() {
  auto options = browser::options_from_environment();
  if (!options) {
    diag::errf("browser mode: %s", options.error().message.c_str());
    return nullptr;
  }
  auto platform = browser::make_browser_platform(std::move(*options));
  if (!platform) {
    diag::errf("browser mode: %s", platform.error().message.c_str());
    return nullptr;
  }
  return std::move(*platform);
}

// The window layer is opened only here, so that browser mode never loads WebKitGTK and GTK.
gtk::MadePlatform window_mode() {
  auto entry = loadable::entry_point_as<gtk::WindowLayerEntry>(gtk::kWindowLayerFile, gtk::kWindowLayerEntry);
  if (!entry) return unexpected(framework::Error{entry.error().message});
  // Starts out as an error, so an entry point that returns without filling it in counts as a
  // failure and leads to browser mode.
  gtk::MadePlatform made = unexpected(framework::Error{"the window layer made no platform"});
  (*entry)(&made);
  return made;
}

}  // namespace

std::unique_ptr<framework::Platform> make_default_platform() {
  if (!browser_requested() && (set("DISPLAY") || set("WAYLAND_DISPLAY"))) {
    auto platform = window_mode();
    if (platform) return std::move(*platform);
    diag::errf("%s; serving the windows in browser mode instead", platform.error().message.c_str());
  }
  return browser_mode();
}

}  // namespace vortiq::platform
