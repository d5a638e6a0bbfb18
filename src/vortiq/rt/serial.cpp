#include "vortiq/rt/serial.hpp"

#include "vortiq/rt/runtime.hpp"

#include <algorithm>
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

  // One job, queued under each of its keys.
  struct Ticket {
    Job job;
    Where where;
    std::vector<std::string> keys;
    std::size_t reached = 0;  // how many of its keys have it first
  };
  struct Line {
    std::deque<std::shared_ptr<Ticket>> tickets;
    bool front_reached = false;  // the first ticket counts this key
  };

  const Where where;
  std::mutex mutex;
  // A key is present while its jobs are queued or one of them runs: its one drain is under way, or waits
  // for the drain of another key that its first job is also queued under.
  std::unordered_map<std::string, Line> lines;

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
      std::shared_ptr<Ticket> ticket;
      {
        std::lock_guard lock(mutex);
        auto it = lines.find(key);
        auto& line = it->second;
        if (line.tickets.empty()) {
          lines.erase(it);
          return;
        }
        ticket = line.tickets.front();
        if (!line.front_reached) {
          line.front_reached = true;
          ++ticket->reached;
        }
        // Another key still has jobs before it: whichever drain reaches it last runs it and wakes this one.
        if (ticket->reached < ticket->keys.size()) return;
        if (ran == kJobsPerTurn || ticket->where != here) {
          here = ticket->where;
          break;
        }
      }
      try {
        ticket->job();
      } catch (...) {
        report_task_failure(std::current_exception());
      }
      std::lock_guard lock(mutex);
      for (const auto& other : ticket->keys) {
        auto& line = lines.find(other)->second;
        line.tickets.pop_front();
        line.front_reached = false;
        if (other == key) continue;
        if (line.tickets.empty()) {
          lines.erase(other);
        } else {
          start_drain(other, line.tickets.front()->where);
        }
      }
    }
    start_drain(key, here);  // the key stays present: nothing queued meanwhile starts a second drain
  }

  void push(std::vector<std::string> keys, Job job, Where place) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto ticket = std::make_shared<Ticket>(Ticket{std::move(job), place, keys});
    std::vector<std::string> idle;
    {
      std::lock_guard lock(mutex);
      for (const auto& key : keys) {
        auto [it, fresh] = lines.try_emplace(key);
        it->second.tickets.push_back(ticket);
        if (fresh) idle.push_back(key);
      }
    }
    for (auto& key : idle) start_drain(std::move(key), place);
  }
};

SerialQueues::SerialQueues(Where where) : state_(std::make_shared<State>(where)) {}

SerialQueues::~SerialQueues() = default;

void SerialQueues::push(const std::string& key, Job job) {
  push(key, std::move(job), state_->where);
}

void SerialQueues::push(const std::string& key, Job job, Where where) {
  state_->push({key}, std::move(job), where);
}

void SerialQueues::push(std::vector<std::string> keys, Job job, Where where) {
  state_->push(std::move(keys), std::move(job), where);
}

}  // namespace vortiq::rt
