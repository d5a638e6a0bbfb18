// select: runs several tasks, completes with the first one to finish and cancels the others.
//
//   auto won = co_await rt::select(rt::sleep(delay), stop.changed());
//   if (won.index() == 1) ...  // the stop signal came first
//
// The result is a std::variant holding the winner's value at the winner's index (std::monostate for a
// void task); an exception from the winner is rethrown. Branches start in a random order, so when several
// are ready at once each of them wins sometimes. select returns only after every loser has ended: a loser
// stuck in work that cannot be cancelled (rt::blocking) holds it up.
//
// All branches run on one strand of the caller's executor, so a branch's completion and the cancellation
// of the others never race; the waits of this folder rely on that to give back what a cancelled loser was
// already handed. Prefer this to Asio's `||`, whose branches share an unsynchronised multi-threaded context.
#pragma once

#include "vortiq/rt/task.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace vortiq::rt {

namespace detail {

template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// A uniformly drawn index below n (n > 0).
std::size_t random_index(std::size_t n);

// co_spawn needs a default-constructible result; optional lifts that requirement.
template <class T>
Task<std::optional<T>> select_branch(Task<T> task) {
  co_return co_await std::move(task);
}
inline Task<void> select_branch(Task<void> task) {
  return task;
}

template <class Handler, class... Ts>
class SelectState : public std::enable_shared_from_this<SelectState<Handler, Ts...>> {
 public:
  using Result = std::variant<SelectValue<Ts>...>;
  static constexpr std::size_t count = sizeof...(Ts);

  SelectState(Handler handler, std::tuple<Task<Ts>...> tasks)
      : handler_(std::move(handler)),
        strand_(asio::make_strand(asio::get_associated_executor(handler_))),
        tasks_(std::move(tasks)) {}

  void start() {
    auto slot = asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) slot.template emplace<ForwardCancel>(this->weak_from_this());
    // Everything from here on runs on the strand, including the branches' start.
    asio::post(strand_, [self = this->shared_from_this()] { self->start_all(); });
  }

 private:
  // Passes the caller's cancellation on to every branch still running.
  struct ForwardCancel {
    // Asio's slot builds it with parentheses, which clang 14 does not take for an aggregate.
    explicit ForwardCancel(std::weak_ptr<SelectState> s) : state(std::move(s)) {}
    std::weak_ptr<SelectState> state;
    void operator()(asio::cancellation_type type) {
      auto self = state.lock();
      if (!self || type == asio::cancellation_type::none) return;
      asio::post(self->strand_, [self, type] { self->cancel_running(type); });
    }
  };

  void start_all() {
    std::array<std::size_t, count> order;
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = count; i > 1; --i) std::swap(order[i - 1], order[random_index(i)]);
    // A branch runs inline up to its first wait, so the branches begin in the shuffled order.
    start_in(order, std::index_sequence_for<Ts...>{});
    started_ = true;
    if (early_cancel_ != asio::cancellation_type::none) cancel_running(early_cancel_);
  }

  template <std::size_t... Is>
  void start_in(const std::array<std::size_t, count>& order, std::index_sequence<Is...>) {
    using Start = void (SelectState::*)();
    static constexpr std::array<Start, count> starts{&SelectState::template start_branch<Is>...};
    for (std::size_t i : order) (this->*starts[i])();
  }

  template <std::size_t I>
  void start_branch() {
    asio::co_spawn(
        strand_, select_branch(std::move(std::get<I>(tasks_))),
        asio::bind_cancellation_slot(
            signals_[I].slot(), asio::bind_executor(strand_, [self = this->shared_from_this()](
                                                                 std::exception_ptr error, auto... value) {
              self->template finish<I>(error, std::move(value)...);
            })));
  }

  // On the strand.
  template <std::size_t I, class... Value>
  void finish(std::exception_ptr error, Value... value) {
    done_[I] = true;
    if (!decided_) {
      decided_ = true;
      if (error) {
        error_ = error;
      } else if constexpr (sizeof...(Value) == 0) {
        result_.emplace(std::in_place_index<I>);
      } else {
        result_.emplace(std::in_place_index<I>, std::move(*value)...);
      }
      cancel_running(asio::cancellation_type::terminal);
    }
    // A loser's value (a lock granted as it lost, say) is let go of before the caller can resume: once
    // `complete` has posted, the caller may run on another thread, and find the lock still taken.
    (value.reset(), ...);
    if (++finished_ == count) complete();
  }

  // Cancels every branch still running; a request made while starting applies once all have started.
  void cancel_running(asio::cancellation_type type) {
    if (!started_) {
      early_cancel_ = early_cancel_ | type;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!done_[i]) signals_[i].emit(type);
    }
  }

  void complete() {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor,
               [handler = std::move(handler_), error = error_, result = std::move(result_)]() mutable {
                 std::move(handler)(error, std::move(result));
               });
  }

  Handler handler_;
  asio::strand<asio::associated_executor_t<Handler>> strand_;
  std::tuple<Task<Ts>...> tasks_;
  std::array<asio::cancellation_signal, count> signals_;
  std::array<bool, count> done_{};
  std::size_t finished_ = 0;
  bool started_ = false;
  bool decided_ = false;
  asio::cancellation_type early_cancel_ = asio::cancellation_type::none;
  std::exception_ptr error_;
  std::optional<Result> result_;
};

}  // namespace detail

// A wait that only ends by cancellation: the branch to pass where an optional alternative is absent.
Task<void> never();

template <class... Ts>
Task<std::variant<detail::SelectValue<Ts>...>> select(Task<Ts>... tasks) {
  static_assert(sizeof...(Ts) >= 1, "select needs at least one task");
  using Result = std::variant<detail::SelectValue<Ts>...>;
  // Named rather than temporaries inside the co_await: g++ 12 may destroy such temporaries twice.
  auto initiate = [](auto handler, std::tuple<Task<Ts>...> tasks) {
    using State = detail::SelectState<decltype(handler), Ts...>;
    std::make_shared<State>(std::move(handler), std::move(tasks))->start();
  };
  auto branches = std::make_tuple(std::move(tasks)...);
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                              void(std::exception_ptr, std::optional<Result>)>(
      std::move(initiate), asio::use_awaitable, std::move(branches));
  co_return std::move(*result);
}

}  // namespace vortiq::rt
