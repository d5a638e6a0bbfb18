// Answering a page's request for a front-end file or a local file of the asset scope, the same way on
// every transport.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/platform/framework/context.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::bridge {

struct PageResponse {
  int status = 200;  // 200, or 404 when not even "index.html" exists
  std::string path;  // the front-end path served after the fallbacks
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // pages (".html") only
};

// `request_path` is the URL path without query ("/", "/assets/app.js", "/secondary"). The path loses one
// trailing "/", is percent-decoded and loses one leading "/"; empty means "index.html". When absent, the
// path + ".html", the path + "/index.html" and then "index.html" are tried. Pages carry `policy` with
// their script hashes added to "script-src".
PageResponse serve_frontend(const framework::FrontendFiles& files, std::string_view policy,
                            std::string_view request_path);

// `policy` with `sources` added to `directive`. A missing directive starts from the "default-src"
// sources, which it stood under; without "default-src" nothing restricts it and the policy stays as is.
std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               const std::vector<std::string>& sources);

// Content type by file name extension ("application/octet-stream" for unknown ones).
std::string_view content_type_for(std::string_view path);

// Decodes %XX escapes; an escape that is not two hex digits stays as written.
std::string percent_decode(std::string_view text);

struct ScopedFile {
  std::filesystem::path path;  // resolved, inside the scope
  std::string content_type;
  std::uintmax_t size = 0;
};
struct ScopeRefusal {
  int status = 403;  // 403 outside the scope (or not a plain absolute path), 404 missing inside it
  std::string reason;
};

// The file an asset request names: `encoded_path` is the percent-encoded absolute path (one leading "/"
// of the URL path dropped first). The path is made canonical (links followed, "." and ".." resolved)
// before the scope is checked; a file under one of the `withheld` folders of the scope (names of its
// direct sub-folders) is refused like one outside it.
expected<ScopedFile, ScopeRefusal> resolve_scoped_file(const std::filesystem::path& scope,
                                                       std::string_view encoded_path,
                                                       const std::vector<std::string>& withheld = {});

}  // namespace vortiq::platform::bridge
