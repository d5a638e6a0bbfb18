// Records what a service emits, for tests that wait for a given event without sleeping on luck.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortiq::testing {

// Collects events from whichever thread emits them and lets a test thread read or await them. One
// mutex guards the list.
class EventRecorder {
 public:
  using Entry = std::pair<std::string, nlohmann::json>;

  // The returned function keeps a plain pointer to this recorder, so the recorder must outlive
  // whatever emits through it.
  std::function<void(std::string_view, const nlohmann::json&)> emitter() {
    return [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload);
      changed_.notify_all();
    };
  }

  std::vector<Entry> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<nlohmann::json> named(std::string_view name) const {
    std::vector<nlohmann::json> payloads;
    // Works on the copy that all() returns. Holding mutex_ here as well would deadlock, because
    // all() locks it itself.
    for (const auto& [event, payload] : all()) {
      if (event == name) payloads.push_back(payload);
    }
    return payloads;
  }
  // Waits (bounded) until `count` events of that name have been recorded.
  bool wait_for(std::string_view name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    // Counts everything since the start or the last clear(), so events already recorded satisfy
    // the wait at once. Returns false on timeout.
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& entry : events_) seen += entry.first == name;
      return seen >= count;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> events_;
};

}  // namespace vortiq::testing
