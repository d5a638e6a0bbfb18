// The shared/exclusive lock behind AsyncMutex and AsyncRwLock: FIFO grants, handed straight to the next
// waiter on release, one queue for coroutines and blocked threads.
#pragma once

#include "vortiq/rt/task.hpp"

#include <cstddef>
#include <memory>
#include <utility>

namespace vortiq::rt::detail {

class LockCore;

enum class LockMode : int { shared = 0, exclusive = 1 };

// Owns one grant of a LockCore; releasing wakes the next in line on its own executor.
template <LockMode Mode>
class LockGuard {
 public:
  LockGuard() = default;
  explicit LockGuard(LockCore* core) : core_(core) {}
  LockGuard(LockGuard&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
  LockGuard& operator=(LockGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      core_ = std::exchange(other.core_, nullptr);
    }
    return *this;
  }
  ~LockGuard() { unlock(); }

  void unlock();
  bool owns_lock() const { return core_ != nullptr; }
  explicit operator bool() const { return owns_lock(); }

 private:
  LockCore* core_ = nullptr;
};

// Owned through a shared_ptr by the lock object; guards point at it and must not outlive the lock.
class LockHandle {
 public:
  LockHandle();
  ~LockHandle();  // aborts the waits still queued
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;

  bool try_acquire(LockMode mode);
  Task<void> acquire(LockMode mode);
  void acquire_blocking(LockMode mode);  // throws operation_aborted if the lock is destroyed meanwhile
  std::size_t queue_length() const;
  LockCore* get() const;

 private:
  std::shared_ptr<LockCore> core_;
};

void release(LockCore* core, LockMode mode);

template <LockMode Mode>
void LockGuard<Mode>::unlock() {
  if (core_) release(std::exchange(core_, nullptr), Mode);
}

}  // namespace vortiq::rt::detail
