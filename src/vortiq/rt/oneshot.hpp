// Oneshot<T>: one value from one sender to one receiver. A sender dropped without sending wakes the
// receiver with "closed" (an empty optional).
#pragma once

#include "vortiq/rt/task.hpp"
#include "vortiq/rt/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace vortiq::rt {

namespace detail {

template <class T>
class OneshotCore final : public WaitCore {
 public:
  bool deliver(T value) {
    Wakeups woken;
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      value_.emplace(std::move(value));
      sender_gone_ = true;
      wake_all_locked(woken);
    }
    flush(woken);
    return true;
  }

  void drop_sender() {
    Wakeups woken;
    {
      std::lock_guard lock(mutex_);
      sender_gone_ = true;
      wake_all_locked(woken);
    }
    flush(woken);
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    value_.reset();
  }

  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

  // The value (taken), closed (an empty optional), or none while the sender may still send.
  std::optional<std::optional<T>> poll() {
    std::lock_guard lock(mutex_);
    if (value_) {
      std::optional<T> taken(std::move(value_));
      value_.reset();
      return taken;
    }
    if (sender_gone_) return std::optional<T>();
    return std::nullopt;
  }

  Task<void> wait_ready() {
    return wait(0, [this](Waiter&) { return value_.has_value() || sender_gone_; });
  }
  bool wait_ready_blocking() {
    return wait_blocking(0, [this](Waiter&) { return value_.has_value() || sender_gone_; });
  }

 private:
  std::optional<T> value_;
  bool sender_gone_ = false;  // sent, or dropped without sending
  bool receiver_gone_ = false;
};

}  // namespace detail

template <class T = std::monostate>
struct Oneshot {
  class Sender;
  class Receiver;

  // A connected pair.
  static std::pair<Sender, Receiver> channel() {
    auto core = std::make_shared<detail::OneshotCore<T>>();
    return {Sender(core), Receiver(core)};
  }
};

template <class T>
class Oneshot<T>::Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // Hands the value over; false when the receiver is gone or a value was already sent. Spends the sender.
  bool send(T value) {
    if (!core_) return false;
    return std::exchange(core_, nullptr)->deliver(std::move(value));
  }
  // Whether the receiver is gone (a send would be refused).
  bool is_closed() const { return !core_ || core_->receiver_gone(); }

 private:
  friend struct Oneshot<T>;
  explicit Sender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  void reset() {
    if (core_) std::exchange(core_, nullptr)->drop_sender();
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class Oneshot<T>::Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // The value, or an empty optional once the sender is gone without sending (or the value was taken).
  // Cancellable: a cancelled wait leaves the value for the next one.
  Task<std::optional<T>> recv() {
    auto core = core_;
    // Wait first even when the value is there: a select branch cancelled before it resumes leaves it.
    for (;;) {
      co_await core->wait_ready();
      if (auto result = core->poll()) co_return std::move(*result);
    }
  }
  // The same for a thread outside the runtime.
  std::optional<T> recv_blocking() {
    for (;;) {
      if (auto result = core_->poll()) return std::move(*result);
      if (!core_->wait_ready_blocking()) return std::nullopt;
    }
  }

 private:
  friend struct Oneshot<T>;
  explicit Receiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  void reset() {
    if (core_) std::exchange(core_, nullptr)->drop_receiver();
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

}  // namespace vortiq::rt
