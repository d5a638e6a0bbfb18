// Watch<T>: a latest-value channel. Every send replaces the value and moves the version, watched or not;
// receivers wait for a version they have not seen. The channel closes with its last sender.
#pragma once

#include "vortiq/rt/task.hpp"
#include "vortiq/rt/wait_queue.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace vortiq::rt {

template <class T>
class Watch;
template <class T>
class WatchReceiver;

namespace detail {

template <class T>
class WatchCore final : public WaitCore {
 public:
  explicit WatchCore(T value) : value_(std::move(value)) {}

  // Applies fn to the value; when it reports a change, moves the version and wakes every receiver.
  template <class F>
  bool modify(F&& fn) {
    Wakeups woken;
    bool changed;
    {
      std::unique_lock value_lock(value_mutex_);
      changed = fn(value_);
      if (changed) {
        std::lock_guard lock(mutex_);
        ++version_;
        wake_all_locked(woken);
      }
    }
    flush(woken);
    return changed;
  }

  void close() {
    Wakeups woken;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      wake_all_locked(woken);
    }
    flush(woken);
  }

  // True: a version past `seen` (now marked seen); false: closed with nothing unseen; none: keep waiting.
  std::optional<bool> poll(std::uint64_t& seen) {
    std::lock_guard lock(mutex_);
    if (version_ != seen) {
      seen = version_;
      return true;
    }
    if (closed_) return false;
    return std::nullopt;
  }

  Task<void> wait_past(std::uint64_t seen) {
    return wait(0, [this, seen](Waiter&) { return version_ != seen || closed_; });
  }

  // The version is only written with the value lock held exclusively, so a reader of the value may read it.
  std::shared_lock<std::shared_mutex> lock_value() const { return std::shared_lock(value_mutex_); }
  const T& value() const { return value_; }
  std::uint64_t version() const { return version_; }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::atomic<std::size_t> senders{1};
  std::atomic<std::size_t> receivers{0};

 private:
  mutable std::shared_mutex value_mutex_;
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace detail

// A read lock on the current value; senders wait while it lives, so keep it short and never co_await
// while holding it.
template <class T>
class WatchRef {
 public:
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  // Whether this value was one the receiver had not seen when it was borrowed.
  bool has_changed() const { return changed_; }

 private:
  template <class>
  friend class Watch;
  template <class>
  friend class WatchReceiver;
  WatchRef(std::shared_lock<std::shared_mutex> lock, const T* value, bool changed)
      : lock_(std::move(lock)), value_(value), changed_(changed) {}

  std::shared_lock<std::shared_mutex> lock_;
  const T* value_;
  bool changed_;
};

// The receiving side: copyable; each copy has its own seen version.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : core_(other.core_), seen_(other.seen_) { ++core_->receivers; }
  WatchReceiver(WatchReceiver&& other) noexcept : core_(std::move(other.core_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(core_, other.core_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (core_) --core_->receivers;
  }

  // Completes with true once the version has moved past the one last seen (marking it seen), or with
  // false once every sender is gone and nothing is unseen. Cancellable without side effects.
  Task<bool> changed() {
    auto core = core_;
    // Wait first even when a change is there already: a select branch cancelled before it resumes then
    // leaves the change unseen.
    for (;;) {
      co_await core->wait_past(seen_);
      if (auto result = core->poll(seen_)) co_return *result;
    }
  }

  // Whether a version not yet seen is there.
  bool has_changed() const {
    auto lock = core_->lock_value();
    return core_->version() != seen_;
  }

  WatchRef<T> borrow() const {
    auto lock = core_->lock_value();
    const bool changed = core_->version() != seen_;
    return WatchRef<T>(std::move(lock), &core_->value(), changed);
  }
  // Borrows and marks the current version seen.
  WatchRef<T> borrow_and_update() {
    auto lock = core_->lock_value();
    const bool changed = core_->version() != seen_;
    seen_ = core_->version();
    return WatchRef<T>(std::move(lock), &core_->value(), changed);
  }
  T get() const { return *borrow(); }

  bool is_closed() const { return core_->is_closed(); }

 private:
  friend class Watch<T>;
  WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core, std::uint64_t seen)
      : core_(std::move(core)), seen_(seen) {
    ++core_->receivers;
  }

  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_;
};

// The sending side: copyable; the channel closes when the last copy goes.
template <class T>
class Watch {
 public:
  using Receiver = WatchReceiver<T>;

  explicit Watch(T initial = T{}) : core_(std::make_shared<detail::WatchCore<T>>(std::move(initial))) {}
  Watch(const Watch& other) : core_(other.core_) { ++core_->senders; }
  Watch(Watch&& other) noexcept : core_(std::move(other.core_)) {}
  Watch& operator=(Watch other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Watch() {
    if (core_ && --core_->senders == 0) core_->close();
  }

  // Replaces the value and moves the version, whether or not anybody watches.
  void send(T value) {
    core_->modify([&](T& current) {
      current = std::move(value);
      return true;
    });
  }
  // Edits the value in place; always counts as a change. fn runs under the value's lock: it must not
  // touch this channel.
  template <class F>
  void send_modify(F&& fn) {
    core_->modify([&](T& current) {
      fn(current);
      return true;
    });
  }
  // Edits the value in place; a change only when fn returns true.
  template <class F>
  bool send_if_modified(F&& fn) {
    return core_->modify([&](T& current) { return static_cast<bool>(fn(current)); });
  }

  // A receiver that has seen the current value: its changed() waits for the next send.
  Receiver subscribe() const {
    auto lock = core_->lock_value();
    return Receiver(core_, core_->version());
  }

  WatchRef<T> borrow() const {
    auto lock = core_->lock_value();
    return WatchRef<T>(std::move(lock), &core_->value(), false);
  }
  T get() const { return *borrow(); }

  std::size_t receiver_count() const { return core_->receivers.load(); }
  std::size_t sender_count() const { return core_->senders.load(); }

 private:
  std::shared_ptr<detail::WatchCore<T>> core_;
};

}  // namespace vortiq::rt
