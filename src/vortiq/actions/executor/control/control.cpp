#include "vortiq/actions/executor/control/control.hpp"

#include "vortiq/rt/select.hpp"
#include "vortiq/rt/small_mutex.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vortiq::actions::executor::control {

namespace detail {

// What a send sets off once the channel's lock is released.
struct Firing {
  std::shared_ptr<void> target;
  void (*fire)(void*, std::uint64_t) = nullptr;
  std::uint64_t value = 0;
};
using Firings = std::vector<Firing>;

class ControlCore {
 public:
  // Read without the lock: every step and every level of a run looks at it, and only sends change it.
  std::uint64_t value() const { return value_.load(std::memory_order_acquire); }

  void set(std::uint64_t v, Firings& out) {
    std::lock_guard lock(mutex_);
    value_.store(v, std::memory_order_release);
    for (Hook* h = head_; h;) {
      Hook* next = h->next;
      if (v > h->trigger.above) {
        unlink_locked(h);
        out.push_back(take(*h, v));
      }
      h = next;
    }
  }

  void arm(Hook* h, Firings& out) {
    std::lock_guard lock(mutex_);
    const std::uint64_t current = value_.load(std::memory_order_relaxed);
    if (h->trigger.current && current > h->trigger.above) {
      out.push_back(take(*h, current));
      return;
    }
    h->next = head_;
    if (head_) head_->prev = h;
    head_ = h;
    h->linked = true;
  }

  void disarm(Hook* h) {
    std::lock_guard lock(mutex_);
    if (h->linked) unlink_locked(h);
  }

 private:
  // A hook fires once: what it fires goes with the firing, so a hook dropped meanwhile is no concern.
  static Firing take(Hook& h, std::uint64_t v) { return Firing{std::move(h.target), h.fire, v}; }

  void unlink_locked(Hook* h) {
    if (h->prev)
      h->prev->next = h->next;
    else
      head_ = h->next;
    if (h->next) h->next->prev = h->prev;
    h->prev = h->next = nullptr;
    h->linked = false;
  }

  // One per level of every running execution: a lock of four bytes keeps the channel small.
  rt::SmallMutex mutex_;
  std::atomic<std::uint64_t> value_{0};  // written under the lock
  Hook* head_ = nullptr;
};

namespace {

// Relays chain down a tree of any depth: a work list instead of recursion.
void run(Firings& firings) {
  while (!firings.empty()) {
    Firing f = std::move(firings.back());
    firings.pop_back();
    if (f.fire)
      f.fire(f.target.get(), f.value);
    else
      static_cast<ControlCore*>(f.target.get())->set(f.value, firings);
  }
}

void arm(ControlCore& channel, Hook& hook) {
  Firings firings;
  channel.arm(&hook, firings);
  run(firings);
}

using StopSender = rt::Oneshot<std::uint64_t>::Sender;

void deliver(void* sender, std::uint64_t value) {
  static_cast<StopSender*>(sender)->send(value);
}

void call_function(void* fn, std::uint64_t value) {
  (*static_cast<std::function<void(std::uint64_t)>*>(fn))(value);
}

}  // namespace

}  // namespace detail

ControlChannel::ControlChannel() : core_(std::make_shared<detail::ControlCore>()) {}

std::uint64_t ControlChannel::value() const {
  return core_->value();
}

void ControlChannel::send(std::uint64_t value) const {
  detail::Firings firings;
  core_->set(value, firings);
  detail::run(firings);
}

Relay::Relay(const ControlChannel& from, const ControlChannel& to, Trigger trigger)
    : from_(from.core_), hook_(std::make_unique<detail::Hook>()) {
  hook_->trigger = trigger;
  hook_->target = to.core_;
  detail::arm(*from_, *hook_);
}

Relay::Relay(Relay&&) noexcept = default;

Relay& Relay::operator=(Relay&& other) noexcept {
  if (this != &other) {
    if (hook_) from_->disarm(hook_.get());
    from_ = std::move(other.from_);
    hook_ = std::move(other.hook_);
  }
  return *this;
}

Relay::~Relay() {
  if (hook_) from_->disarm(hook_.get());
}

ScopedRelay::ScopedRelay(const ControlChannel& from, const ControlChannel& to, Trigger trigger)
    : from_(from.core_) {
  hook_.trigger = trigger;
  hook_.target = to.core_;
  detail::arm(*from_, hook_);
}

ScopedRelay::~ScopedRelay() {
  from_->disarm(&hook_);
}

StopWatch::StopWatch(const ControlChannel& channel, Trigger trigger)
    : channel_(channel.core_), hook_(std::make_unique<detail::Hook>()) {
  auto [sender, receiver] = rt::Oneshot<std::uint64_t>::channel();
  hook_->trigger = trigger;
  // Dropped unfired with the hook, the sender closes the receiver.
  hook_->target = std::make_shared<detail::StopSender>(std::move(sender));
  hook_->fire = detail::deliver;
  receiver_.emplace(std::move(receiver));
  detail::arm(*channel_, *hook_);
}

StopWatch::StopWatch(StopWatch&&) noexcept = default;

StopWatch& StopWatch::operator=(StopWatch&& other) noexcept {
  if (this != &other) {
    if (hook_) channel_->disarm(hook_.get());
    channel_ = std::move(other.channel_);
    hook_ = std::move(other.hook_);
    receiver_ = std::move(other.receiver_);
  }
  return *this;
}

StopWatch::~StopWatch() {
  if (hook_) channel_->disarm(hook_.get());
}

rt::Task<std::uint64_t> StopWatch::fired() {
  if (receiver_) {
    auto value = co_await receiver_->recv();
    receiver_.reset();
    if (value) co_return *value;
  }
  co_await rt::never();
  co_return 0;
}

StopCallback::StopCallback(const ControlChannel& channel, Trigger trigger,
                           std::function<void(std::uint64_t)> fn)
    : StopCallback(channel, trigger, std::make_shared<std::function<void(std::uint64_t)>>(std::move(fn)),
                   detail::call_function) {}

StopCallback::StopCallback(const ControlChannel& channel, Trigger trigger, std::shared_ptr<void> target,
                           void (*fn)(void*, std::uint64_t))
    : channel_(channel.core_), hook_(std::make_unique<detail::Hook>()) {
  hook_->trigger = trigger;
  hook_->target = std::move(target);
  hook_->fire = fn;
  detail::arm(*channel_, *hook_);
}

StopCallback::StopCallback(StopCallback&&) noexcept = default;

StopCallback& StopCallback::operator=(StopCallback&& other) noexcept {
  if (this != &other) {
    if (hook_) channel_->disarm(hook_.get());
    channel_ = std::move(other.channel_);
    hook_ = std::move(other.hook_);
  }
  return *this;
}

StopCallback::~StopCallback() {
  if (hook_) channel_->disarm(hook_.get());
}

namespace {

// A timer a stop may cancel from any thread: every operation on the timer object happens under the lock.
// The timer is made when the wait begins, on the waiting task's executor: on an io_context's own executor
// (every execution's) a timer of that type, which with its wait weighs about half the general one.
struct StoppableTimer {
  using NativeTimer = rt::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                     rt::asio::wait_traits<std::chrono::steady_clock>,
                                                     rt::asio::io_context::executor_type>;

  static void stop(void* self, std::uint64_t) {
    auto& state = *static_cast<StoppableTimer*>(self);
    std::lock_guard lock(state.mutex);
    state.stopped = true;
    std::visit(
        [](auto& timer) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(timer)>, std::monostate>) timer.cancel();
        },
        state.timer);
  }

  // Starts the wait; called under the lock.
  template <class Handler>
  void wait_locked(std::chrono::nanoseconds duration, Handler handler) {
    // now() + duration must not overflow: about a century at most.
    const auto capped = std::min<std::chrono::nanoseconds>(duration, std::chrono::hours(24 * 365 * 100));
    const auto executor = rt::asio::get_associated_executor(handler);
    if (const auto* native = executor.template target<rt::asio::io_context::executor_type>()) {
      auto& t = timer.emplace<NativeTimer>(*native);
      t.expires_after(capped);
      t.async_wait(std::move(handler));
    } else {
      auto& t = timer.emplace<rt::asio::steady_timer>(executor);
      t.expires_after(capped);
      t.async_wait(std::move(handler));
    }
  }

  rt::SmallMutex mutex;
  bool stopped = false;
  std::variant<std::monostate, NativeTimer, rt::asio::steady_timer> timer;
};

// sleep_or_stop's body, with or without its answer.
template <class Result>
rt::Task<Result> sleep_or_stop_task(std::chrono::nanoseconds duration, ControlChannel channel) {
  namespace asio = rt::asio;
  if (duration <= std::chrono::nanoseconds::zero()) {
    if constexpr (std::is_void_v<Result>)
      co_return;
    else
      co_return channel.stopped();
  }
  auto state = std::make_shared<StoppableTimer>();
  StopCallback on_stop(channel, {.above = 0, .current = true}, state, &StoppableTimer::stop);
  auto initiate = [timer = state.get(), duration](auto handler) {
    std::unique_lock lock(timer->mutex);
    if (timer->stopped) {
      lock.unlock();
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler)]() mutable {
        std::move(handler)(boost::system::error_code(asio::error::operation_aborted));
      });
      return;
    }
    timer->wait_locked(duration, std::move(handler));
  };
  boost::system::error_code ignored;
  auto token = asio::redirect_error(asio::use_awaitable, ignored);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiate, token);
  if constexpr (!std::is_void_v<Result>) {
    std::lock_guard lock(state->mutex);
    co_return state->stopped;
  }
}

}  // namespace

rt::Task<bool> sleep_or_stop(std::chrono::nanoseconds duration, ControlChannel channel) {
  return sleep_or_stop_task<bool>(duration, std::move(channel));
}

rt::Task<void> sleep_unless_stopped(std::chrono::nanoseconds duration, ControlChannel channel) {
  return sleep_or_stop_task<void>(duration, std::move(channel));
}

std::chrono::nanoseconds seconds_to_duration(double seconds) {
  using std::chrono::nanoseconds;
  if (!(seconds > 0)) return nanoseconds::zero();
  const double ns = seconds * 1e9;
  // The largest count converts to 2^63 exactly; anything from there on saturates.
  if (ns >= static_cast<double>(nanoseconds::max().count())) return nanoseconds::max();
  return nanoseconds(std::llround(ns));
}

}  // namespace vortiq::actions::executor::control
