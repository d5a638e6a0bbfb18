/*
 * Holds one integration's manifest, configurations, status channel and node index in a shared
 * block, and builds such a record from an installed folder. Accessors lock just the part they
 * touch, and the configuration getters hand out copies that stay usable after the lock is gone.
 * Loading checks the manifest's namespace before using it in a path, then reads the two
 * configuration files; a bad manifest fails the load, while a bad configuration file does not. The
 * record has a status channel of its own until adopt_status_of swaps in that of the record it
 * replaces.
 */
#include "vortiq/integration/registry/integration.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/records/integration/json_file.hpp"

namespace vortiq::integration::registry {

// The five shared parts. The status channel sits in a slot of its own so that a registration can hand a
// record the channel of the record it replaces, seen by every copy.
struct IntegrationParts {
  IntegrationParts(Manifest m, nlohmann::json user, DeployConfig deploy)
      : manifest(std::move(m)), user_config(std::move(user)), deploy_config(std::move(deploy)) {}

  // Const, so it is read without a lock. The parts below change and have a lock each, so a long
  // read of one configuration does not hold up the status or the other configuration.
  const Manifest manifest;
  mutable std::shared_mutex user_config_lock;
  nlohmann::json user_config;
  mutable std::shared_mutex deploy_config_lock;
  DeployConfig deploy_config;
  mutable std::mutex status_slot_lock;
  std::shared_ptr<StatusWatch> status = std::make_shared<StatusWatch>(IntegrationStatus{});
  mutable std::mutex node_index_lock;
  std::optional<std::uint32_t> node_index;
};

Integration::Integration(Manifest manifest, nlohmann::json user_config, DeployConfig deploy_config)
    : parts_(std::make_shared<IntegrationParts>(std::move(manifest), std::move(user_config),
                                                std::move(deploy_config))) {}

// The reference stays valid as long as some handle keeps these parts alive, so it must not be
// taken from a temporary that is the last handle.
const Manifest& Integration::manifest() const {
  return parts_->manifest;
}

nlohmann::json Integration::user_config() const {
  std::shared_lock lock(parts_->user_config_lock);
  return parts_->user_config;
}

void Integration::set_user_config(nlohmann::json config) const {
  std::unique_lock lock(parts_->user_config_lock);
  parts_->user_config = std::move(config);
}

// fn runs with the lock held and must not call set_user_config on the same record, because the
// lock is not recursive. A reference to the value must not be kept after fn returns.
void Integration::read_user_config(const std::function<void(const nlohmann::json&)>& fn) const {
  std::shared_lock lock(parts_->user_config_lock);
  fn(parts_->user_config);
}

DeployConfig Integration::deploy_config() const {
  std::shared_lock lock(parts_->deploy_config_lock);
  return parts_->deploy_config;
}

void Integration::set_deploy_config(DeployConfig config) const {
  std::unique_lock lock(parts_->deploy_config_lock);
  parts_->deploy_config = std::move(config);
}

void Integration::read_deploy_config(const std::function<void(const DeployConfig&)>& fn) const {
  std::shared_lock lock(parts_->deploy_config_lock);
  fn(parts_->deploy_config);
}

// Reading and writing happen under one lock. With deploy_config() followed by set_deploy_config(),
// a change made by another thread between the two calls would be lost. fn must not call this
// record's other deploy configuration methods, which take the same lock.
void Integration::modify_deploy_config(const std::function<void(DeployConfig&)>& fn) const {
  std::unique_lock lock(parts_->deploy_config_lock);
  fn(parts_->deploy_config);
}

// The slot lock covers just the copy of the pointer. A caller that fetched the channel before an
// adoption goes on using the earlier one.
std::shared_ptr<StatusWatch> Integration::status_channel() const {
  std::lock_guard lock(parts_->status_slot_lock);
  return parts_->status;
}

StatusWatch Integration::status() const {
  return *status_channel();
}

bool Integration::shares_status_with(const Integration& other) const {
  return status_channel() == other.status_channel();
}

IntegrationStatus Integration::read_status() const {
  return status().get();
}

BusyState Integration::read_busy_state() const {
  // The busy state is copied out before the temporary channel handle ends with this statement; a
  // reference into it would dangle.
  return status().borrow()->busy;
}

std::optional<std::uint32_t> Integration::node_index() const {
  std::lock_guard lock(parts_->node_index_lock);
  return parts_->node_index;
}

void Integration::set_node_index(std::uint32_t index) const {
  std::lock_guard lock(parts_->node_index_lock);
  parts_->node_index = index;
}

void Integration::adopt_status_of(const Integration& previous) {
  if (same_record(previous)) return;
  // Fetched before this record's own slot is locked, so the two slot locks are not held together
  // and two records adopting from each other cannot deadlock.
  auto taken = previous.status_channel();
  std::lock_guard lock(parts_->status_slot_lock);
  parts_->status = std::move(taken);  // the channel this record was loaded with closes here
}

namespace {

expected<std::string, LoadError> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A failed open may leave errno at zero, whose message would read like success, so ENOENT
    // stands in for it.
    const int error = errno != 0 ? errno : ENOENT;
    return unexpected(
        LoadError{LoadError::Kind::os, std::error_code(error, std::system_category()).message()});
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return unexpected(LoadError{LoadError::Kind::os, "read failed: " + path.string()});
  return text;
}

// The path in its debugging form: in double quotes, backslashes and quotes escaped.
std::string debug_path(const std::filesystem::path& path) {
  // As an example, the path C:\a becomes "C:\\a" with the quotes included.
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::optional<nlohmann::json> parse_user_config_file(const std::filesystem::path& file) {
  auto value = records::integration::read_json_file_value(file);
  // Valid JSON is not enough: a file holding [1] or 5 is turned down here, because the rest of the
  // code relies on an object.
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<DeployConfig> parse_deploy_config_file(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  // Read as the integration's other files are: an editor's byte order mark is no reason to lose the record.
  auto config = json::from_file_text(*text, records::integration::deserialize_deploy_config);
  if (!config) return std::nullopt;
  return std::move(*config);
}

nlohmann::json read_user_config_file(const std::filesystem::path& file) {
  return parse_user_config_file(file).value_or(nlohmann::json::object());
}

DeployConfig read_deploy_config_file(const std::filesystem::path& file) {
  return parse_deploy_config_file(file).value_or(DeployConfig{});
}

expected<Integration, LoadError> load_installed_integration(const std::filesystem::path& folder) {
  VQ_TRY(text, read_whole_file(folder / "manifest.json"));
  // The manifest comes with the package, as the package's default configuration does: both are read alike.
  auto manifest = json::from_file_text(*text, records::integration::deserialize_manifest);
  if (!manifest) {
    const bool eof = manifest.error().kind() == json::Error::Kind::eof;
    return unexpected(LoadError{eof ? LoadError::Kind::unexpected_eof : LoadError::Kind::invalid_data,
                                manifest.error().text()});
  }
  // Every folder of the record is named after this namespace; one that is not a plain folder name would
  // let a removal or a copy reach outside the integrations folder.
  if (!is_safe_namespace(manifest->namespace_)) {
    return unexpected(LoadError{LoadError::Kind::invalid_data, "invalid namespace: " + manifest->namespace_});
  }
  const auto root = integrations_dir();
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return unexpected(LoadError{LoadError::Kind::os, error.message()});
  if (!std::filesystem::exists(root, error)) {
    return unexpected(LoadError{LoadError::Kind::not_found, "Arquivo não encontrado: " + debug_path(root)});
  }
  // integration_data_dir() takes a finished record, which does not exist yet, so the same path is
  // put together here. The two must stay in step, or a deploy would write files that the next load
  // does not find.
  const auto data = root / "data" / manifest->namespace_;
  auto user_config = read_user_config_file(data / "user_config.json");
  auto deploy_config = read_deploy_config_file(data / "deploy_config.json");
  return Integration(std::move(*manifest), std::move(user_config), std::move(deploy_config));
}

}  // namespace vortiq::integration::registry
