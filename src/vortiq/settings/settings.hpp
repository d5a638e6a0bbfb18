// The back end of the settings page: the version check ("settings::api::latest::req" asks the service,
// "settings::latest::req" re-sends the last answer on "settings::latest::post"), the self-update
// ("settings::update::post": download the newest package, hand it to the system installer, exit) and the
// stop-all-actions hotkey (every "input::key-sequence::post" is compared with "hotkey_stop_actions").
#pragma once

#include "vortiq/api/api.hpp"
#include "vortiq/base/expected.hpp"
#include "vortiq/platform/debpackage/debpackage.hpp"
#include "vortiq/platform/http/http.hpp"
#include "vortiq/platform/installer/installer.hpp"
#include "vortiq/records/account/account.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::platform::framework {
class App;
}

namespace vortiq::settings {

namespace http = platform::http;
using records::account::ResponseData;

inline constexpr std::string_view kStopHotkeyKey = "hotkey_stop_actions";
// Shown when "settings::update::post" arrives while an update is under way.
inline constexpr std::string_view kUpdateRunningText = "Uma atualização já está em andamento.";
// Begins the notification of a downloaded file that is not a newer package of this program.
inline constexpr std::string_view kPackageRefusedText = "O arquivo baixado não foi instalado: ";

using Emitter = std::function<void(std::string_view name, const nlohmann::json& payload)>;
using ConfigLookup = std::function<rt::Task<expected<nlohmann::json, std::string>>(std::string key)>;

struct SettingsOptions {
  Emitter emit;             // to every window (and back-end routed listeners)
  api::TokenSource tokens;  // bearer tokens of the download
  std::shared_ptr<platform::installer::Installer> installer;
  std::function<void(int code)> exit;  // asks the framework to exit
  std::filesystem::path download_dir;  // where the package file is made (system temp folder)
  ConfigLookup config;                 // one configuration key
  // What a downloaded package must be: this program, for this machine, of a newer version.
  platform::debpackage::Identity program = platform::debpackage::this_program();
};

// The process's own options: APP_HANDLE's emit and exit, the account's tokens, the system installer, the
// system temporary folder and the configuration store.
SettingsOptions default_settings_options();

class SettingsService {
 public:
  explicit SettingsService(SettingsOptions options);

  // "settings::latest::req": re-sends the kept answer; nothing when there is none.
  rt::Task<void> latest_req_task();
  // "settings::api::latest::req": asks the service (no token) and, on a good answer, keeps and sends it.
  rt::Task<void> fetch_latest_task();
  // "settings::update::post": [1], [2, percent]..., [0], then the installer starts and the program exits; an
  // error ends with "notification::notify" instead.
  rt::Task<void> self_update_task();
  // "input::key-sequence::post": cancels every action when the held keys are the configured combination.
  rt::Task<void> stop_hotkey_check(nlohmann::json payload);

  std::optional<ResponseData> latest() const;

 private:
  void emit_latest();
  rt::Task<expected<void, std::string>> run_update();

  SettingsOptions options_;
  mutable std::mutex latest_mutex_;
  std::optional<ResponseData> latest_;
  std::atomic<bool> updating_{false};
};

// Registers the four listeners of the settings on `app` for `service`.
void settings_register_listeners(platform::framework::App& app, std::shared_ptr<SettingsService> service);

// Set-up step: creates the process-wide service and registers its listeners through APP_HANDLE.
void settings_init();

// Progress of one download as "settings::update-state::post" reports it: a new [2, percent] each time the
// whole percentage has grown by at least 1; nothing without an announced size.
class UpdateProgress {
 public:
  explicit UpdateProgress(std::optional<std::uint64_t> total) : total_(total) {}
  // The percentage to send after `bytes` more have been written, if any.
  std::optional<std::uint64_t> add(std::uint64_t bytes);

 private:
  std::optional<std::uint64_t> total_;
  std::uint64_t written_ = 0;
  std::uint64_t last_sent_ = 0;
};

// True when the "keys" of a key-sequence payload are, as a set, exactly the configured combination; false
// for a payload or a configuration that is not a list of key names, and for an empty combination.
bool stop_hotkey_matches(const nlohmann::json& payload, const nlohmann::json& configured);

}  // namespace vortiq::settings
