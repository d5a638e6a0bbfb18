#include "vortiq/platform/select/select_platform.hpp"

#include "vortiq/platform/browser/browser_platform.hpp"
#include "vortiq/platform/gtk/gtk_platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vortiq::platform {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool browser_requested() {
  const char* value = std::getenv("VORTIQ_BROWSER");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::unique_ptr<framework::Platform> browser_mode() {
  auto options = browser::options_from_environment();
  if (!options) {
    std::fprintf(stderr, "browser mode: %s\n", options.error().message.c_str());
    return nullptr;
  }
  auto platform = browser::make_browser_platform(std::move(*options));
  if (!platform) {
    std::fprintf(stderr, "browser mode: %s\n", platform.error().message.c_str());
    return nullptr;
  }
  return std::move(*platform);
}

}  // namespace

std::unique_ptr<framework::Platform> make_default_platform() {
  if (!browser_requested() && (set("DISPLAY") || set("WAYLAND_DISPLAY"))) {
    auto platform = gtk::make_gtk_platform();
    if (platform) return std::move(*platform);
    std::fprintf(stderr, "%s; serving the windows in browser mode instead\n", platform.error().message.c_str());
  }
  return browser_mode();
}

}  // namespace vortiq::platform
