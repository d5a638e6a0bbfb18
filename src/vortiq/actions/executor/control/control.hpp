// Stop signals of executions, node runs and steps.
//
// A ControlChannel holds one value: 0 while its holder may run, 1 to stop it, 2 for cancel all; any value
// other than 0 means stop, and a channel never goes back to 0. Copies share the channel. Stops travel down
// an instruction tree through Relays: a relay armed on a parent's channel forwards the first stop sent
// there to one child channel, synchronously, so a stop reaches every armed descendant before `send`
// returns and nothing has to wait to pass it on. A StopWatch is the one-shot wait a task keeps as one
// alternative of a select.
#pragma once

#include "vortiq/rt/oneshot.hpp"
#include "vortiq/rt/task.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vortiq::actions::executor::control {

// What arms a relay or a watch: a send made after arming with a value above `above`; with `current`, also
// the value the channel already holds when that is above `above`.
struct Trigger {
  std::uint64_t above = 0;
  bool current = false;
};

namespace detail {
class ControlCore;

// An armed relay, watch or callback, linked into its channel's list while armed. Firing sets `target`, a
// ControlCore, to the value when `fire` is null (a relay), and calls fire(target, value) otherwise.
struct Hook {
  Trigger trigger;
  std::shared_ptr<void> target;
  void (*fire)(void* target, std::uint64_t value) = nullptr;
  Hook* prev = nullptr;
  Hook* next = nullptr;
  bool linked = false;
};
}  // namespace detail

class ControlChannel {
 public:
  ControlChannel();  // a new channel holding 0

  std::uint64_t value() const;
  bool stopped() const { return value() != 0; }

  // Replaces the value, whether or not anybody watches, fires every hook armed for it and wakes every
  // watcher. Never waits; safe under short locks. The values sent are 1 (stop) and 2 (cancel all).
  void send(std::uint64_t value) const;

  // Whether both handles name one channel.
  friend bool operator==(const ControlChannel& a, const ControlChannel& b) { return a.core_ == b.core_; }

 private:
  friend class Relay;
  friend class ScopedRelay;
  friend class StopWatch;
  friend class StopCallback;
  std::shared_ptr<detail::ControlCore> core_;
};

// Forwards to `to` the value of the first send on `from` that meets the trigger, once. Dropping the relay
// disarms it; a relay that has fired stays spent.
class Relay {
 public:
  Relay(const ControlChannel& from, const ControlChannel& to, Trigger trigger = {});
  Relay(Relay&&) noexcept;
  Relay& operator=(Relay&&) noexcept;
  ~Relay();

 private:
  std::shared_ptr<detail::ControlCore> from_;
  std::unique_ptr<detail::Hook> hook_;
};

// A Relay for a frame that never moves it (a node's run, a sequence's child): its hook is part of it, so
// arming it allocates nothing.
class ScopedRelay {
 public:
  ScopedRelay(const ControlChannel& from, const ControlChannel& to, Trigger trigger = {});
  ScopedRelay(const ScopedRelay&) = delete;
  ScopedRelay& operator=(const ScopedRelay&) = delete;
  ~ScopedRelay();

 private:
  std::shared_ptr<detail::ControlCore> from_;
  detail::Hook hook_;
};

// A one-shot stop watcher, armed when made.
class StopWatch {
 public:
  // Fires at the first send after arming (the watch of a repeat loop or a container).
  static StopWatch next_send(const ControlChannel& channel) { return StopWatch(channel, {}); }
  // Fires at the first send after arming, or at once when the channel is already stopped (a step's watch,
  // a waiting node's watch).
  static StopWatch stop(const ControlChannel& channel) {
    return StopWatch(channel, {.above = 0, .current = true});
  }

  StopWatch(const ControlChannel& channel, Trigger trigger);
  StopWatch(StopWatch&&) noexcept;
  StopWatch& operator=(StopWatch&&) noexcept;
  ~StopWatch();

  // Completes with the value that fired the watch; once it has completed it never completes again, so a
  // select that keeps it as a branch simply stops listening to it. Cancellable without losing the value.
  rt::Task<std::uint64_t> fired();

 private:
  std::shared_ptr<detail::ControlCore> channel_;
  std::unique_ptr<detail::Hook> hook_;
  std::optional<rt::Oneshot<std::uint64_t>::Receiver> receiver_;
};

// Calls `fn` with the value, once, at the first send that meets the trigger (on the sending thread, outside
// the channel's lock; with `current`, at once from the constructor when the held value meets it). Dropping
// it disarms it; a call already under way finishes.
class StopCallback {
 public:
  StopCallback(const ControlChannel& channel, Trigger trigger, std::function<void(std::uint64_t)> fn);
  // The same with no function object to allocate: calls fn(target.get(), value); `target` lives until the
  // callback is dropped or its call has finished.
  StopCallback(const ControlChannel& channel, Trigger trigger, std::shared_ptr<void> target,
               void (*fn)(void* target, std::uint64_t value));
  StopCallback(StopCallback&&) noexcept;
  StopCallback& operator=(StopCallback&&) noexcept;
  ~StopCallback();

 private:
  std::shared_ptr<detail::ControlCore> channel_;
  std::unique_ptr<detail::Hook> hook_;
};

// Waits `duration` (none at all when it is zero or negative), or until `channel` is stopped, also when it
// already is. True when the stop ended it. Lighter than a select of a sleep and a watch.
rt::Task<bool> sleep_or_stop(std::chrono::nanoseconds duration, ControlChannel channel);
// The same wait for a caller that needs no answer (the delay step hands it back as its own task).
rt::Task<void> sleep_unless_stopped(std::chrono::nanoseconds duration, ControlChannel channel);

// Seconds as a duration that never overflows: negative and not-a-number give zero, values beyond the
// longest duration give the longest duration.
std::chrono::nanoseconds seconds_to_duration(double seconds);

}  // namespace vortiq::actions::executor::control
