/*
 * Gives the desktop layer two small fixed pages through the same kind of look-up function as the
 * embedded table, with no table or decompression behind it.
 */
#include "vortiq/context/context.hpp"

namespace vortiq::context {

namespace {

// Neither page has a script element. Their inline style blocks depend on 'unsafe-inline' in the
// style-src directive of the context's policy.
constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Vortiq</title>
    <style>body { background: #121212; color: #e0e0e0; font-family: sans-serif; margin: 2rem; }</style>
  </head>
  <body>
    <h1>Vortiq</h1>
    <p>O programa está em execução.</p>
  </body>
</html>
)";

constexpr std::string_view kSecondary = R"(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>vortiq</title>
    <style>body { background: #121212; color: #e0e0e0; font-family: sans-serif; margin: 1rem; }</style>
  </head>
  <body>
    <p>O programa está em execução.</p>
  </body>
</html>
)";

}  // namespace

platform::framework::FrontendFiles placeholder_frontend_files() {
  return [](std::string_view path) -> std::optional<platform::framework::FrontendFile> {
    // Paths are compared exactly, so "/index.html" finds nothing. Both names must stay equal to
    // the pages given to the windows in build_framework_context().
    if (path == "index.html") return platform::framework::FrontendFile{"text/html", kIndex, {}};
    if (path == "secondary.html") return platform::framework::FrontendFile{"text/html", kSecondary, {}};
    return std::nullopt;
  };
}

}  // namespace vortiq::context
