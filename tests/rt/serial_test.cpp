#include "vortiq/rt/serial.hpp"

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

}  // namespace
}  // namespace vortiq::rt
