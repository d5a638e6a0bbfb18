#include "vortiq/rt/async_mutex.hpp"

namespace vortiq::rt {
namespace {

template <detail::LockMode Mode>
Task<detail::LockGuard<Mode>> acquire(detail::LockHandle& handle) {
  // Taken on the spot while free and nobody waits, as AsyncRwLock does: an awaited grant resumes through
  // the runtime's queue, and so on any worker, which moves a busy task from thread to thread.
  if (!handle.try_acquire(Mode)) co_await handle.acquire(Mode);
  co_return detail::LockGuard<Mode>(handle.get());
}

template <detail::LockMode Mode>
detail::LockGuard<Mode> acquire_blocking(detail::LockHandle& handle) {
  handle.acquire_blocking(Mode);
  return detail::LockGuard<Mode>(handle.get());
}

template <detail::LockMode Mode>
std::optional<detail::LockGuard<Mode>> try_acquire(detail::LockHandle& handle) {
  if (!handle.try_acquire(Mode)) return std::nullopt;
  return detail::LockGuard<Mode>(handle.get());
}

}  // namespace

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  return acquire<detail::LockMode::exclusive>(handle_);
}
AsyncMutex::Guard AsyncMutex::lock_blocking() {
  return acquire_blocking<detail::LockMode::exclusive>(handle_);
}
std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  return try_acquire<detail::LockMode::exclusive>(handle_);
}

}  // namespace vortiq::rt
