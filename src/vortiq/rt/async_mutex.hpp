// AsyncMutex: a FIFO mutex that coroutines and blocked threads share; it may be held across co_await.
#pragma once

#include "vortiq/rt/lock_core.hpp"
#include "vortiq/rt/task.hpp"

#include <cstddef>
#include <optional>

namespace vortiq::rt {

class AsyncMutex {
 public:
  using Guard = detail::LockGuard<detail::LockMode::exclusive>;

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits in request order; cancellable (a cancelled wait leaves the queue or passes the lock on).
  Task<Guard> lock();
  // The same from a thread outside the runtime.
  Guard lock_blocking();
  // Takes the lock only when it is free and nobody is queued.
  std::optional<Guard> try_lock();
  // Waiters queued now, for diagnostics.
  std::size_t queue_length() const { return handle_.queue_length(); }

 private:
  detail::LockHandle handle_;
};

}  // namespace vortiq::rt
