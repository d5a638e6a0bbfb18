// The web front end compiled into the program: every file one Brotli stream, looked up by exact path,
// decompressed on each request into a buffer of the caller's. Pages also carry the script hashes their
// security policy adds.
#pragma once

#include "vortiq/platform/framework/context.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::context {

// The decompressed bytes at `path` ("index.html", "assets/main-XXXX.js"); nullopt when the table has no
// such file or its stream does not decompress.
std::optional<std::string> embedded_file_get(std::string_view path);

// Every script file's hash followed by those of the page's own inline script elements (none for a path
// that is not a page): "'sha256-<Base64>'".
std::vector<std::string> embedded_page_hashes(std::string_view path);

struct EmbeddedSummary {
  std::size_t files = 0;
  std::size_t compressed_bytes = 0;
  std::size_t plain_bytes = 0;
  std::vector<std::string> paths;
};
EmbeddedSummary embedded_summary();

// The table as the desktop layer reads it.
platform::framework::FrontendFiles embedded_frontend_files();

// A whole Brotli stream, decompressed; nullopt when it is corrupt or truncated.
std::optional<std::string> brotli_decompress(std::string_view stream);

}  // namespace vortiq::context
