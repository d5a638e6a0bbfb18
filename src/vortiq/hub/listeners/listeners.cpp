#include "vortiq/hub/listeners/listeners.hpp"

#include "vortiq/rt/runtime.hpp"

#include <boost/asio/post.hpp>

namespace vortiq::hub::listeners {

namespace detail {

void spawn_detached(rt::Task<void> task) { rt::spawn(std::move(task)); }

}  // namespace detail

void listen_blocking(App& app, std::string_view name, BlockingHandler handler) {
  auto held = std::make_shared<const BlockingHandler>(std::move(handler));
  app.listen(name, [held](const Event& event) {
    boost::asio::post(rt::Runtime::global().blocking_pool(), [held, event] {
      try {
        (*held)(event);
      } catch (...) {
        rt::report_task_failure(std::current_exception());
      }
    });
  });
}

void listen_blocking(std::string_view name, BlockingHandler handler) {
  listen_blocking(handles::app_handle(), name, std::move(handler));
}

}  // namespace vortiq::hub::listeners
