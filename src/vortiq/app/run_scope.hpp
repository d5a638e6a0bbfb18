// One application run, as the tasks it starts see it: they act only while it lasts.
#pragma once

#include "vortiq/app/app.hpp"

#include <mutex>

namespace vortiq::app {

struct RunScope {
  // Runs `fn` unless the run has ended; the run cannot end meanwhile. False when it has ended.
  template <class F>
  bool while_running(F&& fn) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    fn();
    return true;
  }
  // The application is gone: its handles and its start gate go with it.
  void end();

 private:
  std::mutex mutex_;
  bool ended_ = false;
};

}  // namespace vortiq::app
