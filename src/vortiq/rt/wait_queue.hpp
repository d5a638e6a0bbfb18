// The waiting machinery every primitive here shares: a FIFO queue of parked waits, each resumed on its
// own executor (never inline, never under the queue's lock), cancellable through its cancellation slot,
// and a blocking variant for threads outside the runtime.
//
// Cancellation rule: a wait that was already woken but has not resumed yet when it is cancelled gives
// what it was handed (a permit, a lock) back to the primitive, so a losing branch of rt::select loses
// nothing. For the same reason a primitive takes nothing before its first wait: what the ready check
// takes is marked as a handoff, anything else is taken only after the wait has resumed. Cancellation
// must be requested from the waiting coroutine's own executor (a strand), which rt::select guarantees.
#pragma once

#include "vortiq/rt/task.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vortiq::rt::detail {

class WaitCore;

// One parked wait. Every field but the virtual hooks is guarded by the owning core's mutex.
class Waiter {
 public:
  enum class Phase { queued, woken, done };

  explicit Waiter(int kind) : kind(kind) {}
  virtual ~Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Called outside the core's lock once the wait has succeeded (it may still be cancelled before it resumes).
  virtual void resume(std::shared_ptr<WaitCore> core, std::shared_ptr<Waiter> self) = 0;
  // Called outside the core's lock when the wait left the queue without success.
  virtual void abort(std::shared_ptr<Waiter> self) = 0;

  const int kind;  // the primitive's own tag (shared or exclusive, ...)
  Phase phase = Phase::queued;
  bool handoff = false;  // woken holding something the core takes back if the wait is cancelled
  bool cancel_requested = false;

 private:
  friend class WaitCore;
  std::list<std::shared_ptr<Waiter>>::iterator position_;
};

// The shared state of a primitive: its mutex and its queue of waiters. Primitives derive from it and
// keep their own state under the same mutex.
class WaitCore : public std::enable_shared_from_this<WaitCore> {
 public:
  using Wakeups = std::vector<std::shared_ptr<Waiter>>;

  WaitCore() = default;
  virtual ~WaitCore() = default;
  WaitCore(const WaitCore&) = delete;
  WaitCore& operator=(const WaitCore&) = delete;

  // Waits until `ready(waiter)` holds when checked under the lock at the start, or until the primitive
  // wakes the waiter. `ready` may take what it tests for and then sets `waiter.handoff`. Throws
  // operation_aborted when cancelled or when the primitive closes its queue.
  template <class Ready>
  Task<void> wait(int kind, Ready ready);

  // The same for a thread outside the runtime; not cancellable. False when the primitive closed its queue.
  template <class Ready>
  bool wait_blocking(int kind, Ready ready);

  // Aborts every queued waiter (the primitive is going away).
  void close_queue();

  // Posts the resumption of every waiter woken under the lock. Call after unlocking.
  void flush(Wakeups& woken);

  void cancel(const std::shared_ptr<Waiter>& waiter);  // from the waiter's cancellation slot
  bool settle(Waiter& waiter);                         // on the waiter's executor: false if it was cancelled

 protected:
  // Hooks, under the lock: a queued waiter left by cancellation; a woken waiter's handoff came back.
  virtual void left_queue_locked(Waiter&, Wakeups&) {}
  virtual void give_back_locked(Waiter&, Wakeups&) {}

  Waiter* front_locked() const { return queue_.empty() ? nullptr : queue_.front().get(); }
  std::size_t queued_locked() const { return queue_.size(); }
  void wake_front_locked(bool handoff, Wakeups& woken);
  void wake_all_locked(Wakeups& woken);

  mutable std::mutex mutex_;

 private:
  void park_locked(const std::shared_ptr<Waiter>& waiter, bool ready_now);
  void unlink_locked(Waiter& waiter);

  std::list<std::shared_ptr<Waiter>> queue_;
};

// Removes a parked wait from its core when the awaiting operation is cancelled.
class CancelWait {
 public:
  CancelWait(std::weak_ptr<WaitCore> core, std::weak_ptr<Waiter> waiter)
      : core_(std::move(core)), waiter_(std::move(waiter)) {}
  void operator()(asio::cancellation_type type) {
    if (type == asio::cancellation_type::none) return;
    auto core = core_.lock();
    auto waiter = waiter_.lock();
    if (core && waiter) core->cancel(waiter);
  }

 private:
  std::weak_ptr<WaitCore> core_;
  std::weak_ptr<Waiter> waiter_;
};

// A coroutine's wait: completes its handler on the handler's own executor.
template <class Handler>
class AsyncWaiter final : public Waiter {
 public:
  AsyncWaiter(int kind, Handler handler)
      : Waiter(kind),
        work_(
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  // Installs the cancellation handler; done before the waiter becomes visible to other threads.
  void arm(const std::shared_ptr<WaitCore>& core, const std::shared_ptr<AsyncWaiter>& self) {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) slot.template emplace<CancelWait>(core, self);
  }

  void resume(std::shared_ptr<WaitCore> core, std::shared_ptr<Waiter> self) override {
    asio::post(work_,
               [core = std::move(core), self = std::static_pointer_cast<AsyncWaiter>(std::move(self))] {
                 const bool ok = core->settle(*self);
                 self->complete(ok ? boost::system::error_code() : asio::error::operation_aborted);
               });
  }

  void abort(std::shared_ptr<Waiter> self) override {
    asio::post(work_, [self = std::static_pointer_cast<AsyncWaiter>(std::move(self))] {
      self->complete(asio::error::operation_aborted);
    });
  }

 private:
  void complete(boost::system::error_code error) {
    auto handler = std::move(*handler_);
    handler_.reset();
    std::move(handler)(error);
  }

  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
  std::optional<Handler> handler_;
};

// A blocked thread's wait.
class BlockingWaiter final : public Waiter {
 public:
  using Waiter::Waiter;
  void resume(std::shared_ptr<WaitCore>, std::shared_ptr<Waiter>) override { signal(State::woken); }
  void abort(std::shared_ptr<Waiter>) override { signal(State::aborted); }
  bool block();  // true: woken; false: aborted

 private:
  enum class State { waiting, woken, aborted };
  void signal(State state);

  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::waiting;
};

template <class Ready>
Task<void> WaitCore::wait(int kind, Ready ready) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [core = shared_from_this(), kind, ready = std::move(ready)](auto handler) mutable {
        auto waiter = std::make_shared<AsyncWaiter<decltype(handler)>>(kind, std::move(handler));
        waiter->arm(core, waiter);
        bool ready_now;
        {
          std::lock_guard lock(core->mutex_);
          ready_now = ready(*waiter);
          core->park_locked(waiter, ready_now);
        }
        if (ready_now) waiter->resume(core, waiter);
      },
      asio::use_awaitable);
}

template <class Ready>
bool WaitCore::wait_blocking(int kind, Ready ready) {
  auto waiter = std::make_shared<BlockingWaiter>(kind);
  {
    std::lock_guard lock(mutex_);
    if (ready(*waiter)) return true;
    park_locked(waiter, false);
  }
  return waiter->block();
}

}  // namespace vortiq::rt::detail
