// Notify: wakes waiting tasks; a notify_one with nobody waiting keeps one permit for the next wait.
#pragma once

#include "vortiq/rt/task.hpp"

#include <memory>

namespace vortiq::rt {

namespace detail {
class NotifyCore;
}

class Notify {
 public:
  Notify();
  ~Notify();  // aborts the waits still queued
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the longest-waiting task, or stores one permit (at most one) when nobody waits.
  void notify_one();
  // Wakes every task waiting now; stores no permit.
  void notify_waiters();
  // Completes on a notification or at once by taking the stored permit. Cancellable: a cancelled wait
  // that had already been handed a notify_one passes it on.
  Task<void> notified();

 private:
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace vortiq::rt
