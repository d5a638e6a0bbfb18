#include "vortiq/rt/lock_core.hpp"

#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/wait_queue.hpp"

#include <boost/system/system_error.hpp>

#include <cassert>

namespace vortiq::rt::detail {

class LockCore final : public WaitCore {
 public:
  bool try_acquire(LockMode mode) {
    std::lock_guard lock(mutex_);
    return try_acquire_locked(mode);
  }

  Task<void> acquire(LockMode mode) {
    return wait(static_cast<int>(mode), [this, mode](Waiter& waiter) {
      if (!try_acquire_locked(mode)) return false;
      waiter.handoff = true;
      return true;
    });
  }

  bool acquire_blocking(LockMode mode) {
    return wait_blocking(static_cast<int>(mode), [this, mode](Waiter&) { return try_acquire_locked(mode); });
  }

  void release(LockMode mode) {
    Wakeups woken;
    {
      std::lock_guard lock(mutex_);
      release_locked(mode, woken);
    }
    flush(woken);
  }

  std::size_t queue_length() const {
    std::lock_guard lock(mutex_);
    return queued_locked();
  }

 protected:
  // A queued writer that leaves may unblock the readers behind it.
  void left_queue_locked(Waiter&, Wakeups& woken) override { grant_locked(woken); }
  void give_back_locked(Waiter& waiter, Wakeups& woken) override {
    release_locked(static_cast<LockMode>(waiter.kind), woken);
  }

 private:
  // Nobody overtakes a queued waiter: a reader arriving behind a queued writer waits too.
  bool try_acquire_locked(LockMode mode) {
    if (queued_locked() != 0 || writer_) return false;
    if (mode == LockMode::exclusive) {
      if (readers_ != 0) return false;
      writer_ = true;
    } else {
      ++readers_;
    }
    return true;
  }

  void release_locked(LockMode mode, Wakeups& woken) {
    if (mode == LockMode::exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    grant_locked(woken);
  }

  // Hands the lock to the queue's head: one writer, or every reader up to the next writer.
  void grant_locked(Wakeups& woken) {
    while (Waiter* next = front_locked()) {
      if (writer_) return;
      if (static_cast<LockMode>(next->kind) == LockMode::exclusive) {
        if (readers_ != 0) return;
        writer_ = true;
        wake_front_locked(true, woken);
        return;
      }
      ++readers_;
      wake_front_locked(true, woken);
    }
  }

  std::size_t readers_ = 0;
  bool writer_ = false;
};

LockHandle::LockHandle() : core_(std::make_shared<LockCore>()) {}
LockHandle::~LockHandle() {
  core_->close_queue();
}
bool LockHandle::try_acquire(LockMode mode) {
  return core_->try_acquire(mode);
}
Task<void> LockHandle::acquire(LockMode mode) {
  return core_->acquire(mode);
}
void LockHandle::acquire_blocking(LockMode mode) {
  // A worker blocked here may be the one that would have released the lock.
  assert(!Runtime::on_worker_thread());
  if (!core_->acquire_blocking(mode)) throw boost::system::system_error(asio::error::operation_aborted);
}
std::size_t LockHandle::queue_length() const {
  return core_->queue_length();
}
LockCore* LockHandle::get() const {
  return core_.get();
}

void release(LockCore* core, LockMode mode) {
  core->release(mode);
}

}  // namespace vortiq::rt::detail
