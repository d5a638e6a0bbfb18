/*
 * Copies an installed integration's folder to a backup place and can put that copy back or delete
 * it. Each operation first checks the namespace, then derives its folders from the manifest and
 * reports failures as text with the system's error number. Both copying directions clear the
 * destination first, so files left from an earlier state do not mix with the copy. Restoring
 * deletes the backup only after the copy has succeeded, so a failed restore can be tried again.
 */
#include "vortiq/integration/luascript/backup.hpp"

#include "vortiq/integration/luascript/copy_tree.hpp"
#include "vortiq/integration/registry/folders.hpp"

#include <filesystem>
#include <system_error>

namespace vortiq::integration::luascript {

namespace fs = std::filesystem;

namespace {

// Gives the system's message followed by its number, for example "No such file or directory (os
// error 2)" on Linux.
std::string os_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// The folders built from the manifest are handed to recursive deletion, so each public function
// calls this before it touches the disk.
expected<void, std::string> checked_namespace(const registry::Integration& integration) {
  if (!registry::is_safe_namespace(integration.namespace_())) {
    return unexpected("namespace reservada ou inválida: \"" + integration.namespace_() + "\"");
  }
  return {};
}

// Copies the contents of one folder into another (made when missing); the source must be a folder.
expected<void, std::string> copy_folder_contents(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    // The system's own error is preferred. Without one, the reason is chosen by whether the path
    // exists: a plain file gives not_a_directory, a missing path no_such_file_or_directory.
    return unexpected(
        os_text(ec ? ec
                   : std::make_error_code(fs::exists(source) ? std::errc::not_a_directory
                                                             : std::errc::no_such_file_or_directory)));
  }
  std::set<std::string> ignored;
  if (auto copied = copy_tree_collect(source, destination, ignored); !copied)
    return unexpected(os_text(copied.error()));
  return {};
}

// Deletes a folder when it exists; the existence test's own failure is returned.
expected<void, std::string> remove_if_present(const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is missing still counts as
  // present and is removed. A missing path can also be reported through ec, which is why the next
  // line lets that one error pass.
  const bool present = fs::exists(fs::symlink_status(folder, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(os_text(ec));
  if (!present) return {};
  fs::remove_all(folder, ec);
  if (ec) return unexpected(os_text(ec));
  return {};
}

}  // namespace

expected<void, std::string> backup_installed_integration(const registry::Integration& integration) {
  VQ_TRY_VOID(checked_namespace(integration));
  const fs::path backup = registry::integration_backup_dir(integration.manifest());
  const fs::path installed = registry::installed_integration_dir(integration.manifest());
  VQ_TRY_VOID(remove_if_present(backup));
  std::error_code ec;
  fs::create_directories(backup, ec);
  if (ec) return unexpected(os_text(ec));
  return copy_folder_contents(installed, backup);
}

expected<void, std::string> remove_integration_backup(const registry::Integration& integration) {
  VQ_TRY_VOID(checked_namespace(integration));
  const fs::path backup = registry::integration_backup_dir(integration.manifest());
  std::error_code ec;
  // Unlike remove_if_present, a missing folder is an error here, and remove_all alone would report
  // success for it.
  if (!fs::exists(fs::symlink_status(backup, ec))) {
    return unexpected(os_text(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  fs::remove_all(backup, ec);
  if (ec) return unexpected(os_text(ec));
  return {};
}

expected<void, std::string> restore_integration_backup(const registry::Integration& integration) {
  VQ_TRY_VOID(checked_namespace(integration));
  const fs::path backup = registry::integration_backup_dir(integration.manifest());
  const fs::path installed = registry::installed_integration_dir(integration.manifest());
  std::error_code ec;
  const bool present = fs::exists(backup, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(os_text(ec));
  // This check has to precede the removal of the installed folder: without a backup there would be
  // nothing to put in its place.
  if (!present) return unexpected(std::string(backup_missing));
  VQ_TRY_VOID(remove_if_present(installed));
  fs::create_directories(installed, ec);
  if (ec) return unexpected(os_text(ec));
  VQ_TRY_VOID(copy_folder_contents(backup, installed));
  (void)remove_integration_backup(integration);  // restored: a backup left behind is replaced by the next one
  return {};
}

}  // namespace vortiq::integration::luascript
