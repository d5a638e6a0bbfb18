/*
 * Runs the settings back end as coroutine tasks started by window events. A version check stores
 * its parsed answer under a mutex and then announces it; a plain request announces the stored
 * answer again. An update passes through an atomic gate, streams the package to disk on the
 * blocking pool while reporting progress, has the package checked, starts the installer and exits.
 * Key sequences are compared with the configured combination to cancel running actions. Outside
 * effects go through the functions and objects in SettingsOptions, apart from the version request
 * and the package check.
 */
#include "vortiq/settings/settings.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/keys/keyname_json/keyname_json.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/stoppable.hpp"
#include "vortiq/settings/installer_file.hpp"
#include "vortiq/vortiqconfig/config_store.hpp"

#include <cmath>
#include <limits>

namespace vortiq::settings {

namespace window_events = hub::window_events;

namespace {

// The version answer is one short object.
constexpr std::uint64_t kVersionAnswerLimit = std::uint64_t{1} << 20;

// The outer array is spelled out, while the inner braces become an object, giving [text, {"type":
// "error"}].
nlohmann::json error_notification(const std::string& text) {
  return nlohmann::json::array({text, {{"type", "error"}}});
}

// "404 Not Found", "599 <unknown status code>".
std::string status_text(int status) {
  const auto reason = http::reason_phrase(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// Stream handlers can only fail with an http::Error, so status and file failures are wrapped as
// Local ones carrying their text.
http::Error local_error(std::string text) {
  return http::Error{http::ErrorKind::Local, {}, 0, std::move(text)};
}

// Reading into a std::set makes the order in which keys are listed irrelevant to the comparison;
// unreadable input gives nullopt rather than an empty set.
std::optional<std::set<keys::keyname::KeyName>> key_set(const nlohmann::json& value) {
  auto keys = json::from_value(nlohmann::json(value), keys::keyname_json::read_key_set);
  if (!keys) return std::nullopt;
  return std::move(*keys);
}

}  // namespace

// Fractions are cut off, not rounded. With a total of 300, 100 bytes give 33.3 and return 33; 1
// more gives 33.7, still 33, so nothing is returned; 3 more give 34.7 and return 34.
std::optional<std::uint64_t> UpdateProgress::add(std::uint64_t bytes) {
  if (!total_) return std::nullopt;
  written_ += bytes;
  const double ratio = static_cast<double>(written_) / static_cast<double>(*total_) * 100.0;
  std::uint64_t percent = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so both ends are handled
  // before the cast.
  if (std::isnan(ratio) || ratio <= 0) {
    percent = 0;
  } else if (ratio >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    percent = std::numeric_limits<std::uint64_t>::max();
  } else {
    percent = static_cast<std::uint64_t>(ratio);
  }
  // last_sent_ begins at 0, so 0 percent is never reported.
  if (percent < last_sent_ + 1) return std::nullopt;
  last_sent_ = percent;
  return percent;
}

bool stop_hotkey_matches(const nlohmann::json& payload, const nlohmann::json& configured) {
  if (!payload.is_object()) return false;
  const auto keys = payload.find("keys");
  if (keys == payload.end()) return false;
  const auto held = key_set(*keys);
  if (!held) return false;
  const auto combination = key_set(configured);
  // The held keys must be the whole combination: Ctrl alone is not Ctrl+Q.
  return combination && !combination->empty() && *held == *combination;
}

// The emit and exit functions look up the application handles when they are called, not when these
// options are built.
SettingsOptions default_settings_options() {
  return SettingsOptions{
      // Nothing to tell once the application has ended (the handles are cleared with it).
      .emit =
          [](std::string_view name, const nlohmann::json& payload) {
            if (hub::handles::has_main_window()) hub::handles::publish(name, payload);
          },
      .tokens = api::account_token_source(),
      .installer = platform::installer::system_installer(),
      .exit = [](int code) { hub::handles::app_handle().exit(code); },
      .download_dir = std::filesystem::temp_directory_path(),
      .config = [](std::string key) { return vortiqconfig::config_store().get(std::move(key)); },
  };
}

SettingsService::SettingsService(SettingsOptions options) : options_(std::move(options)) {}

// Returns a copy made under the lock, so the caller can use it while a newer answer is being
// stored.
std::optional<ResponseData> SettingsService::latest() const {
  std::lock_guard lock(latest_mutex_);
  return latest_;
}

// The emitter runs with latest_mutex_ held, and that mutex is not recursive: an emitter that
// called latest() on the same thread would deadlock.
void SettingsService::emit_latest() {
  std::lock_guard lock(latest_mutex_);
  if (latest_)
    options_.emit(window_events::settings::kLatestPost, nlohmann::json{{"latest", latest_->latest}});
}

rt::Task<void> SettingsService::latest_req_task() {
  emit_latest();
  co_return;
}

// A failed request, a status outside 200 to 299 or an unreadable body ends the task silently and
// leaves the previously stored answer in place.
rt::Task<void> SettingsService::fetch_latest_task() {
  http::Request request{.url = api::api_url(api::kClientVersionsPath), .body_limit = kVersionAnswerLimit};
  auto response = co_await api::service_api_client().send(std::move(request));
  if (!response || response->status < 200 || response->status > 299) co_return;
  auto answer = json::from_text(response->body, records::account::deserialize_response_data);
  if (!answer) co_return;
  {
    // The lock is confined to this block because emit_latest() takes the same mutex, and it must
    // not be held across a co_await.
    std::lock_guard lock(latest_mutex_);
    latest_ = std::move(*answer);
  }
  emit_latest();
}

rt::Task<void> SettingsService::self_update_task() {
  // Testing and setting in one atomic step means that of two simultaneous requests only one sees
  // false and goes on. The refused one leaves the flag alone, since it belongs to the running
  // update.
  if (updating_.exchange(true)) {
    options_.emit(window_events::pages::kNotify, error_notification(std::string(kUpdateRunningText)));
    co_return;
  }
  options_.emit(window_events::settings::kUpdateStatePost, nlohmann::json::array({1}));
  auto updated = co_await run_update();
  if (!updated) {
    options_.emit(window_events::pages::kNotify, error_notification(updated.error()));
    updating_ = false;
  }
  // After a successful start of the installer the program is exiting: no second update may begin meanwhile.
}

// Returns an error text for self_update_task() to show. File ownership changes hands on the way:
// InstallerFile deletes the package if the download fails, but once it is kept, each later failure
// has to remove it explicitly.
rt::Task<expected<void, std::string>> SettingsService::run_update() {
  VQ_CO_TRY(request, co_await api::api_authorized_request(
                         http::Method::Get, std::string(api::kClientDownloadLatestPath), options_.tokens));
  // What is downloaded here is run as the administrator: it comes from the service's own origin only.
  request->redirects = http::Redirects::SameOrigin;

  // The download runs on the blocking pool; a failure there drops the file.
  auto download =
      [client = api::service_api_client(), request = std::move(*request), folder = options_.download_dir,
       emit = options_.emit](std::stop_token stop) -> expected<std::filesystem::path, std::string> {
    // Local to the download closure, so every early return below destroys the file object and
    // deletes a partial package.
    std::optional<InstallerFile> file;
    std::optional<UpdateProgress> progress;
    http::StreamHandlers handlers;
    // The status is tested before the file is created, so an error answer leaves nothing on disk.
    // This handler also fills file and progress, which the data handler dereferences without
    // checking.
    handlers.head = [&](const http::ResponseHead& head) -> expected<void, http::Error> {
      if (head.status < 200 || head.status > 299) return unexpected(local_error(status_text(head.status)));
      auto created = InstallerFile::create(folder);
      if (!created) return unexpected(local_error(std::move(created.error())));
      file.emplace(std::move(*created));
      progress.emplace(head.content_length);
      return {};
    };
    handlers.data = [&](std::string_view piece) -> expected<void, http::Error> {
      if (auto written = file->write(piece); !written)
        return unexpected(local_error(std::move(written.error())));
      // Counted only after the piece has been written, so the percentage reflects bytes handed to
      // the file, not bytes received.
      if (auto percent = progress->add(piece.size())) {
        emit(window_events::settings::kUpdateStatePost, nlohmann::json::array({2, *percent}));
      }
      return {};
    };
    auto head = client.stream(request, handlers, stop);
    if (!head) return unexpected(head.error().text());
    // Still empty if the stream succeeded without the head handler ever running.
    if (!file) return unexpected(std::string("the download ended without an answer"));
    emit(window_events::settings::kUpdateStatePost, nlohmann::json::array({0}));
    // Must come before keep(): if flushing or closing fails, the file is still unkept and gets
    // deleted.
    VQ_TRY_VOID(file->close());
    file->keep();
    return file->path();
  };
  VQ_CO_TRY(package, co_await rt::blocking_stoppable(download));

  // Nothing but a newer package of this program reaches the installer.
  auto check = [path = *package, program = options_.program] {
    auto checked = platform::debpackage::check_update_package(path, program);
    if (!checked) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    return checked;
  };
  if (auto checked = co_await rt::blocking(check); !checked) {
    co_return unexpected(std::string(kPackageRefusedText) + checked.error());
  }

  // The installer receives only the path, so on success the package has to stay on disk; it is
  // removed only when starting fails.
  if (auto started = options_.installer->start(*package); !started) {
    std::error_code ignored;
    std::filesystem::remove(*package, ignored);
    co_return unexpected("Não foi possível iniciar o instalador: " + started.error());
  }
  options_.exit(0);
  co_return expected<void, std::string>{};
}

// The payload is taken by value because the task may suspend during the lookup. The combination is
// looked up for each key sequence, so no copy of it is kept here that could go stale.
rt::Task<void> SettingsService::stop_hotkey_check(nlohmann::json payload) {
  auto configured = co_await options_.config(std::string(kStopHotkeyKey));
  if (!configured) co_return;
  if (stop_hotkey_matches(payload, *configured))
    options_.emit(window_events::executor::kCancelAllPost, nullptr);
}

// Each closure shares ownership of the service, but the tasks it returns are member coroutines
// holding a bare this. The service must therefore outlive any task still running, not just the
// listeners.
void settings_register_listeners(platform::framework::App& app, std::shared_ptr<SettingsService> service) {
  namespace listeners = hub::listeners;
  namespace payload = records::payload;
  listeners::listen_task(
      app, window_events::input::kKeySequencePost, payload::parse_json_value,
      [service](nlohmann::json value) { return service->stop_hotkey_check(std::move(value)); });
  listeners::listen_task_unit(app, window_events::settings::kLatestReq, payload::parse_json_unit,
                              [service] { return service->latest_req_task(); });
  listeners::listen_task_unit(app, window_events::settings::kApiLatestReq, payload::parse_json_unit,
                              [service] { return service->fetch_latest_task(); });
  listeners::listen_task_unit(app, window_events::settings::kUpdatePost, payload::parse_json_unit,
                              [service] { return service->self_update_task(); });
}

// The static local creates the service on the first call only, but registration is not guarded: it
// runs on every call, so this step belongs once in start-up, after the application handle is
// available.
void settings_init() {
  // Never dropped: its tasks may still run while the process ends.
  static auto* const service =
      new std::shared_ptr<SettingsService>(std::make_shared<SettingsService>(default_settings_options()));
  settings_register_listeners(hub::handles::app_handle(), *service);
}

}  // namespace vortiq::settings
