// The update backup of an installed integration: a copy of its installed folder's contents, taken in
// <integrations>/<namespace> before an update replaces the package, and put back if the update fails.
// Plain blocking file work; nothing here touches the registry or the busy state.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/registry/integration.hpp"

#include <string>

namespace vortiq::integration::luascript {

inline constexpr std::string_view backup_missing = "Backup nao escontado";

// Replaces the backup by a fresh copy of the installed folder's contents. A namespace that is not one
// safe folder name (or is "installed" or "data") is refused before anything is touched.
expected<void, std::string> backup_installed_integration(const registry::Integration& integration);

// Deletes the backup with everything in it; a missing backup is the system's error.
expected<void, std::string> remove_integration_backup(const registry::Integration& integration);

// Replaces the installed folder by a copy of the backup, then deletes the backup (a failure of that
// last step is ignored). "Backup nao escontado" when there is none, and nothing changes.
expected<void, std::string> restore_integration_backup(const registry::Integration& integration);

}  // namespace vortiq::integration::luascript
