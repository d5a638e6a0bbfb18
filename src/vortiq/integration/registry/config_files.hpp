// The two configuration files of an integration's data folder and their events:
//   user_config.json    the user configuration, keys in ascending byte order at every depth
//   deploy_config.json  the DeployConfig: "checked_version", "managed_paths", "deployed", in that order
// Both are written pretty (two-space indent, no line break after the final brace) and atomically. The
// data folder is not created here: a missing folder fails the write with the system's error. A file that
// is there but does not read is moved aside to "<name>.bak" (with a line on standard error) first.
#pragma once

#include <string>

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/registry/integration.hpp"

namespace vortiq::integration::registry {

// The texts as written (pretty); the deploy record fails on a managed path that is not UTF-8.
std::string user_config_file_text(const nlohmann::json& config);
expected<std::string, std::string> deploy_config_file_text(const DeployConfig& config);

expected<void, std::string> write_user_config_file(const Integration& integration);
expected<void, std::string> write_deploy_config_file(const Integration& integration);

// "integration::<namespace>::deploy-config" with the DeployConfig (keys in field order) and
// "integration::<namespace>::user-config" with the user configuration, to every window.
void emit_deploy_config(const Integration& integration);
void emit_user_config(const Integration& integration);

}  // namespace vortiq::integration::registry
