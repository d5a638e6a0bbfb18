#include "vortiq/integration/registry/folders.hpp"

#include "vortiq/app/handles/handles.hpp"
#include "vortiq/integration/registry/integration.hpp"

namespace vortiq::integration::registry {

bool is_safe_namespace(std::string_view ns) {
  if (ns.empty() || ns == "." || ns == ".." || ns == "installed" || ns == "data") return false;
  for (const char c : ns) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path integrations_dir() { return app::handles::app_handle().app_data_dir() / "integrations"; }

std::filesystem::path installed_integrations_dir() { return integrations_dir() / "installed"; }

std::filesystem::path installed_integration_dir(const records::integration::Manifest& manifest) {
  return installed_integrations_dir() / manifest.namespace_;
}

std::filesystem::path integration_data_dir(const Integration& integration) {
  return integrations_dir() / "data" / integration.namespace_();
}

std::filesystem::path integration_backup_dir(const records::integration::Manifest& manifest) {
  return integrations_dir() / manifest.namespace_;
}

}  // namespace vortiq::integration::registry
