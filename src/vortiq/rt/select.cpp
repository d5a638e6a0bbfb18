#include "vortiq/rt/select.hpp"

#include "vortiq/rt/notify.hpp"

#include <random>

namespace vortiq::rt {

namespace detail {

std::size_t random_index(std::size_t n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

}  // namespace detail

Task<void> never() {
  Notify nobody;
  co_await nobody.notified();
}

}  // namespace vortiq::rt
