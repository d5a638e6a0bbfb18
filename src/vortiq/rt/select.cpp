#include "vortiq/rt/select.hpp"

#include <boost/asio/steady_timer.hpp>

#include <random>

namespace vortiq::rt {

namespace detail {

std::size_t random_index(std::size_t n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

}  // namespace detail

Task<void> never() {
  // A timer that never expires: its pending wait belongs to the execution context, which frees it when it
  // shuts down. A primitive of the frame's own would hold the frame that holds it, so a wait left pending
  // at the end could never be freed, nor the select and the task above it.
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vortiq::rt
