/*
 * Derives the default data and resource folders from environment variables, falling back to the
 * home folder and the executable's location; paths are only computed, never created.
 */
#include "vortiq/platform/framework/app_impl.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vortiq::platform::framework::detail {
namespace {

std::optional<std::filesystem::path> from_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so callers take their fallback.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path home_dir() {
  if (auto home = from_env("HOME")) return *home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return std::filesystem::current_path();
}

}  // namespace

std::filesystem::path default_data_dir(std::string_view identifier) {
  // Used as it stands, without the identifier: /tmp/a stays /tmp/a, while XDG_DATA_HOME=/tmp/a
  // with identifier "x" gives /tmp/a/x.
  if (auto dir = from_env("VORTIQ_DATA_DIR")) return *dir;
  auto base = from_env("XDG_DATA_HOME");
  if (!base || base->is_relative())
    base = home_dir() / ".local" / "share";  // relative values are invalid there
  return *base / std::string(identifier);
}

std::filesystem::path default_resource_dir() {
  if (auto dir = from_env("VORTIQ_RESOURCE_DIR")) return *dir;
  std::error_code error;
  // Resolves the running executable, so /opt/v/bin/app gives /opt/v/bin/resources whatever the
  // working directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path() / "resources";
  return exe.parent_path() / "resources";
}

}  // namespace vortiq::platform::framework::detail
