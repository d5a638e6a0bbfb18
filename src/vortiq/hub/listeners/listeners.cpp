/*
 * Takes event handlers off the delivery thread. Plain blocking listeners post each event to the
 * blocking pool with no order among them. Ordered work goes under string keys into one shared set
 * of serial queues, so window events and jobs under callers' own keys can wait for each other. The
 * overloads without an application read APP_HANDLE, which must be set by then.
 */
#include "vortiq/hub/listeners/listeners.hpp"

#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/serial.hpp"

#include <boost/asio/post.hpp>

namespace vortiq::hub::listeners {

namespace detail {

void spawn_detached(rt::Task<void> task) {
  rt::spawn(std::move(task));
}

}  // namespace detail

void listen_blocking(App& app, std::string_view name, BlockingHandler handler) {
  // The listener and each pending job share this one handler, so its captures live until the last
  // job is done. The event is copied into the job, which may run after the callback has returned.
  auto held = std::make_shared<const BlockingHandler>(std::move(handler));
  app.listen(name, [held](const Event& event) {
    boost::asio::post(rt::Runtime::global().blocking_pool(), [held, event] {
      try {
        (*held)(event);
      } catch (...) {
        // A throwing handler is reported here and its exception does not reach the pool's thread.
        rt::report_task_failure(std::current_exception());
      }
    });
  });
}

void listen_blocking(std::string_view name, BlockingHandler handler) {
  listen_blocking(handles::app_handle(), name, std::move(handler));
}

namespace {

rt::SerialQueues& ordered() {
  static auto* queues =
      new rt::SerialQueues(rt::SerialQueues::Where::blocking_pool);  // outlives tasks at exit
  return *queues;
}

rt::SerialQueues::Where place(RunsOn where) {
  return where == RunsOn::workers ? rt::SerialQueues::Where::workers : rt::SerialQueues::Where::blocking_pool;
}

// A window's turn; the others' keys are prefixed so that no key of theirs is a window's.
std::string window_key(std::string_view window) {
  return "window:" + std::string(window);
}
// A window "main" and a caller's key "main" become "window:main" and "own:main", and so queue
// apart.
std::vector<std::string> own_keys(std::vector<std::string> keys) {
  for (auto& key : keys) key.insert(0, "own:");
  return keys;
}

}  // namespace

void in_window_order(std::string_view window, std::vector<std::string> others, OrderedJob job, RunsOn where) {
  auto keys = own_keys(std::move(others));
  keys.push_back(window_key(window));
  // The job waits under all its keys at once: with `others` {"a"} and window "main" it follows
  // earlier jobs of either. `where` is chosen per job, so jobs in one queue may run in different
  // places and still keep their order.
  ordered().push(std::move(keys), std::move(job), place(where));
}

void in_order(std::vector<std::string> keys, OrderedJob job, RunsOn where) {
  ordered().push(own_keys(std::move(keys)), std::move(job), place(where));
}

void listen_in_window_order(App& app, std::string_view name, BlockingHandler handler) {
  auto held = std::make_shared<const BlockingHandler>(std::move(handler));
  // Called on the delivery thread, which hands one window's events on in the order that window sent them.
  app.listen(name, [held](const Event& event) {
    in_window_order(
        event.source_window, {}, [held, event] { (*held)(event); }, RunsOn::blocking_pool);
  });
}

void listen_in_window_order(std::string_view name, BlockingHandler handler) {
  listen_in_window_order(handles::app_handle(), name, std::move(handler));
}

}  // namespace vortiq::hub::listeners
