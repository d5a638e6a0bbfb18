#include "vortiq/actions/executor/executionsync/executionsync.hpp"

#include "vortiq/rt/id_pool.hpp"
#include "vortiq/rt/notify.hpp"
#include "vortiq/rt/select.hpp"

#include <map>
#include <utility>
#include <vector>

namespace vortiq::actions::executor::executionsync {

using records::action::SemaphoreComparison;

namespace {

bool preempts(std::int32_t running, std::int32_t arriving, const std::set<SemaphoreComparison>& ec) {
  if (running > arriving) return ec.contains(SemaphoreComparison::Great);
  if (running == arriving) return ec.contains(SemaphoreComparison::Same);
  return ec.contains(SemaphoreComparison::Less);
}

}  // namespace

// A waiter's side of its wake-up: the running id its release admitted it under.
struct WaitState {
  std::optional<std::uint64_t> admitted;  // under the channel's lock; none when woken with no id left
  rt::Notify wake;
};

class SemaphoreChannel {
 public:
  // Highest priority first; among equal priorities, first come first served.
  struct QueueKey {
    std::int32_t priority;
    std::uint64_t arrival;
    friend bool operator<(const QueueKey& a, const QueueKey& b) {
      if (a.priority != b.priority) return a.priority > b.priority;
      return a.arrival < b.arrival;
    }
  };

  struct Arrival {
    std::optional<std::uint64_t> admitted;  // admitted at once
    std::optional<QueueKey> queued;         // waiting under this key
    std::vector<ControlChannel> preempt;    // to stop once the lock is released
  };

  // Tests the count and registers in one step: admitted, or pre-empting and then queued or giving up.
  Arrival arrive(const SemaphoreStruct& s, const ControlChannel& control,
                 const std::shared_ptr<WaitState>& state) {
    Arrival out;
    std::lock_guard lock(mutex_);
    if (running_.size() < s.parallel_limit) {
      out.admitted = admit_locked(control, s.priority);
      return out;
    }
    for (auto& [id, entry] : running_) {
      if (!entry.preempted && preempts(entry.priority, s.priority, s.ec)) {
        entry.preempted = true;
        out.preempt.push_back(entry.control);
      }
    }
    if (!s.returns) {
      out.queued = QueueKey{s.priority, next_arrival_++};
      queue_.emplace(*out.queued, Waiter{s.parallel_limit, s.priority, control, state});
    }
    return out;
  }

  // The waiter is done waiting (woken, stopped or abandoned): its running id when a release admitted it,
  // else it leaves the queue.
  std::optional<std::uint64_t> settle(const QueueKey& key, WaitState& state) {
    std::lock_guard lock(mutex_);
    if (state.admitted) return std::exchange(state.admitted, std::nullopt);
    queue_.erase(key);
    return std::nullopt;
  }

  // Frees the slot; when the running count is then at most the top waiter's own limit, admits that waiter
  // on the spot and wakes it. One release wakes at most one waiter.
  void release(std::uint64_t id) {
    std::shared_ptr<WaitState> woken;
    {
      std::lock_guard lock(mutex_);
      if (running_.erase(id) == 0) return;
      running_ids_.give_back(id);
      if (!queue_.empty()) {
        auto top = queue_.begin();
        if (running_.size() <= top->second.limit) {
          Waiter waiter = std::move(top->second);
          queue_.erase(top);
          waiter.state->admitted = admit_locked(waiter.control, waiter.priority);
          woken = std::move(waiter.state);
        }
      }
    }
    if (woken) woken->wake.notify_one();
  }

  ChannelCounts counts() const {
    std::lock_guard lock(mutex_);
    return {running_.size(), queue_.size()};
  }

 private:
  struct RunningEntry {
    ControlChannel control;
    std::int32_t priority;
    bool preempted = false;
  };
  struct Waiter {
    std::uint64_t limit;
    std::int32_t priority;
    ControlChannel control;
    std::shared_ptr<WaitState> state;
  };

  std::optional<std::uint64_t> admit_locked(const ControlChannel& control, std::int32_t priority) {
    auto id = running_ids_.take();
    if (id) running_.emplace(*id, RunningEntry{control, priority});
    return id;
  }

  mutable std::mutex mutex_;
  rt::IdPool running_ids_;
  std::map<std::uint64_t, RunningEntry> running_;
  std::map<QueueKey, Waiter> queue_;
  std::uint64_t next_arrival_ = 0;
};

SemaphoreGuard::SemaphoreGuard(std::shared_ptr<SemaphoreChannel> channel, std::uint64_t running_id)
    : channel_(std::move(channel)), running_id_(running_id) {}

SemaphoreGuard::SemaphoreGuard(SemaphoreGuard&& other) noexcept
    : channel_(std::move(other.channel_)), running_id_(other.running_id_) {}

SemaphoreGuard& SemaphoreGuard::operator=(SemaphoreGuard&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
    running_id_ = other.running_id_;
  }
  return *this;
}

SemaphoreGuard::~SemaphoreGuard() {
  release();
}

void SemaphoreGuard::release() {
  if (auto channel = std::exchange(channel_, nullptr)) channel->release(running_id_);
}

std::shared_ptr<SemaphoreChannel> SemaphoreRegistry::channel(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  auto& slot = channels_[number];
  if (!slot) slot = std::make_shared<SemaphoreChannel>();
  return slot;
}

namespace {

// A queued wait: however the waiting coroutine ends, the waiter leaves the queue or takes its admission,
// so neither a queue entry nor a slot is ever left behind.
class Ticket {
 public:
  Ticket(std::shared_ptr<SemaphoreChannel> channel, SemaphoreChannel::QueueKey key,
         std::shared_ptr<WaitState> state)
      : channel_(std::move(channel)), key_(key), state_(std::move(state)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() {
    if (!settled_) {
      if (auto id = channel_->settle(key_, *state_)) channel_->release(*id);
    }
  }

  std::optional<SemaphoreGuard> settle() {
    settled_ = true;
    auto id = channel_->settle(key_, *state_);
    if (!id) return std::nullopt;
    return SemaphoreGuard(channel_, *id);
  }

 private:
  std::shared_ptr<SemaphoreChannel> channel_;
  SemaphoreChannel::QueueKey key_;
  std::shared_ptr<WaitState> state_;
  bool settled_ = false;
};

}  // namespace

rt::Task<std::optional<SemaphoreGuard>> semaphore_enter(SemaphoreRegistry& registry,
                                                        SemaphoreStruct semaphore, ControlChannel control) {
  auto channel = registry.channel(semaphore.channel);
  auto state = std::make_shared<WaitState>();
  auto arrival = channel->arrive(semaphore, control, state);
  for (const auto& preempted : arrival.preempt) preempted.send(1);
  if (arrival.admitted) co_return SemaphoreGuard(channel, *arrival.admitted);
  if (!arrival.queued) co_return std::nullopt;  // gave up, or no running id was left

  Ticket ticket(channel, *arrival.queued, state);
  auto stop = control::StopWatch::stop(control);
  co_await rt::select(state->wake.notified(), stop.fired());
  auto guard = ticket.settle();
  // Woken and stopped at once: the slot goes straight back.
  if (guard && control.stopped()) co_return std::nullopt;
  co_return guard;
}

ChannelCounts semaphore_counts(SemaphoreRegistry& registry, std::uint64_t number) {
  return registry.channel(number)->counts();
}

}  // namespace vortiq::actions::executor::executionsync
