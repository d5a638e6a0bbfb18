// Blocking work that can end early. fn runs on the blocking pool with a stop token; cancelling the
// awaiting task (asio cancellation, such as the losing side of `a || b`) requests the stop, and the
// task resumes when fn returns.
#pragma once

#include "vortiq/rt/runtime.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>

#include <stop_token>

namespace vortiq::rt {

namespace detail {
template <class F>
auto run_blocking_stoppable(BlockingPool& pool, F fn) -> Task<std::invoke_result_t<F, std::stop_token>> {
  using R = std::invoke_result_t<F, std::stop_token>;
  static_assert(!std::is_void_v<R>, "return what the work achieved, so a stopped run can be told apart");
  auto resume_on = co_await asio::this_coro::executor;
  auto stop = std::make_shared<std::stop_source>();
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
  auto initiation = [&pool, resume_on, stop](auto handler, F fn) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      // Outlives the work harmlessly: a late request only stops a finished source.
      slot.assign([stop](asio::cancellation_type type) {
        if (type != asio::cancellation_type::none) stop->request_stop();
      });
    }
    asio::post(pool, [resume_on, stop, fn = std::move(fn), handler = std::move(handler)]() mutable {
      std::exception_ptr error;
      std::optional<R> result;
      try {
        result.emplace(fn(stop->get_token()));
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(resume_on, [handler = std::move(handler), error, result = std::move(result)]() mutable {
        std::move(handler)(error, std::move(result));
      });
    });
  };
  std::optional<R> value = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                                         void(std::exception_ptr, std::optional<R>)>(
      std::move(initiation), asio::use_awaitable, std::move(fn));
  co_return std::move(*value);
}
}  // namespace detail

// Jobs are passed as `blocking` takes them: a job whose destructor does work is named first.
template <class F>
requires std::is_trivially_destructible_v<F>
auto blocking_stoppable(BlockingPool& pool, F fn) {
  return detail::run_blocking_stoppable(pool, std::move(fn));
}
template <class F>
requires(!std::is_trivially_destructible_v<F>) auto blocking_stoppable(BlockingPool& pool, F& fn) {
  return detail::run_blocking_stoppable(pool, std::move(fn));
}
template <class F>
requires(!std::is_reference_v<F> && !std::is_trivially_destructible_v<F>) void blocking_stoppable(
    BlockingPool& pool, F&& fn) = delete;  // name the job first

template <class F>
auto blocking_stoppable(F&& fn)
    -> decltype(blocking_stoppable(Runtime::global().blocking_pool(), std::forward<F>(fn))) {
  return blocking_stoppable(Runtime::global().blocking_pool(), std::forward<F>(fn));
}

}  // namespace vortiq::rt
