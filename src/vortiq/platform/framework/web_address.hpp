// The one test, shared by every platform, of whether a window's page is on the web rather than one of the
// program's own front-end pages.
#pragma once

#include <string_view>

namespace vortiq::platform::framework {

inline bool is_web_address(std::string_view address) {
  return address.starts_with("https://") || address.starts_with("http://");
}

}  // namespace vortiq::platform::framework
