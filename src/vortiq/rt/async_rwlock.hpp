// AsyncRwLock: a FIFO reader/writer lock that coroutines and blocked threads share. Readers queued
// together are admitted together; a reader arriving behind a queued writer waits behind it.
//
// Uncontended, taking and releasing are one atomic operation on a state word, with no mutex: a live
// event takes and releases the locks of a hundred trigger states. The first time someone has to wait,
// the lock moves for good to the queue behind it (the holders of the moment are handed over to it),
// and from then on every grant goes through that queue, in request order.
#pragma once

#include "vortiq/rt/lock_core.hpp"
#include "vortiq/rt/small_mutex.hpp"
#include "vortiq/rt/task.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace vortiq::rt {

class AsyncRwLock {
 public:
  // Owns one grant; must not outlive the lock.
  template <detail::LockMode Mode>
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncRwLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    void unlock() {
      if (lock_) std::exchange(lock_, nullptr)->release(Mode);
    }
    bool owns_lock() const { return lock_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }

   private:
    AsyncRwLock* lock_ = nullptr;
  };
  using ReadGuard = Guard<detail::LockMode::shared>;
  using WriteGuard = Guard<detail::LockMode::exclusive>;

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Wait in request order; cancellable (a cancelled wait leaves the queue or passes the lock on).
  Task<ReadGuard> read() { return take<detail::LockMode::shared>(); }
  Task<WriteGuard> write() { return take<detail::LockMode::exclusive>(); }
  // The same from a thread outside the runtime.
  ReadGuard read_blocking() { return take_blocking<detail::LockMode::shared>(); }
  WriteGuard write_blocking() { return take_blocking<detail::LockMode::exclusive>(); }
  // Succeed only when the lock can be granted now without overtaking a queued waiter.
  std::optional<ReadGuard> try_read() { return try_take<detail::LockMode::shared>(); }
  std::optional<WriteGuard> try_write() { return try_take<detail::LockMode::exclusive>(); }
  // Waiters queued now, for diagnostics.
  std::size_t queue_length() const { return handle_.queue_length(); }

 private:
  // The state word: a writer, the lock moved to the queue, and readers counted from bit 2.
  static constexpr std::uint32_t kWriter = 1, kQueued = 2, kReader = 4;
  enum class Fast { granted, busy, queued };

  Fast try_fast(detail::LockMode mode) {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (s & kQueued) return Fast::queued;
      if (s & kWriter) return Fast::busy;
      if (mode == detail::LockMode::exclusive && s != 0) return Fast::busy;
      const std::uint32_t next = mode == detail::LockMode::exclusive ? kWriter : s + kReader;
      if (state_.compare_exchange_weak(s, next, std::memory_order_acquire, std::memory_order_relaxed))
        return Fast::granted;
    }
  }

  void release(detail::LockMode mode) {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (s & kQueued) return detail::release(handle_.get(), mode);  // the queue counts this grant
      const std::uint32_t next = mode == detail::LockMode::exclusive ? 0 : s - kReader;
      if (state_.compare_exchange_weak(s, next, std::memory_order_release, std::memory_order_relaxed)) return;
    }
  }

  template <detail::LockMode Mode>
  std::optional<Guard<Mode>> try_take() {
    if (auto fast = try_fast(Mode); fast != Fast::queued) {
      if (fast == Fast::busy) return std::nullopt;
      return Guard<Mode>(this);
    }
    if (!handle_.try_acquire(Mode)) return std::nullopt;
    return Guard<Mode>(this);
  }
  template <detail::LockMode Mode>
  Task<Guard<Mode>> take();
  template <detail::LockMode Mode>
  Guard<Mode> take_blocking();

  // Hands the holders of the moment to the queue and leaves every later grant to it.
  void move_to_queue();

  std::atomic<std::uint32_t> state_{0};
  SmallMutex moving_;  // one mover at a time
  detail::LockHandle handle_;
};

}  // namespace vortiq::rt
