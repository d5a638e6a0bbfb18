/*
 * The slow path of the lock: a request first tries for an immediate grant, and only when refused
 * moves the lock to the queue and waits there. The move books the current holders as grants in the
 * queue, then publishes kQueued. From then on releases go to the queue too.
 */
#include "vortiq/rt/async_rwlock.hpp"

#include <cassert>
#include <mutex>

namespace vortiq::rt {

void AsyncRwLock::move_to_queue() {
  std::lock_guard lock(moving_);
  std::uint32_t s = state_.load(std::memory_order_acquire);
  while (!(s & kQueued)) {
    // The queue is unused until the word says so: these grants on the holders' behalf cannot fail.
    const std::uint32_t readers = s / kReader;
    const bool writer = (s & kWriter) != 0;
    if (writer) {
      [[maybe_unused]] const bool granted = handle_.try_acquire(detail::LockMode::exclusive);
      assert(granted);
    }
    // With two readers s is 8, and 8 / kReader gives two shared grants.
    for (std::uint32_t i = 0; i < readers; ++i) {
      [[maybe_unused]] const bool granted = handle_.try_acquire(detail::LockMode::shared);
      assert(granted);
    }
    // The grants must be in place before kQueued shows, because a holder releasing after that
    // gives back a grant the queue must already count. A failed exchange reloads s for the next
    // round.
    if (state_.compare_exchange_strong(s, kQueued, std::memory_order_acq_rel, std::memory_order_acquire))
      return;
    // A holder came or went meanwhile: give the grants back (nobody waits yet) and count again.
    for (std::uint32_t i = 0; i < readers; ++i) detail::release(handle_.get(), detail::LockMode::shared);
    if (writer) detail::release(handle_.get(), detail::LockMode::exclusive);
  }
}

template <detail::LockMode Mode>
Task<AsyncRwLock::Guard<Mode>> AsyncRwLock::take() {
  if (auto guard = try_take<Mode>()) co_return std::move(*guard);
  move_to_queue();
  co_await handle_.acquire(Mode);
  co_return Guard<Mode>(this);
}

template <detail::LockMode Mode>
AsyncRwLock::Guard<Mode> AsyncRwLock::take_blocking() {
  if (auto guard = try_take<Mode>()) return std::move(*guard);
  move_to_queue();
  handle_.acquire_blocking(Mode);
  return Guard<Mode>(this);
}

// The header's inline read and write calls need these instantiations, as the template bodies are
// defined only here.
template Task<AsyncRwLock::ReadGuard> AsyncRwLock::take<detail::LockMode::shared>();
template Task<AsyncRwLock::WriteGuard> AsyncRwLock::take<detail::LockMode::exclusive>();
template AsyncRwLock::ReadGuard AsyncRwLock::take_blocking<detail::LockMode::shared>();
template AsyncRwLock::WriteGuard AsyncRwLock::take_blocking<detail::LockMode::exclusive>();

}  // namespace vortiq::rt
