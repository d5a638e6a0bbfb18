/*
 * Turns a target into a URI and has GIO start the desktop's handler for it. A target that begins
 * with a scheme goes through unchanged if the scheme is on a short list, and is refused otherwise;
 * other text is taken as a path. Launching goes through the same conversion, so both functions
 * accept the same targets.
 */
#include "vortiq/platform/desktop/default_handler.hpp"

#include "vortiq/platform/desktop/gobject.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace vortiq::platform::desktop {
namespace {

using framework::Error;

// The scheme of `target` in lower case when it starts with one ("https:"), else empty.
std::string scheme_of(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = target.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  const bool well_formed = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  // "/home/a:b" stays a path, since "/" cannot be part of a scheme, but a relative name such as
  // "notes:2" reads as the scheme "notes" and is refused.
  if (!well_formed) return {};
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

}  // namespace

expected<std::string, Error> default_handler_uri(std::string_view target) {
  if (target.empty()) return unexpected(Error{"nothing to open"});
  // The GLib calls take C strings, which would end at the NUL and open something other than what
  // was checked.
  if (target.find('\0') != std::string_view::npos) return unexpected(Error{"a path or address holds a NUL"});
  const std::string scheme = scheme_of(target);
  if (!scheme.empty()) {
    // Handlers of other schemes can be anything a desktop registers; a page has no business starting them.
    static constexpr std::array<std::string_view, 5> kOpenable{"http", "https", "mailto", "tel", "file"};
    if (std::find(kOpenable.begin(), kOpenable.end(), scheme) == kOpenable.end()) {
      return unexpected(Error{"cannot open addresses of the scheme " + scheme});
    }
    return std::string(target);
  }
  std::error_code error;
  // Needed because g_filename_to_uri accepts only absolute paths. Whether the file exists is not
  // checked here.
  const auto absolute = std::filesystem::absolute(std::filesystem::path(target), error);
  if (error) return unexpected(Error{"cannot resolve " + std::string(target) + ": " + error.message()});
  GErrorSlot failure;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, failure.out());
  if (uri == nullptr) return unexpected(Error{"cannot open " + absolute.string() + ": " + failure.message()});
  return take_gstring(uri);
}

framework::Status open_with_default_handler(std::string_view target) {
  VQ_TRY(uri, default_handler_uri(target));
  GErrorSlot failure;
  if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, failure.out())) {
    return unexpected(Error{"cannot open " + *uri + ": " + failure.message()});
  }
  return {};
}

}  // namespace vortiq::platform::desktop
