// The event handlers of one window; every event also reaches the program as a run event.
#pragma once

#include "vortiq/platform/desktop/run_loop.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vortiq::platform::desktop {

class WindowEvents {
 public:
  explicit WindowEvents(std::string label) : label_(std::move(label)) {}

  // From any thread.
  void add(std::function<void(const framework::WindowEvent&)> handler);

  // Loop thread only: the window's handlers first, then the program's run-event handler.
  void dispatch(framework::WindowEventKind kind, RunLoop& loop);

 private:
  const std::string label_;
  std::mutex mutex_;
  std::vector<std::function<void(const framework::WindowEvent&)>> handlers_;
};

}  // namespace vortiq::platform::desktop
