// The process entry and the application: assembly, the run-event handler, the second-start callback,
// the main-window watchdog and the set-up sequence.
#pragma once

#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/rt/task.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::app {

using platform::framework::App;
using platform::framework::Context;
using platform::framework::Platform;
using platform::framework::RunEvent;

struct AppOptions {
  // Builds the built-in context (on its own thread with an 8 MiB stack).
  std::function<Context()> build_context;  // empty: the program's built-in context
  std::chrono::nanoseconds watchdog_interval = std::chrono::seconds(5);
  // Called after each step of the set-up with the step's name (diagnostics and tests).
  std::function<void(std::string_view step)> on_setup_step;
  // End the process as soon as the run loop returns, as the desktop layer's own exit does: tasks may still
  // be running and must never see the application destroyed under them.
  bool end_process = false;
  // Ports of the local servers; tests use 0 (any free port).
  std::uint16_t socketio_port = 8101;
  std::uint16_t web_port = 8102;
};

// The process entry: no command line; the exit code is the code of the application's exit request.
int process_main();

// Builds the application on `platform` and runs it until it exits; returns the exit code (101 when the
// built-in context could not be built). With `end_process` it does not return once the run has begun.
int app_main(Platform& platform, AppOptions options = {});

void on_run_event(App& app, const RunEvent& event);
// A later start of the program: the running main window asks for attention and takes the focus.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

// Lives as long as one application run; the watchdog ends with it.
struct RunScope;

// Every `interval`: when the window "main" holds no web view, asks the application to exit with code 0.
rt::Task<void> main_window_watchdog(std::shared_ptr<RunScope> scope, std::chrono::nanoseconds interval);

// The set-up hook, in its fixed order; never fails (its failures stop the program).
void app_setup(App& app, const std::shared_ptr<RunScope>& scope, const AppOptions& options);

// The Socket.IO start gate: permits added so far, none before the server is started.
std::optional<std::size_t> socketio_start_gate_permits();

}  // namespace vortiq::app
