// The address given to the script function download: checked, lightly normalised the way browsers read
// addresses (a scheme is required, "\" is a "/" in http and https paths, spaces and other unsafe bytes of
// the path and query are percent-encoded), and the file name it gives: its last path segment as written.
#pragma once

#include "vortiq/base/expected.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vortiq::integration::luascript {

struct DownloadUrl {
  std::string url;         // what is requested
  bool fetchable = false;  // http or https
  // The last path segment ("" when the path ends with "/"); none for an address without a path.
  std::optional<std::string> last_segment;
};

// The parser's reason on failure: "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv6 address", "invalid domain character".
expected<DownloadUrl, std::string> parse_download_url(std::string_view text);

}  // namespace vortiq::integration::luascript
