#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace vortiq::rt {
namespace {

TEST(Blocking, ReturnsValueAndRethrowsOnCaller) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  std::promise<std::pair<int, std::string>> done;
  spawn(runtime.io(), [&]() -> Task<void> {
    int value = co_await blocking(runtime.blocking_pool(), [] { return 41 + 1; });
    std::string error;
    try {
      co_await blocking(runtime.blocking_pool(), []() -> void { throw std::runtime_error("disk full"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    done.set_value({value, error});
  }());
  auto [value, error] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(error, "disk full");
}

}  // namespace
}  // namespace vortiq::rt
