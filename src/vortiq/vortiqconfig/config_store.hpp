// The front end's free-form key/value configuration: any string key, any JSON value, kept in memory in key
// order and stored in "vortiq-config.json" in the data folder.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/rt/async_rwlock.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vortiq::vortiqconfig {

inline constexpr std::string_view kConfigFileName = "vortiq-config.json";

class ConfigStore {
 public:
  // A copy of the value under `key`, or "Key not found".
  rt::Task<expected<nlohmann::json, std::string>> get(std::string key);
  expected<nlohmann::json, std::string> get_blocking(const std::string& key);
  // Stores `value` under `key`, replacing an earlier one (null is kept as a value).
  rt::Task<void> set(std::string key, nlohmann::json value);
  // As set, for writes stamped in the order they arrived but run as tasks, which may overtake each other:
  // a write stamped before the last one applied to its key is dropped (false). `announce` sees the stored
  // value under the lock, so announcements come in the order of the writes.
  using Announce = std::function<void(const std::string& key, const nlohmann::json& value)>;
  rt::Task<bool> set_in_arrival_order(std::string key, nlohmann::json value, std::uint64_t arrival,
                                      Announce announce);
  // Replaces the whole map (loading at start).
  void replace_blocking(nlohmann::json::object_t map);
  // Writes the map to `path` in the file form (mode 0600), holding the read lock until the file is in place.
  expected<void, std::string> save_blocking(const std::filesystem::path& path);

 private:
  rt::AsyncRwLock lock_;
  nlohmann::json::object_t map_;
  std::map<std::string, std::uint64_t, std::less<>> last_arrival_;
};

// The process-wide store, created on first use.
ConfigStore& config_store();

// The map a configuration file holds. A missing file gives an empty map silently; a file that cannot be
// read or does not hold exactly one JSON object is moved aside to "<name>.bak" (or "<name>.<n>.bak"; with a
// line on standard error) so that the next save cannot destroy it, and gives an empty map.
nlohmann::json::object_t load_config_file(const std::filesystem::path& path);

// The file form: two-space indent, keys in byte order at every depth, no line break at the end.
std::string config_file_text(const nlohmann::json::object_t& map);

}  // namespace vortiq::vortiqconfig
