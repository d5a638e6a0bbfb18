/*
 * Passes a window's events to its own handlers, then to the run loop.
 */
#include "vortiq/platform/desktop/window_events.hpp"

namespace vortiq::platform::desktop {

using framework::WindowEvent;

void WindowEvents::add(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void WindowEvents::dispatch(framework::WindowEventKind kind, RunLoop& loop) {
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;  // a handler may add another one
  }
  const WindowEvent event{label_, kind};
  // Called without the mutex, because a handler calling `add` would otherwise lock it twice. One
  // added now first hears the next event.
  for (const auto& handler : handlers) handler(event);
  framework::RunEvent run_event;
  run_event.kind = framework::RunEvent::Kind::Window;
  run_event.window = event;
  loop.raise(run_event);
}

}  // namespace vortiq::platform::desktop
