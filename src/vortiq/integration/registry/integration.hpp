// One loaded integration package: its manifest, its user configuration and deploy record, its watched
// status and its node in the registry's dependency graph. A record is a set of shared parts: copies are
// cheap and every copy sees the same configurations, status and node index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vortiq/base/expected.hpp"
#include "vortiq/records/integration/integration.hpp"
#include "vortiq/rt/watch.hpp"

namespace vortiq::integration::registry {

using records::integration::BusyState;
using records::integration::DeployConfig;
using records::integration::IntegrationStatus;
using records::integration::Manifest;
using StatusWatch = rt::Watch<IntegrationStatus>;

struct IntegrationParts;

// A handle: const or not, every copy reaches the same shared parts.
class Integration {
 public:
  // A fresh record: Standby, deployed unknown, no node index.
  Integration(Manifest manifest, nlohmann::json user_config, DeployConfig deploy_config);

  const Manifest& manifest() const;
  const std::string& namespace_() const { return manifest().namespace_; }

  // The user configuration: a JSON object, keys in ascending byte order at every depth.
  nlohmann::json user_config() const;  // a copy, under the read lock
  void set_user_config(nlohmann::json config) const;
  // Runs fn(const nlohmann::json&) under the read lock (for conversions that need no copy).
  void read_user_config(const std::function<void(const nlohmann::json&)>& fn) const;

  DeployConfig deploy_config() const;  // a copy, under the read lock
  void set_deploy_config(DeployConfig config) const;
  void read_deploy_config(const std::function<void(const DeployConfig&)>& fn) const;
  // Runs fn(DeployConfig&) under the write lock: a change of one field that keeps what others wrote.
  void modify_deploy_config(const std::function<void(DeployConfig&)>& fn) const;

  // The sending side of the watched status (a handle to the same channel). Subscribe to it to wait for
  // changes; only the busy-state and deployed-flag operations of the registry send on it.
  StatusWatch status() const;
  IntegrationStatus read_status() const;
  BusyState read_busy_state() const;

  // Set when the record is registered in the dependency graph.
  std::optional<std::uint32_t> node_index() const;
  void set_node_index(std::uint32_t index) const;

  // Registration of a newer record over a registered one hands the old status channel (state and
  // subscribers) to the new record.
  void adopt_status_of(const Integration& previous);

  // Two handles of the same record.
  bool same_record(const Integration& other) const { return parts_ == other.parts_; }
  // Whether both see one status channel: the same record, or a record registered over the other.
  bool shares_status_with(const Integration& other) const;

 private:
  std::shared_ptr<StatusWatch> status_channel() const;

  std::shared_ptr<IntegrationParts> parts_;
};

struct LoadError {
  enum class Kind : std::uint8_t {
    os,              // the manifest could not be opened or read, or the integrations folder not created
    invalid_data,    // the manifest does not read, or its namespace is not a safe folder name
    unexpected_eof,  // the manifest's text ended early
    not_found,       // the integrations folder is missing after its creation
  };
  Kind kind = Kind::os;
  std::string message;
};

// Reads <folder>/manifest.json and the configuration files of its namespace's data folder (missing or broken
// files stand as the defaults, silently). Creates the integrations folder if needed; writes nothing else.
expected<Integration, LoadError> load_installed_integration(const std::filesystem::path& folder);

// The two configuration files as the loader reads them: nothing when missing, unreadable or not of the
// file's form; the read_ forms give the defaults then.
std::optional<nlohmann::json> parse_user_config_file(const std::filesystem::path& file);
std::optional<DeployConfig> parse_deploy_config_file(const std::filesystem::path& file);
nlohmann::json read_user_config_file(const std::filesystem::path& file);
DeployConfig read_deploy_config_file(const std::filesystem::path& file);

}  // namespace vortiq::integration::registry
