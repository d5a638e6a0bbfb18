// Installing an integration package from a zip archive whose root is the package folder (manifest.json,
// scripts/, resources/, profiles/, front/, an optional user_config.json with the default user
// configuration). The archive is unpacked with the hostile-entry checks of platform/zip into a fresh
// folder beside installed/ and moved into installed/<namespace> in one rename; the user's data folder is
// never emptied: a user configuration already there is kept, and a reinstall carries the deploy record's
// paths over. No script runs here; a first installation that adopts the package's default configuration
// asks for a deploy ("integration::deploy::req") once the new record is registered.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/registry/registry.hpp"
#include "vortiq/rt/task.hpp"

namespace vortiq::integration::install {

using registry::Integration;
using registry::IntegrationRegistry;

inline constexpr std::string_view kPathNotExists = "path not exists";

struct ZipInstallOptions {
  // The namespace the caller asked for (a store download): a package declaring another is refused
  // before anything is written.
  std::optional<std::string> expected_namespace;
};

struct ZipInstalled {
  Integration integration;            // the new record, registered
  bool created_user_config = false;   // data/<namespace>/user_config.json came from the package now
  bool data_folder_existed = false;   // data/<namespace> was there before this installation
};

// The installation on the calling thread (it blocks on files and the registry's lock).
expected<ZipInstalled, std::string> install_integration_zip(const std::filesystem::path& zip,
                                                            IntegrationRegistry& registry,
                                                            const ZipInstallOptions& options = {});

// The same in a blocking section.
rt::Task<expected<ZipInstalled, std::string>> install_zip_blocking(std::filesystem::path zip,
                                                                   std::shared_ptr<IntegrationRegistry> registry,
                                                                   ZipInstallOptions options = {});

// The front end's import: a file dialog ("Integration Zip", *.zip), then the installation of the chosen
// file. A cancelled dialog does nothing; a failure is an error notification. True when installed.
bool import_integration_zip(IntegrationRegistry& registry);
// Task of "integrations::import-integration::req": the import in a blocking section, then the installed
// list when it succeeded.
rt::Task<void> on_import_integration_req(std::shared_ptr<IntegrationRegistry> registry);

// `count` random letters and digits from the system's random source (unique folder and file names).
std::string random_alphanumerics(std::size_t count);

}  // namespace vortiq::integration::install
