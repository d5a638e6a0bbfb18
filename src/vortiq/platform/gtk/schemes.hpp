// The two URI schemes of the program's own web views: the front-end files and the asset scope.
#pragma once

#include "vortiq/platform/desktop/run_loop.hpp"
#include "vortiq/platform/framework/context.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vortiq::platform::gtk {

struct SchemeSource {
  framework::FrontendFiles files;
  std::string policy;
  std::filesystem::path asset_scope;
  std::vector<std::string> asset_withheld;  // folders of the scope never served
};

// Registers both schemes on `context`. Requests are answered off the GUI thread (decompressing and
// reading files take time) and finished back on it through `loop`.
void register_schemes(WebKitWebContext* context, desktop::RunLoop& loop, SchemeSource source);

}  // namespace vortiq::platform::gtk
