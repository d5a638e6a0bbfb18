// SmallMutex: a four-byte mutex for the many small objects whose lock is held for a few instructions (a
// control channel per level of every running execution), where std::mutex's forty bytes would dominate
// the object. Uncontended lock and unlock are one atomic operation each; a contended lock sleeps on the
// word itself instead of spinning. Meets the standard Lockable requirements (std::lock_guard and
// std::unique_lock work with it).
#pragma once

#include <atomic>
#include <cstdint>

namespace vortiq::rt {

class SmallMutex {
 public:
  SmallMutex() = default;
  SmallMutex(const SmallMutex&) = delete;
  SmallMutex& operator=(const SmallMutex&) = delete;

  void lock() noexcept {
    std::uint32_t expected = kFree;
    if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
    // Contended: mark the lock as having sleepers, so that its holder wakes one on release.
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree) state_.wait(kContended);
  }

  bool try_lock() noexcept {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire);
  }

  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0, kLocked = 1, kContended = 2;
  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace vortiq::rt
