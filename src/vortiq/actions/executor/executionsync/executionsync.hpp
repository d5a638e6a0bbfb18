// Semaphore channels: nodes naming one channel number share it; at most a limited number hold it at a time,
// newcomers may pre-empt running holders by priority, and the others wait, highest priority first.
//
// One lock per channel covers its running entries, running set and wait queue, so a node tests the count
// and registers (as running or as a waiter) in one step, and a release that wakes a waiter admits it on
// the spot: the slot is the waiter's before any newcomer can look at the count. A waiter watches its
// node's control channel and leaves the queue when stopped.
#pragma once

#include "vortiq/actions/executor/control/control.hpp"
#include "vortiq/records/action/instruction.hpp"
#include "vortiq/rt/task.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vortiq::actions::executor::executionsync {

using control::ControlChannel;
using records::action::SemaphoreStruct;

class SemaphoreChannel;

// Held by an admitted node while it runs; dropping it releases the slot and may wake one waiter.
class SemaphoreGuard {
 public:
  SemaphoreGuard(std::shared_ptr<SemaphoreChannel> channel, std::uint64_t running_id);
  SemaphoreGuard(SemaphoreGuard&& other) noexcept;
  SemaphoreGuard& operator=(SemaphoreGuard&& other) noexcept;
  ~SemaphoreGuard();

  std::uint64_t running_id() const { return running_id_; }

 private:
  void release();

  std::shared_ptr<SemaphoreChannel> channel_;
  std::uint64_t running_id_ = 0;
};

// The channel map: a channel's state is made the first time a node names its number and kept.
class SemaphoreRegistry {
 public:
  std::shared_ptr<SemaphoreChannel> channel(std::uint64_t number);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<SemaphoreChannel>> channels_;
};

// Admits a node on its semaphore channel (the arguments are copied into the wait). `control` is the node's
// own control channel: pre-emption sends 1 on it, and a stop on it ends a wait. Gives the guard to run under,
// or nothing when the node is not to run: the channel was full and `return` is set (after any pre-emption it
// made), the node was stopped while it waited, or no running id was left.
rt::Task<std::optional<SemaphoreGuard>> semaphore_enter(SemaphoreRegistry& registry,
                                                        SemaphoreStruct semaphore, ControlChannel control);

// What a channel holds now, for diagnostics.
struct ChannelCounts {
  std::size_t running = 0;
  std::size_t waiting = 0;
};
ChannelCounts semaphore_counts(SemaphoreRegistry& registry, std::uint64_t number);

}  // namespace vortiq::actions::executor::executionsync
