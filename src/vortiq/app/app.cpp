#include "vortiq/app/app.hpp"

#include "vortiq/app/run_scope.hpp"
#include "vortiq/base/allocator.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/leak_check.hpp"
#include "vortiq/commands/commands.hpp"
#include "vortiq/context/context.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/select/select_platform.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/start/local_servers.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <pthread.h>

namespace vortiq::app {

namespace fw = platform::framework;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const std::function<Context()>* build;
  std::optional<Context> context;
  std::string failure;
};

void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack, and only there.
expected<Context, std::string> build_context_on_its_thread(const std::function<Context()>& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (created != 0)
    hub::handles::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_setname_np(thread, "context-build");
  pthread_join(thread, nullptr);
  if (!job.context) return unexpected(std::move(job.failure));
  return std::move(*job.context);
}

}  // namespace

void RunScope::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  hub::handles::clear_handles();
  servers::start::drop_local_servers();
}

int process_main() {
  // A reader that went away (a closed pipe on standard output, a peer gone) is a write error to handle,
  // never the end of the process. Set before any thread starts, so every thread inherits it.
  std::signal(SIGPIPE, SIG_IGN);
  tune_allocator();
  auto platform = platform::make_default_platform();
  if (!platform) return 1;
  AppOptions options;
  options.end_process = true;
  return app_main(*platform, std::move(options));
}

int app_main(Platform& platform, AppOptions options) {
  if (!options.build_context) options.build_context = context::build_framework_context;
  auto context = build_context_on_its_thread(options.build_context);
  if (!context) {
    diag::errf("creating the generated context panicked: %s", context.error().c_str());
    return 101;
  }

  auto scope = std::make_shared<RunScope>();
  // Single instance, dialogs, clipboard, shell and file system are services of the desktop layer itself.
  fw::AppCallbacks callbacks;
  callbacks.on_second_instance = on_second_instance;
  callbacks.invoke_handler = commands::invoke_handler;
  callbacks.invoke_on_arrival = commands::invoke_on_arrival;
  callbacks.setup = [scope, &options](App& app) { app_setup(app, scope, options); };
  callbacks.on_run_event = on_run_event;
  // The only back-end emits that back-end listeners hear: the stop hotkey's cancel, the input hook's key
  // sequences and the installer's deploy request.
  callbacks.backend_routed_events = {"executor::cancel-all::post", "input::key-sequence::post",
                                     "integration::deploy::req"};

  std::unique_ptr<App> app;
  try {
    app = std::make_unique<App>(std::move(*context), platform, std::move(callbacks));
  } catch (const std::exception& e) {
    hub::handles::fatal(std::string("error on build app: ") + e.what());
  }
  const int code = app->run();
  // Also where no exit was requested (a start that failed).
  hub::handles::run_before_stop();
  if (options.end_process) {
    // Every pending save was written before the run loop returned; the diagnostics get a short wait, so
    // that a blocked output cannot keep the process.
    std::fflush(nullptr);
    diag::flush();
    check_leaks_now();
    std::_Exit(code);
  }
  scope->end();
  return code;
}

void on_run_event(App& app, const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::ExitRequested:
      // Keys first: the saves below may take a while, and the user's game must not see them held meanwhile.
      hub::handles::run_before_stop();
      // The main thread waits here until every pending save is written; the exit then proceeds. A signal
      // (a log-out, a service stop) may be followed by a kill: the saves run at once instead of waiting out
      // their delays.
      if (event.by_signal) {
        misc::debouncer::debouncer_flush_now();
      } else {
        misc::debouncer::debouncer_flush();
      }
      break;
    case RunEvent::Kind::Window:
      if (event.window.kind == fw::WindowEventKind::Destroyed && event.window.label == "main") app.exit(0);
      break;
    case RunEvent::Kind::Other:
      break;
  }
}

void on_second_instance(App&, std::vector<std::string>, std::string) {
  // A start before the set-up has stored the main window finds nothing to bring forward.
  if (!hub::handles::has_main_window()) return;
  auto main = hub::handles::main_window();
  // Best effort: a window manager that refuses either leaves the window where it is.
  (void)main->request_user_attention(fw::UserAttention::Critical);
  (void)main->set_focus();
}

rt::Task<void> main_window_watchdog(std::shared_ptr<RunScope> scope, std::chrono::nanoseconds interval) {
  for (;;) {
    co_await rt::sleep(interval);
    const bool running = scope->while_running([] {
      if (hub::handles::main_window()->webviews().empty()) hub::handles::app_handle().exit(0);
    });
    if (!running) co_return;
  }
}

}  // namespace vortiq::app
