// The loop of the program's main ("GUI") thread on the default GLib main context: jobs posted to it from any
// thread, the run events, and the one exit sequence both platforms share.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;

namespace vortiq::platform::desktop {

class RunLoop {
 public:
  // Binds the loop to the calling thread, which must be the one that later calls `run`.
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  bool on_loop_thread() const { return std::this_thread::get_id() == thread_; }

  // Queues `job` for the loop thread (never runs it inline). False, with the job dropped, once the exit
  // has begun: nothing more is done on the loop then.
  bool post(std::function<void()> job);
  // Whether a post now would be taken: false once the exit has begun. Any thread.
  bool takes_posts();

  // Runs `job` on the loop thread and returns its result: inline when called there, else the caller waits.
  // `if_gone` is the result when the job cannot run any more (the exit has begun).
  template <class R>
  R call(std::function<R()> job, R if_gone);

  // Runs the loop on the calling thread. `start` runs first, on the loop; when it returns false the run ends
  // at once with code 1. Then every run event goes to `on_run_event` until an exit request has been handled.
  // SIGINT, SIGTERM and SIGHUP ask for the exit with code 0, so pending saves are still written; from then
  // until the loop is destroyed they are caught and end nothing.
  int run(std::function<void(const framework::RunEvent&)> on_run_event, std::function<bool()> start);

  // From any thread: raises ExitRequested on the loop thread (its handler may block there), then ends `run`
  // with `code`. Later requests are ignored.
  void request_exit(int code, bool by_signal = false);

  // Loop thread only: hands a run event to the program.
  void raise(const framework::RunEvent& event);

 private:
  static int drain_source(void* self);
  void drain();
  void begin_exit(int code, bool by_signal);

  const std::thread::id thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  unsigned drain_source_ = 0;             // GLib source id while a drain is scheduled
  std::vector<unsigned> signal_sources_;  // SIGINT, SIGTERM and SIGHUP, from the first run on
  bool closed_ = false;                   // the exit has begun: posts are refused

  GMainLoop* loop_ = nullptr;
  bool running_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  std::function<void(const framework::RunEvent&)> on_run_event_;
};

template <class R>
R RunLoop::call(std::function<R()> job, R if_gone) {
  if (on_loop_thread()) return job();
  auto promise = std::make_shared<std::promise<R>>();
  auto result = promise->get_future();
  if (!post([promise, job = std::move(job)] { promise->set_value(job()); })) return if_gone;
  try {
    return result.get();
  } catch (const std::future_error&) {  // dropped unrun: the loop is gone
    return if_gone;
  }
}

}  // namespace vortiq::platform::desktop
