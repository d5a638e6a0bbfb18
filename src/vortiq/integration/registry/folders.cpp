/*
 * Works out where an integration's package, data and backup belong under the app's data folder,
 * creates the data folder and removes the package and data folders. The path functions only join
 * names and check nothing. Creating and removing therefore test the namespace with
 * is_safe_namespace before they touch the disk.
 */
#include "vortiq/integration/registry/folders.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/integration/registry/integration.hpp"

namespace vortiq::integration::registry {

bool is_safe_namespace(std::string_view ns) {
  // Backup folders lie directly in integrations_dir(), so the names "installed" and "data" would
  // collide with the folders shared by all integrations. An empty name or a dot name would lead to
  // a parent folder.
  if (ns.empty() || ns == "." || ns == ".." || ns == "installed" || ns == "data") return false;
  for (const char c : ns) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    // Refusing separators keeps the name a single path component: "a/b" fails at the slash, while
    // "a..b" passes.
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path integrations_dir() {
  return hub::handles::app_handle().app_data_dir() / "integrations";
}

std::filesystem::path installed_integrations_dir() {
  return integrations_dir() / "installed";
}

std::filesystem::path installed_integration_dir(const records::integration::Manifest& manifest) {
  return installed_integrations_dir() / manifest.namespace_;
}

std::filesystem::path integration_data_dir(const Integration& integration) {
  return integrations_dir() / "data" / integration.namespace_();
}

std::filesystem::path integration_backup_dir(const records::integration::Manifest& manifest) {
  return integrations_dir() / manifest.namespace_;
}

namespace {
expected<void, std::string> remove_tree(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that does not exist is no error for remove_all, so a repeated removal succeeds.
  std::filesystem::remove_all(folder, error);
  if (error) return unexpected(folder.string() + ": " + error.message());
  return {};
}
}  // namespace

expected<void, std::string> create_integration_data_dir(const Integration& integration) {
  if (!is_safe_namespace(integration.namespace_())) {
    return unexpected("invalid namespace: " + integration.namespace_());
  }
  const auto folder = integration_data_dir(integration);
  std::error_code error;
  // Creates missing parents too, and succeeds when the folder is already there.
  std::filesystem::create_directories(folder, error);
  if (error) return unexpected(folder.string() + ": " + error.message());
  return {};
}

expected<void, std::string> remove_integration_folders(const Integration& integration, bool delete_data) {
  if (!is_safe_namespace(integration.namespace_())) {
    return unexpected("invalid namespace: " + integration.namespace_());
  }
  // The package goes first; if that fails, the function returns and the data stays even with
  // delete_data.
  VQ_TRY_VOID(remove_tree(installed_integration_dir(integration.manifest())));
  if (delete_data) return remove_tree(integration_data_dir(integration));
  return {};
}

}  // namespace vortiq::integration::registry
