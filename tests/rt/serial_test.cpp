#include "vortiq/rt/serial.hpp"

#include "vortiq/rt/runtime.hpp"

#include "output_capture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace vortiq::rt
