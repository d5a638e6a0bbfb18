/*
 * Checks a pool that starts threads on demand up to a maximum, ends idle ones after a timeout and
 * drops waiting work when stopped. Jobs enter through asio::post, and latches, promises and
 * atomics hold them at known points while the test looks at the counts.
 */
#include "vortiq/rt/blocking_pool.hpp"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

namespace vortiq::rt {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for the condition; the pool's threads end on their own schedule.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look, for a condition that became true during the last sleep.
  return condition();
}

TEST(BlockingPool, StartsThreadsOnlyForWorkAndUpToItsMaximum) {
  BlockingPool pool(4, 100ms);
  EXPECT_EQ(pool.thread_count(), 0u) << "an idle pool holds no threads";

  // Six jobs that all wait for each other's start can only run four at a time.
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::latch release(1);
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    asio::post(pool, [&] {
      const int now = ++running;
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // now is stored or is no longer larger.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      release.wait();
      --running;
      ++done;
    });
  }
  // Four jobs now block on the latch and two are queued, so the count cannot fall before the
  // release.
  ASSERT_TRUE(eventually([&] { return running.load() == 4; }));
  EXPECT_EQ(pool.thread_count(), 4u);
  release.count_down();
  ASSERT_TRUE(eventually([&] { return done.load() == 6; })) << "the queued jobs run once threads free up";
  EXPECT_EQ(most.load(), 4);

  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << "idle threads end";
  std::promise<void> again;
  asio::post(pool, [&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready)
      << "work after the threads ended still runs";
}

TEST(BlockingPool, AnIdleThreadTakesTheNextJobInsteadOfANewThread) {
  // The long idle limit keeps the one thread from timing out between posts.
  BlockingPool pool(8, 10s);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    asio::post(pool, [&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    // The thread that ran the job is on its way back to waiting; let it get there before the next post.
    ASSERT_TRUE(eventually([&] { return pool.idle_thread_count() == 1; }));
    ASSERT_EQ(pool.thread_count(), 1u);
  }
}

TEST(BlockingPool, AJobWhoseDestructorPostsMoreWorkDoesNotDeadlock) {
  BlockingPool pool(2, 10s);
  std::promise<void> second;
  struct PostsOnDrop {
    BlockingPool* pool;
    std::promise<void>* second;
    bool armed = true;
    PostsOnDrop(BlockingPool* p, std::promise<void>* s) : pool(p), second(s) {}
    // Disarms the source, so that just the final holder posts; a second set_value on the promise
    // would throw.
    PostsOnDrop(PostsOnDrop&& o) noexcept : pool(o.pool), second(o.second) { o.armed = false; }
    ~PostsOnDrop() {
      // Were a job destroyed under a lock that posting needs, this call would hang and the wait
      // below would time out.
      if (armed) asio::post(*pool, [s = second] { s->set_value(); });
    }
    void operator()() const {}
  };
  asio::post(pool, PostsOnDrop(&pool, &second));
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, StopDropsWaitingWorkAndJoinWaitsForRunningJobs) {
  // With a single thread, the second job has to wait while the first is blocked.
  BlockingPool pool(1, 10s);
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> finished{false};
  auto dropped = std::make_shared<int>(0);
  std::atomic<bool> dropped_ran{false};
  asio::post(pool, [&] {
    started.count_down();
    release.wait();
    finished = true;
  });
  asio::post(pool, [&dropped_ran, keep = dropped] { dropped_ran = true; });
  // Without this wait, stop could drop the first job before it began, and finished would never be
  // set.
  started.wait();
  pool.stop();
  EXPECT_EQ(dropped.use_count(), 1) << "the waiting job and its captures are gone at stop";
  // The release comes from another thread because join blocks this one; the delay gives join time
  // to start waiting.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release.count_down();
  });
  pool.join();
  EXPECT_TRUE(finished.load()) << "join returns after the running job ends";
  EXPECT_FALSE(dropped_ran.load());
  releaser.join();
  asio::post(pool, [&dropped_ran] { dropped_ran = true; });
  EXPECT_EQ(pool.thread_count(), 0u) << "a stopped pool starts nothing";
}

}  // namespace
}  // namespace vortiq::rt
