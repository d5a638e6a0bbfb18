// Records of integration packages: the manifest of an installed package, what its deploy script left
// behind, an entry of the package store's list and the busy status sent to the front end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::integration {

// Sets are written as arrays; their order carries no meaning.
using NameSet = std::set<std::string>;

// The flag of a library package, installed only because others depend on it.
inline constexpr std::string_view dependency_flag = "dependency";

// "manifest.json" at the top of an installed package.
struct Manifest {
  std::string namespace_;  // "namespace": the package's identifier
  std::string name;
  std::string description;
  std::uint64_t version = 0;
  NameSet dependencies;
  NameSet optional_dependencies;
  NameSet flags;
  std::optional<std::string> client_version;
};

// "deploy_config.json" in the integration's data folder; the empty record stands for a missing one.
struct DeployConfig {
  std::optional<std::string> checked_version;
  std::vector<std::filesystem::path> managed_paths;  // in the order recorded, repeats kept
  bool deployed = false;
};

// One package of the store's list answer.
struct IntegrationData {
  std::string filename;
  std::uint64_t version = 0;
  std::string namespace_;
  NameSet dependencies;
};

// The operation holding an integration: its execution id and the namespace whose operation it is.
struct BusyOwner {
  json::Uuid execution_id;
  std::string namespace_;
  friend bool operator==(const BusyOwner&, const BusyOwner&) = default;
};
struct Deploying {
  BusyOwner owner;
};
struct Updating {
  BusyOwner owner;
};
struct Uninstalling {
  BusyOwner owner;
};
// The executions running: (namespace that runs, execution id).
struct Executing {
  std::set<std::pair<std::string, json::Uuid>> executions;
};
struct Standby {};
using BusyState = std::variant<Deploying, Updating, Uninstalling, Executing, Standby>;

std::string_view busy_state_name(const BusyState& s);

// Held in memory only; a loaded integration starts in Standby with `deployed` not set.
struct IntegrationStatus {
  BusyState busy = Standby{};
  std::optional<bool> deployed;
};

// Read from the files' text (only white space may follow; errors carry the position).
json::Result<Manifest> deserialize_manifest(json::Reader& r);
json::Result<DeployConfig> deserialize_deploy_config(json::Reader& r);
// Read from an element of the store's parsed answer.
json::Result<IntegrationData> deserialize_integration_data(json::Reader& r);

// Compact, keys in field order; "client_version" always present.
std::string manifest_to_json_text(const Manifest& m);
// Keys in field order: pretty for the file, compact for the front end. Fails on a path that is not UTF-8.
json::Result<std::string> deploy_config_to_json_text(const DeployConfig& d, json::Style style);
// {"busy":{"t":...,"c":...},"deployed":...}; Standby has no "c".
std::string integration_status_to_json_text(const IntegrationStatus& s);

}  // namespace vortiq::records::integration
