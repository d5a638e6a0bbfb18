// AsyncRwLock: a FIFO reader/writer lock that coroutines and blocked threads share. Readers queued
// together are admitted together; a reader arriving behind a queued writer waits behind it.
#pragma once

#include "vortiq/rt/lock_core.hpp"
#include "vortiq/rt/task.hpp"

#include <cstddef>
#include <optional>

namespace vortiq::rt {

class AsyncRwLock {
 public:
  using ReadGuard = detail::LockGuard<detail::LockMode::shared>;
  using WriteGuard = detail::LockGuard<detail::LockMode::exclusive>;

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Wait in request order; cancellable (a cancelled wait leaves the queue or passes the lock on).
  Task<ReadGuard> read();
  Task<WriteGuard> write();
  // The same from a thread outside the runtime.
  ReadGuard read_blocking();
  WriteGuard write_blocking();
  // Succeed only when the lock can be granted now without overtaking a queued waiter.
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();
  // Waiters queued now, for diagnostics.
  std::size_t queue_length() const { return handle_.queue_length(); }

 private:
  detail::LockHandle handle_;
};

}  // namespace vortiq::rt
