// The two process-wide handles through which every module reaches the desktop layer: the application
// (APP_HANDLE) and its window "main" (MAIN_WINDOW). The set-up writes each once, before any listener, task
// or store exists; reading one before it is written, or writing it twice, stops the program.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vortiq::hub::handles {

using platform::framework::App;
using platform::framework::Window;

void set_app_handle(App& app);
App& app_handle();

// The application run APP_HANDLE is set for: from set_app_handle to clear_handles, numbered from 1 in
// the order of the process's runs. Reading it before the handle is written stops the program.
struct AppRun {
  App& app;
  std::uint64_t number;
};
AppRun app_run();

void set_main_window(std::shared_ptr<Window> window);
std::shared_ptr<Window> main_window();

// True once written (for code that may run before the set-up, such as a second-start notification).
bool has_main_window();
// True while an application is set up: a task that can outlive its application checks it before emitting.
bool has_app_handle();

// Emit to the windows through the application, for publications of the program's own state. A refused
// event (a name or payload the channel cannot carry) is dropped: the state stands, and no caller could do
// more about it than the next publication does.
void publish(std::string_view name, const nlohmann::json& payload);
void publish_json_text(std::string_view name, std::string payload_text);

// What every way out of the process undoes first: keys the program holds down on the display would stay
// down after it, for as long as any other client (the user's game) is connected. Written by the set-up.
void set_before_stop(std::function<void()> undo);
// Runs it, once (later calls do nothing); the exit and `fatal` call it.
void run_before_stop();

// Stops the program at once with `message` on standard error: for failures the program cannot go on from.
// Runs `before_stop` first.
[[noreturn]] void fatal(std::string_view message);

// The application both handles refer to has ended: they are unset again, so a dangling handle is never
// read and a later application in the same process can be set up. Its run ends here.
void clear_handles();

}  // namespace vortiq::hub::handles
