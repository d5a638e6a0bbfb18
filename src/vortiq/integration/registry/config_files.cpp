/*
 * Turns an integration's user and deploy configuration into JSON, writes them to its data folder
 * and publishes them to the windows. Each writer builds the whole text inside the record's read
 * callback and starts the disk work only after the read has ended. replace_file then checks the
 * folder, moves an unreadable old file aside and writes the new one. Writing and publishing are
 * separate: neither calls the other, so a caller that wants both must ask for both.
 */
#include "vortiq/integration/registry/config_files.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"

namespace vortiq::integration::registry {

namespace window_events = hub::window_events;

namespace {

namespace fs = std::filesystem;

bool user_config_file_is_usable(const fs::path& file) {
  return parse_user_config_file(file).has_value();
}
bool deploy_config_file_is_usable(const fs::path& file) {
  return parse_deploy_config_file(file).has_value();
}

// The data folder must exist (it is the deploy's to create); a present file that the loader would not have
// read keeps its content in "<name>.bak" (or "<name>.<n>.bak" beside earlier ones).
expected<void, std::string> replace_file(const fs::path& file, const std::string& text,
                                         bool (*usable)(const fs::path&)) {
  std::error_code error;
  if (!fs::is_directory(file.parent_path(), error)) {
    // A path that is missing, is not a folder or cannot be examined gets the same ENOENT text.
    return unexpected(file.parent_path().string() + ": " +
                      std::error_code(ENOENT, std::system_category()).message());
  }
  // A file that still parses is replaced without a backup.
  if (fs::exists(file, error) && !usable(file)) {
    if (auto moved = misc::atomic_file::move_aside(file); moved) {
      diag::errf("%s could not be read; kept as %s", file.c_str(), moved->c_str());
    } else {
      // Stops before the write, so content that could be neither read nor moved aside is not
      // overwritten.
      return unexpected(moved.error());
    }
  }
  return misc::atomic_file::write_file_atomic(file, text);
}

}  // namespace

std::string user_config_file_text(const nlohmann::json& config) {
  return json::dump(config, json::Style::pretty);
}

expected<std::string, std::string> deploy_config_file_text(const DeployConfig& config) {
  auto text = records::integration::deploy_config_to_json_text(config, json::Style::pretty);
  if (!text) return unexpected(text.error().message());
  return std::move(*text);
}

expected<void, std::string> write_user_config_file(const Integration& integration) {
  std::string text;
  // An exception thrown while the text is built becomes the returned error, before the file on
  // disk is touched.
  try {
    integration.read_user_config([&](const nlohmann::json& config) { text = user_config_file_text(config); });
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
  return replace_file(integration_data_dir(integration) / "user_config.json", text,
                      user_config_file_is_usable);
}

expected<void, std::string> write_deploy_config_file(const Integration& integration) {
  // Starts with an empty text because the result is assigned from inside the callback; a failed
  // conversion puts its error here and ends the write before the old file is looked at.
  expected<std::string, std::string> text = std::string();
  integration.read_deploy_config([&](const DeployConfig& config) { text = deploy_config_file_text(config); });
  if (!text) return unexpected(std::move(text.error()));
  return replace_file(integration_data_dir(integration) / "deploy_config.json", *text,
                      deploy_config_file_is_usable);
}

void emit_deploy_config(const Integration& integration) {
  expected<std::string, std::string> text = std::string();
  integration.read_deploy_config([&](const DeployConfig& config) {
    auto compact = records::integration::deploy_config_to_json_text(config, json::Style::compact);
    if (compact) {
      text = std::move(*compact);
    } else {
      text = unexpected(compact.error().message());
    }
  });
  // A configuration that cannot be expressed as JSON sends no event.
  if (!text) return;
  // Sent as finished text, because a nlohmann::json object sorts its keys and would lose the field
  // order. The user configuration below has no such order to keep and goes as a value.
  hub::handles::publish_json_text(window_events::integrations::kDeployConfig.with(integration.namespace_()),
                                  std::move(*text));
}

void emit_user_config(const Integration& integration) {
  hub::handles::publish(window_events::integrations::kUserConfig.with(integration.namespace_()),
                        integration.user_config());
}

}  // namespace vortiq::integration::registry
