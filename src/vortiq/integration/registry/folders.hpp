// Where installed integrations live under the data folder:
//   integrations/installed/<namespace>/   the package (manifest.json, scripts/, resources/, profiles/,
//   front/) integrations/data/<namespace>/        user_config.json and deploy_config.json, kept across
//   updates integrations/<namespace>/             the copy of the installed folder taken before an update
// Every path is derived from a manifest's namespace, which must be one safe folder name (see below), so no
// removal or copy made through these paths can reach outside its folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vortiq/base/expected.hpp"

#include "vortiq/records/integration/integration.hpp"

namespace vortiq::integration::registry {

class Integration;

// One folder name: [A-Za-z0-9._-]+, neither "." nor "..", and not "installed" or "data" (which would make
// the update backup of that namespace one of the two shared folders).
bool is_safe_namespace(std::string_view ns);

// <data folder>/integrations, from APP_HANDLE (fatal before the set-up has stored it).
std::filesystem::path integrations_dir();
// <integrations>/installed
std::filesystem::path installed_integrations_dir();
// <integrations>/installed/<namespace>
std::filesystem::path installed_integration_dir(const records::integration::Manifest& manifest);
// <integrations>/data/<namespace>; not created here.
std::filesystem::path integration_data_dir(const Integration& integration);
// <integrations>/<namespace>: the update backup.
std::filesystem::path integration_backup_dir(const records::integration::Manifest& manifest);

// Creates data/<namespace> with its missing parents (the deploy does, before it writes the two files).
expected<void, std::string> create_integration_data_dir(const Integration& integration);

// Removes installed/<namespace> with everything in it, then, when asked, data/<namespace> with both
// configuration files. Stops at the first failure with the system's text (what was removed stays removed).
// A namespace that is not a safe folder name is refused and nothing is touched.
expected<void, std::string> remove_integration_folders(const Integration& integration, bool delete_data);

}  // namespace vortiq::integration::registry
