#include "vortiq/platform/desktop/run_loop.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <vector>

namespace vortiq::platform::desktop {

using framework::RunEvent;

RunLoop::RunLoop() : thread_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() {
  for (unsigned source : signal_sources_) g_source_remove(source);
  std::lock_guard lock(mutex_);
  if (drain_source_ != 0) g_source_remove(drain_source_);
}

bool RunLoop::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    job = nullptr;  // outside the lock: dropping it may run destructors that post again
    return false;
  }
  jobs_.push_back(std::move(job));
  if (drain_source_ == 0)
    drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &RunLoop::drain_source, this, nullptr);
  return true;
}

bool RunLoop::takes_posts() {
  std::lock_guard lock(mutex_);
  return !closed_;
}

int RunLoop::drain_source(void* self) {
  static_cast<RunLoop*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void RunLoop::drain() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    drain_source_ = 0;
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) {
    try {
      job();
    } catch (const std::exception& e) {
      diag::errf("window loop job failed: %s", e.what());
    } catch (...) {
      diag::err("window loop job failed");
    }
    job = nullptr;
  }
}

int RunLoop::run(std::function<void(const RunEvent&)> on_run_event, std::function<bool()> start) {
  on_run_event_ = std::move(on_run_event);
  loop_ = g_main_loop_new(nullptr, FALSE);
  running_ = true;
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<RunLoop*>(self)->request_exit(0, true);
    return G_SOURCE_CONTINUE;
  };
  // Kept until the loop goes, not only while it runs: the pending saves and the process's end come after
  // `run` returns, and a second signal then (a service stop sends two) must not end the process by its
  // default action. Once the exit has begun, a signal asks for nothing more.
  if (signal_sources_.empty()) {
    // A closed terminal (browser mode) must not lose the settings of the last seconds either.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      signal_sources_.push_back(g_unix_signal_add(signal, on_signal, this));
  }

  if (start()) {
    g_main_loop_run(loop_);
  } else {
    exit_code_ = 1;
  }

  running_ = false;
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
    dropped.swap(jobs_);
  }
  dropped.clear();  // breaks the promises of waiting callers
  on_run_event_ = nullptr;
  return exit_code_;
}

void RunLoop::request_exit(int code, bool by_signal) {
  post([this, code, by_signal] { begin_exit(code, by_signal); });
}

void RunLoop::begin_exit(int code, bool by_signal) {
  if (exiting_ || !running_) return;
  exiting_ = true;
  exit_code_ = code;
  std::deque<std::function<void()>> dropped;
  {
    // From here on nothing new is done on the loop; callers waiting for it get their `if_gone` result.
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  event.by_signal = by_signal;
  raise(event);  // may block for the program's flush
  g_main_loop_quit(loop_);
}

void RunLoop::raise(const RunEvent& event) {
  if (on_run_event_) on_run_event_(event);
}

}  // namespace vortiq::platform::desktop
