/*
 * Keeps the application, its main window and a stop hook as process-wide state under two mutexes.
 * The set-up writes them, other modules read or publish through them, and clear_handles() empties
 * them before another application can be set.
 */
#include "vortiq/hub/handles/handles.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vortiq::hub::handles {

namespace {

// Guards the application, its run count and the main window. Where both mutexes are held, this one
// is taken first; the opposite order could deadlock.
std::mutex mutex;
App* app = nullptr;
std::uint64_t app_runs = 0;  // how many times APP_HANDLE was written
std::shared_ptr<Window> main = nullptr;
std::mutex before_stop_mutex;  // apart: `fatal` is called with `mutex` held
std::function<void()> before_stop;

}  // namespace

void set_before_stop(std::function<void()> undo) {
  std::lock_guard lock(before_stop_mutex);
  before_stop = std::move(undo);
}

void run_before_stop() {
  std::function<void()> undo;
  {
    std::lock_guard lock(before_stop_mutex);
    // The hook is taken out under the lock and called after its release, so a second caller finds
    // nothing to run. When `fatal` is called from a function here that holds `mutex`, the hook
    // runs with it held and must not use the handles.
    undo.swap(before_stop);
  }
  if (undo) undo();
}

void fatal(std::string_view message) {
  run_before_stop();
  diag::fatal(message);
}

void set_app_handle(App& value) {
  std::lock_guard lock(mutex);
  if (app) fatal("APP_HANDLE is already set");
  app = &value;
  ++app_runs;
}

App& app_handle() {
  std::lock_guard lock(mutex);
  if (!app) fatal("APP_HANDLE read before it was set");
  return *app;
}

AppRun app_run() {
  std::lock_guard lock(mutex);
  if (!app) fatal("APP_HANDLE read before it was set");
  return {*app, app_runs};
}

// app_handle() has released the mutex by the time the event is emitted.
void publish(std::string_view name, const nlohmann::json& payload) {
  (void)app_handle().emit(name, payload);  // see the header: a refused event is dropped on purpose
}

void publish_json_text(std::string_view name, std::string payload_text) {
  (void)app_handle().emit_json_text(name, std::move(payload_text));  // likewise
}

void set_main_window(std::shared_ptr<Window> window) {
  if (!window) fatal("MAIN_WINDOW set to no window");
  std::lock_guard lock(mutex);
  if (main) fatal("MAIN_WINDOW is already set");
  main = std::move(window);
}

std::shared_ptr<Window> main_window() {
  std::lock_guard lock(mutex);
  if (!main) fatal("MAIN_WINDOW read before it was set");
  return main;
}

bool has_app_handle() {
  std::lock_guard lock(mutex);
  return app != nullptr;
}

bool has_main_window() {
  std::lock_guard lock(mutex);
  return main != nullptr;
}

void clear_handles() {
  std::lock_guard lock(mutex);
  // The run count is kept: after a first run the next application is number 2, which is how
  // AppRegistration tells the two apart.
  app = nullptr;
  main.reset();
  std::lock_guard undo_lock(before_stop_mutex);
  before_stop = nullptr;
}

}  // namespace vortiq::hub::handles
