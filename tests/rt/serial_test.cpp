#include "vortiq/rt/serial.hpp"

#include "vortiq/rt/runtime.hpp"

#include "output_capture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vortiq::rt {
namespace {

// Several keys, each with a burst longer than one turn, queued from one thread onto either place: each
// key's jobs run one at a time in the order queued, and a job that throws stops nothing.
TEST(SerialQueues, RunEachKeysJobsOneAtATimeInTheOrderQueued) {
  for (const auto where : {SerialQueues::Where::workers, SerialQueues::Where::blocking_pool}) {
    SCOPED_TRACE(where == SerialQueues::Where::workers ? "workers" : "blocking pool");
    SerialQueues queues(where);
    constexpr int kKeys = 4;
    constexpr int kJobs = 500;
    std::mutex mutex;
    std::map<std::string, std::vector<int>> ran;
    std::map<std::string, std::atomic<int>> inside;
    std::atomic<int> overlapping{0};
    std::atomic<int> done{0};
    for (int k = 0; k < kKeys; ++k) inside[std::to_string(k)] = 0;
    ::vortiq::testing::capture_stderr();
    for (int i = 0; i < kJobs; ++i) {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = std::to_string(k);
        queues.push(key, [&, key, i] {
          struct Done {
            std::atomic<int>& n;
            ~Done() { ++n; }
          } count{done};
          if (++inside[key] != 1) ++overlapping;
          {
            std::lock_guard lock(mutex);
            ran[key].push_back(i);
          }
          --inside[key];
          if (i == 7) throw std::runtime_error("job 7 fails");
        });
      }
    }
    rt::testing::wait_until([&] { return done.load() == kKeys * kJobs; }, "every job");
    (void)::vortiq::testing::captured_stderr();
    EXPECT_EQ(overlapping.load(), 0);
    std::vector<int> in_order(kJobs);
    for (int i = 0; i < kJobs; ++i) in_order[static_cast<std::size_t>(i)] = i;
    std::lock_guard lock(mutex);
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(ran[std::to_string(k)], in_order) << "key " << k;
  }
}

// One key's jobs that name their place, in runs of either place and single ones between: each job runs
// where it named, and the key's jobs still run one at a time in the order queued.
TEST(SerialQueues, JobsThatNameTheirPlaceRunThereInTheKeysOrder) {
  SerialQueues queues(SerialQueues::Where::workers);
  using Where = SerialQueues::Where;
  std::vector<Where> places;
  bool on_workers = true;
  for (int run : {1, 100, 1, 1, 3, 70, 2, 1}) {  // runs longer than a turn, too
    const Where place = on_workers ? Where::workers : Where::blocking_pool;
    places.insert(places.end(), static_cast<std::size_t>(run), place);
    on_workers = !on_workers;
  }
  std::mutex mutex;
  std::vector<int> ran;
  int misplaced = 0;
  std::atomic<int> inside{0}, overlapping{0}, done{0};
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Where place = places[i];
    const auto job = [&, i, place] {
      if (++inside != 1) ++overlapping;
      {
        std::lock_guard lock(mutex);
        ran.push_back(static_cast<int>(i));
        if (Runtime::on_worker_thread() != (place == Where::workers)) ++misplaced;
      }
      --inside;
      ++done;
    };
    if (place == Where::workers && i % 3 == 0) {
      queues.push("k", job);  // the queue's own place
    } else {
      queues.push("k", job, place);
    }
  }
  rt::testing::wait_until([&] { return done.load() == static_cast<int>(places.size()); }, "every job");
  EXPECT_EQ(overlapping.load(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(misplaced, 0);
  std::vector<int> in_order(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) in_order[i] = static_cast<int>(i);
  EXPECT_EQ(ran, in_order);
}

// Jobs queued under one key or under two, on either place, from two threads at once: each key's jobs run
// one at a time in the order queued, a job of two keys only after the jobs before it under both, each where
// it named, and none waits for ever.
TEST(SerialQueues, AJobOfSeveralKeysTakesItsTurnInEach) {
  using Where = SerialQueues::Where;
  SerialQueues queues(Where::blocking_pool);
  const std::vector<std::vector<std::string>> pattern = {
      {"a"}, {"a", "b"}, {"b"}, {"b", "c"}, {"c"}, {"a", "c"}, {"a"}, {"c"}, {"a", "a"}, {"b", "c"}};
  constexpr int kRounds = 200;
  std::mutex mutex;
  std::map<std::string, std::vector<int>> ran;
  std::map<std::string, std::vector<int>> queued;
  std::map<std::string, std::atomic<int>> inside;
  for (const char* key : {"a", "b", "c", "x/a", "x/b", "x/c"}) inside[key] = 0;
  std::atomic<int> overlapping{0}, misplaced{0}, done{0};
  const auto queue_from = [&](const std::string& prefix) {
    for (int i = 0; i < kRounds * static_cast<int>(pattern.size()); ++i) {
      std::vector<std::string> keys;
      for (const auto& key : pattern[static_cast<std::size_t>(i) % pattern.size()])
        keys.push_back(prefix + key);
      // The second thread's keys overlap the first's in "b" alone.
      for (auto& key : keys)
        if (key == "x/b") key = "b";
      const Where place = i % 3 == 0 ? Where::workers : Where::blocking_pool;
      std::lock_guard lock(mutex);  // queued in this order under every key
      for (const auto& key : keys) {
        if (queued[key].empty() || queued[key].back() != i * 2 + (prefix.empty() ? 0 : 1)) {
          queued[key].push_back(i * 2 + (prefix.empty() ? 0 : 1));
        }
      }
      queues.push(
          keys,
          [&, keys, place, n = i * 2 + (prefix.empty() ? 0 : 1)] {
            std::vector<std::string> distinct = keys;
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            for (const auto& key : distinct)
              if (++inside[key] != 1) ++overlapping;
            if (Runtime::on_worker_thread() != (place == Where::workers)) ++misplaced;
            {
              std::lock_guard lock(mutex);
              for (const auto& key : distinct) ran[key].push_back(n);
            }
            for (const auto& key : distinct) --inside[key];
            ++done;
          },
          place);
    }
  };
  std::thread other([&] { queue_from("x/"); });
  queue_from("");
  other.join();
  const int total = 2 * kRounds * static_cast<int>(pattern.size());
  rt::testing::wait_until([&] { return done.load() == total; }, "every job");
  EXPECT_EQ(overlapping.load(), 0);
  EXPECT_EQ(misplaced.load(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, queued);
}

}  // namespace
}  // namespace vortiq::rt
