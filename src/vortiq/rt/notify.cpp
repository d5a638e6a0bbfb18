/*
 * Waits queue in a shared core, which hands a notify_one to the front waiter or keeps it as a
 * permit. Wakeups are collected under the mutex and flushed once it is released. The public
 * methods only forward to the core.
 */
#include "vortiq/rt/notify.hpp"

#include "vortiq/rt/wait_queue.hpp"

namespace vortiq::rt {
namespace detail {

class NotifyCore final : public WaitCore {
 public:
  void notify_one() {
    Wakeups woken;
    {
      std::lock_guard lock(mutex_);
      notify_one_locked(woken);
    }
    flush(woken);
  }

  void notify_waiters() {
    Wakeups woken;
    {
      std::lock_guard lock(mutex_);
      wake_all_locked(woken);
    }
    flush(woken);
  }

  Task<void> notified() {
    return wait(0, [this](Waiter& waiter) {
      if (!permit_) return false;
      permit_ = false;
      waiter.handoff = true;
      return true;
    });
  }

 protected:
  // A notification handed to a wait that gives it back goes to the next waiter, or becomes the
  // permit again.
  void give_back_locked(Waiter&, Wakeups& woken) override { notify_one_locked(woken); }

 private:
  void notify_one_locked(Wakeups& woken) {
    if (front_locked()) {
      wake_front_locked(true, woken);
    } else {
      // A flag, not a count: three calls with nobody waiting let one later wait through.
      permit_ = true;
    }
  }

  bool permit_ = false;
};

}  // namespace detail

Notify::Notify() : core_(std::make_shared<detail::NotifyCore>()) {}
Notify::~Notify() {
  core_->close_queue();
}
void Notify::notify_one() {
  core_->notify_one();
}
void Notify::notify_waiters() {
  core_->notify_waiters();
}
Task<void> Notify::notified() {
  return core_->notified();
}

}  // namespace vortiq::rt
