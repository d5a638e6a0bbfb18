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
// Followed by the reader's text.
inline constexpr std::string_view kDefaultConfigTooDeep =
    "A configuração padrão do pacote (user_config.json) tem níveis demais para ser guardada: ";
inline constexpr std::string_view kDefaultConfigUnreadable =
    "A configuração padrão do pacote (user_config.json) não pôde ser lida: ";

struct ZipInstallOptions {
  // The namespace the caller asked for (a store download): a package declaring another is refused
  // before anything is written.
  std::optional<std::string> expected_namespace;
  // Whether the installation itself sends the deploy request it calls for; a caller that keeps
  // integrations busy past the installation sends it once they are free (ZipInstalled::deploy_wanted).
  bool request_deploy = true;
  // Whether the installation marks an integration it replaces busy (Update, with its linked set) for its
  // own length, refusing to replace one another operation holds. A caller that marks for itself (the
  // store's installation) leaves it off.
  bool mark_replaced = false;
};

struct ZipInstalled {
  Integration integration;           // the new record, registered
  bool created_user_config = false;  // data/<namespace>/user_config.json came from the package now
  bool data_folder_existed = false;  // data/<namespace> was there before this installation
  bool deploy_wanted = false;        // the package's default configuration was adopted: it wants a deploy
};

// The installation on the calling thread (it blocks on files and the registry's lock).
expected<ZipInstalled, std::string> install_integration_zip(const std::filesystem::path& zip,
                                                            IntegrationRegistry& registry,
                                                            const ZipInstallOptions& options = {});

// The same in a blocking section.
rt::Task<expected<ZipInstalled, std::string>> install_zip_blocking(
    std::filesystem::path zip, std::shared_ptr<IntegrationRegistry> registry, ZipInstallOptions options = {});

// "integration::deploy::req" for the namespace, to every window and the program's own listener.
void request_deploy(const std::string& ns);

// The front end's import: a file dialog ("Integration Zip", *.zip), then the installation of the chosen
// file. A cancelled dialog does nothing; a failure is an error notification. True when installed.
bool import_integration_zip(IntegrationRegistry& registry);
// Task of "integrations::import-integration::req": the import in a blocking section, then the installed
// list when it succeeded.
rt::Task<void> on_import_integration_req(std::shared_ptr<IntegrationRegistry> registry);

// `count` random letters and digits from the system's random source (unique folder and file names).
std::string random_alphanumerics(std::size_t count);

}  // namespace vortiq::integration::install
