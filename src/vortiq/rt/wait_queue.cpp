/*
 * Moves waiters between queued, woken and done under the core's mutex, and gathers the woken ones
 * in a list so that their hooks run only after unlocking. A woken coroutine passes through settle,
 * which decides whether the wait succeeded; a blocked thread sleeps on its own condition variable
 * instead.
 */
#include "vortiq/rt/wait_queue.hpp"

namespace vortiq::rt::detail {

// A waiter that is ready at once never enters the queue, so its position_ stays unset.
void WaitCore::park_locked(const std::shared_ptr<Waiter>& waiter, bool ready_now) {
  if (ready_now) {
    waiter->phase = Waiter::Phase::woken;
    return;
  }
  waiter->phase = Waiter::Phase::queued;
  waiter->position_ = queue_.insert(queue_.end(), waiter);
}

// Valid only in phase queued, since popping the waiter invalidates position_.
void WaitCore::unlink_locked(Waiter& waiter) {
  queue_.erase(waiter.position_);
}

void WaitCore::wake_front_locked(bool handoff, Wakeups& woken) {
  auto waiter = std::move(queue_.front());
  queue_.pop_front();
  waiter->phase = Waiter::Phase::woken;
  waiter->handoff = handoff;
  woken.push_back(std::move(waiter));
}

void WaitCore::wake_all_locked(Wakeups& woken) {
  while (!queue_.empty()) wake_front_locked(false, woken);
}

void WaitCore::flush(Wakeups& woken) {
  if (woken.empty()) return;
  auto self = shared_from_this();
  for (auto& waiter : woken) waiter->resume(self, waiter);
  woken.clear();
}

void WaitCore::close_queue() {
  std::list<std::shared_ptr<Waiter>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    // Marked done under the lock, so a cancel arriving later finds nothing to do and the wait is
    // not aborted twice.
    for (auto& waiter : dropped) waiter->phase = Waiter::Phase::done;
  }
  for (auto& waiter : dropped) waiter->abort(waiter);
}

void WaitCore::cancel(const std::shared_ptr<Waiter>& waiter) {
  Wakeups woken;
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    if (waiter->phase == Waiter::Phase::queued) {
      unlink_locked(*waiter);
      waiter->phase = Waiter::Phase::done;
      left_queue_locked(*waiter, woken);
      dropped = true;
    } else if (waiter->phase == Waiter::Phase::woken) {
      // Its resumption is already under way; settle reads this flag and returns any handoff.
      waiter->cancel_requested = true;
    }
  }
  flush(woken);
  if (dropped) waiter->abort(waiter);
}

bool WaitCore::settle(Waiter& waiter) {
  Wakeups woken;
  bool ok;
  {
    std::lock_guard lock(mutex_);
    ok = !waiter.cancel_requested;
    if (!ok && waiter.handoff) give_back_locked(waiter, woken);
    waiter.phase = Waiter::Phase::done;
  }
  flush(woken);
  return ok;
}

bool BlockingWaiter::block() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return state_ != State::waiting; });
  return state_ == State::woken;
}

void BlockingWaiter::signal(State state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  cv_.notify_one();
}

}  // namespace vortiq::rt::detail
