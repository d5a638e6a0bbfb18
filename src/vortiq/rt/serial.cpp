#include "vortiq/rt/serial.hpp"

#include "vortiq/rt/runtime.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vortiq::rt {

namespace {
// A busy key gives its thread back after this many jobs, so one long burst cannot hold a thread of the
// pool for as long as it lasts.
constexpr int kJobsPerTurn = 64;
}  // namespace

struct SerialQueues::State : std::enable_shared_from_this<State> {
  explicit State(Where w) : where(w) {}

  struct Queued {
    Job job;
    Where where;
  };

  const Where where;
  std::mutex mutex;
  // A key is present while its jobs are queued or one of them runs: the one drain of that key is under way.
  std::unordered_map<std::string, std::deque<Queued>> queues;

  // The drain runs where its next job runs; it moves to the other place before a job of the other place.
  void start_drain(std::string key, Where here) {
    auto drain = [self = shared_from_this(), key = std::move(key), here] { self->drain(key, here); };
    if (here == Where::workers) {
      post(io(), std::move(drain));
    } else {
      asio::post(Runtime::global().blocking_pool(), std::move(drain));
    }
  }

  void drain(const std::string& key, Where here) {
    for (int ran = 0;; ++ran) {
      Job job;
      {
        std::lock_guard lock(mutex);
        auto it = queues.find(key);
        if (it->second.empty()) {
          queues.erase(it);
          return;
        }
        if (ran == kJobsPerTurn || it->second.front().where != here) {
          here = it->second.front().where;
          break;
        }
        job = std::move(it->second.front().job);
        it->second.pop_front();
      }
      try {
        job();
      } catch (...) {
        report_task_failure(std::current_exception());
      }
    }
    start_drain(key, here);  // the key stays present: nothing queued meanwhile starts a second drain
  }
};

SerialQueues::SerialQueues(Where where) : state_(std::make_shared<State>(where)) {}

SerialQueues::~SerialQueues() = default;

void SerialQueues::push(const std::string& key, Job job) { push(key, std::move(job), state_->where); }

void SerialQueues::push(const std::string& key, Job job, Where where) {
  bool idle = false;
  {
    std::lock_guard lock(state_->mutex);
    auto [it, fresh] = state_->queues.try_emplace(key);
    it->second.push_back({std::move(job), where});
    idle = fresh;
  }
  if (idle) state_->start_drain(key, where);
}

}  // namespace vortiq::rt
