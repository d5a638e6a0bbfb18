#include "vortiq/rt/async_mutex.hpp"
#include "vortiq/rt/async_rwlock.hpp"
#include "vortiq/rt/notify.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"
#include "vortiq/rt/small_mutex.hpp"

#include "test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vortiq::rt {
namespace {

using testing::ManualContext;
using testing::run_task;
using testing::wait_until;

Task<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Records who holds the lock; the test releases holders one by one.
struct Holders {
  std::mutex mutex;
  std::vector<std::string> granted;
  std::map<std::string, std::variant<AsyncRwLock::ReadGuard, AsyncRwLock::WriteGuard>> held;

  template <class Guard>
  void add(const std::string& name, Guard guard) {
    std::lock_guard lock(mutex);
    granted.push_back(name);
    held.emplace(name, std::move(guard));
  }
  void release(const std::string& name) {
    std::lock_guard lock(mutex);
    held.erase(name);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return granted;
  }
};

TEST(AsyncMutex, GrantsInRequestOrderToCoroutinesAndBlockedThreads) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);

  std::mutex order_mutex;
  std::vector<int> order;
  auto record = [&](int i) {
    std::lock_guard lock(order_mutex);
    order.push_back(i);
  };
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  // Every third waiter is a blocked thread; each one is queued before the next arrives.
  for (int i = 0; i < 9; ++i) {
    if (i % 3 == 2) {
      threads.emplace_back([&, i] {
        auto guard = mutex.lock_blocking();
        record(i);
        ++finished;
      });
    } else {
      spawn(runtime.io(), [&, i]() -> Task<void> {
        auto guard = co_await mutex.lock();
        co_await yield();  // held across a suspension
        record(i);
        ++finished;
      });
    }
    wait_until([&] { return mutex.queue_length() == static_cast<std::size_t>(i + 1); }, "queueing");
  }
  EXPECT_FALSE(mutex.try_lock()) << "a free-looking lock must not be taken past queued waiters";
  holder.reset();
  wait_until([&] { return finished == 9; }, "all holders");
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncRwLock, QueuedWriterIsNotOvertakenAndReaderBatchesShare) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  AsyncRwLock lock;
  Holders holders;
  auto first = lock.try_read();
  ASSERT_TRUE(first);

  auto queue = [&](const std::string& name, bool writer) {
    const auto before = lock.queue_length();
    spawn(runtime.io(), [&, name, writer]() -> Task<void> {
      if (writer) {
        holders.add(name, co_await lock.write());
      } else {
        holders.add(name, co_await lock.read());
      }
    });
    wait_until([&] { return lock.queue_length() == before + 1; }, "queueing");
  };
  using Granted = std::vector<std::string>;

  queue("w1", true);
  // Only a reader holds the lock, yet a new reader must wait behind the queued writer.
  EXPECT_FALSE(lock.try_read());
  queue("r2", false);
  queue("r3", false);
  queue("w4", true);
  queue("r5", false);

  first.reset();
  wait_until([&] { return holders.snapshot().size() == 1; }, "w1");
  EXPECT_EQ(holders.snapshot(), Granted{"w1"});

  holders.release("w1");
  wait_until([&] { return holders.snapshot().size() == 3; }, "r2 and r3 together");
  EXPECT_EQ(lock.queue_length(), 2u);  // w4 and r5 still queued while r2 and r3 both hold

  holders.release("r2");
  EXPECT_EQ(lock.queue_length(), 2u) << "the writer waits for every reader of the batch";
  holders.release("r3");
  wait_until([&] { return holders.snapshot().size() == 4; }, "w4");
  holders.release("w4");
  wait_until([&] { return holders.snapshot().size() == 5; }, "r5");
  holders.release("r5");

  auto granted = holders.snapshot();
  ASSERT_EQ(granted.size(), 5u);
  EXPECT_EQ(granted[0], "w1");
  EXPECT_EQ((std::multiset<std::string>{granted[1], granted[2]}), (std::multiset<std::string>{"r2", "r3"}));
  EXPECT_EQ(granted[3], "w4");
  EXPECT_EQ(granted[4], "r5");
  EXPECT_TRUE(lock.try_write());
}

TEST(AsyncRwLock, BlockedThreadsAndCoroutinesShareOneQueue) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  AsyncRwLock lock;
  auto writer = lock.try_write();
  std::atomic<bool> reader_in{false};
  std::thread reader([&] {
    auto guard = lock.read_blocking();
    reader_in = true;
  });
  wait_until([&] { return lock.queue_length() == 1; }, "blocked reader queued");
  std::atomic<bool> writer_in{false};
  spawn(runtime.io(), [&]() -> Task<void> {
    auto guard = co_await lock.write();
    writer_in = true;
    EXPECT_TRUE(reader_in.load()) << "the blocked reader asked first";
  });
  wait_until([&] { return lock.queue_length() == 2; }, "async writer queued");
  writer.reset();
  reader.join();
  wait_until([&] { return writer_in.load(); }, "async writer");
}

// Many coroutines and threads on one lock: exclusion holds and every request is served.
// A free lock is taken on the spot, in the handler that asks for it, as AsyncRwLock's are: a grant awaited
// through the context's queue would let any worker of a runtime resume the task, moving a busy task from
// thread to thread.
TEST(AsyncMutex, AFreeLockIsTakenWithoutSuspending) {
  const auto handlers_until_done = [](bool take_lock) {
    asio::io_context io;
    AsyncMutex mutex;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          if (take_lock) auto guard = co_await mutex.lock();
          done = true;
        },
        asio::detached);
    int handlers = 0;
    while (!done && io.run_one() != 0) ++handlers;
    EXPECT_TRUE(done);
    return handlers;
  };
  EXPECT_EQ(handlers_until_done(true), handlers_until_done(false));
}

TEST(AsyncMutex, ExclusionUnderContention) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  long counter = 0;  // deliberately unsynchronised: only the lock protects it
  constexpr int tasks = 8, threads = 3, rounds = 2000;
  auto critical = [&] {
    if (inside.fetch_add(1) != 0) overlap = true;
    ++counter;
    inside.fetch_sub(1);
  };
  std::atomic<int> done{0};
  for (int t = 0; t < tasks; ++t) {
    spawn(runtime.io(), [&, t]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) {
        auto guard = co_await mutex.lock();
        critical();
        if ((i + t) % 16 == 0) co_await yield();
      }
      ++done;
    });
  }
  std::vector<std::thread> blocked;
  for (int t = 0; t < threads; ++t) {
    blocked.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
          auto guard = mutex.lock_blocking();
          critical();
        } else if (auto guard = mutex.try_lock()) {
          critical();
        } else {
          auto waited = mutex.lock_blocking();
          critical();
        }
      }
    });
  }
  for (auto& thread : blocked) thread.join();
  wait_until([&] { return done == tasks; }, "contending tasks");
  EXPECT_FALSE(overlap.load());
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(counter, long{tasks + threads} * rounds);
}

TEST(AsyncRwLock, ReadersNeverSeeAWriterUnderContention) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  AsyncRwLock lock;
  std::atomic<int> writers_in{0};
  std::atomic<int> readers_in{0};
  std::atomic<bool> broken{false};
  long value = 0;
  constexpr int readers = 6, writers = 3, rounds = 1500;
  std::atomic<int> done{0};
  for (int r = 0; r < readers; ++r) {
    spawn(runtime.io(), [&]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) {
        auto guard = co_await lock.read();
        ++readers_in;
        const long seen = value;
        if (writers_in.load() != 0) broken = true;
        co_await yield();
        if (value != seen || writers_in.load() != 0) broken = true;
        --readers_in;
      }
      ++done;
    });
  }
  for (int w = 0; w < writers; ++w) {
    spawn(runtime.io(), [&]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) {
        auto guard = co_await lock.write();
        if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) broken = true;
        ++value;
        writers_in.fetch_sub(1);
      }
      ++done;
    });
  }
  wait_until([&] { return done == readers + writers; }, "readers and writers");
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(value, long{writers} * rounds);
}

// Grants taken without waiting are handed to the queue when someone first has to wait: the queued writer
// comes in only once every reader taken before it has left, and the next try sees the queue.
TEST(AsyncRwLock, HoldersTakenAtOnceAreCountedWhenAWaiterQueues) {
  ManualContext ctx;
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());
  bool writer_in = false;
  auto writer = ctx.start([&]() -> Task<void> {
    auto guard = co_await lock.write();
    writer_in = true;
  });
  ctx.poll();
  EXPECT_EQ(lock.queue_length(), 1u);
  EXPECT_FALSE(lock.try_read()) << "a reader must not overtake the queued writer";
  r1.reset();
  ctx.poll();
  EXPECT_FALSE(writer_in) << "one reader still holds";
  r2.reset();
  ctx.poll();
  EXPECT_TRUE(writer_in);
  EXPECT_TRUE(*writer);
  auto w = lock.try_write();
  EXPECT_TRUE(w);
  EXPECT_FALSE(lock.try_read());
  w.reset();
  EXPECT_TRUE(lock.try_read() && lock.try_read());
}

// Threads taking the lock without waiting while coroutines and blocked threads queue for it: exclusion
// holds across the lock's move to its queue, and every waiter is served.
TEST(AsyncRwLock, ExclusionHoldsWhileTriesAndWaitersMix) {
  Runtime runtime({.worker_threads = 3, .blocking_threads = 2});
  for (int round = 0; round < 20; ++round) {
    AsyncRwLock lock;
    std::atomic<int> writers_in{0}, readers_in{0}, done{0};
    std::atomic<bool> broken{false};
    long value = 0;
    constexpr int kTries = 2000, kWaits = 200;
    const auto write_once = [&] {
      if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) broken = true;
      ++value;
      writers_in.fetch_sub(1);
    };
    const auto read_once = [&] {
      readers_in.fetch_add(1);
      if (writers_in.load() != 0) broken = true;
      readers_in.fetch_sub(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int written = 0; written < kTries;) {
          if (t == 0) {
            if (auto guard = lock.try_write()) write_once(), ++written;
          } else if (auto guard = lock.try_read()) {
            read_once(), ++written;
          }
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < kWaits; ++i) {
        auto guard = lock.write_blocking();
        write_once();
      }
    });
    for (int c = 0; c < 2; ++c) {
      spawn(runtime.io(), [&, c]() -> Task<void> {
        for (int i = 0; i < kWaits; ++i) {
          if (c == 0) {
            auto guard = co_await lock.write();
            write_once();
          } else {
            auto guard = co_await lock.read();
            read_once();
          }
        }
        ++done;
      });
    }
    for (auto& t : threads) t.join();
    wait_until([&] { return done == 2; }, "waiting coroutines");
    EXPECT_FALSE(broken.load()) << "round " << round;
    EXPECT_EQ(value, long{kTries} + 2 * kWaits);
    EXPECT_TRUE(lock.try_write()) << "every grant was given back";
  }
}

// A wait that loses a select leaves no waiter behind: the lock stays usable and grants go on.
TEST(LockCancellation, CancelledWaitsLeaveTheLockUsable) {
  ManualContext ctx;
  Notify stop;

  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  auto mutex_wait = ctx.start(select(mutex.lock(), stop.notified()));
  ctx.poll();
  EXPECT_EQ(mutex.queue_length(), 1u);
  stop.notify_one();
  ctx.poll();
  ASSERT_TRUE(*mutex_wait);
  EXPECT_EQ((*mutex_wait)->index(), 1u);
  EXPECT_EQ(mutex.queue_length(), 0u);
  holder.reset();
  EXPECT_TRUE(mutex.try_lock()) << "the cancelled waiter must not have been granted the lock";

  // A queued writer that leaves lets the readers queued behind it in.
  AsyncRwLock lock;
  auto reader = lock.try_read();
  auto writer_wait = ctx.start(select(lock.write(), stop.notified()));
  ctx.poll();
  auto late_reader = ctx.start([&]() -> Task<void> { auto guard = co_await lock.read(); });
  ctx.poll();
  EXPECT_EQ(lock.queue_length(), 2u);
  EXPECT_FALSE(*late_reader);
  stop.notify_one();
  ctx.poll();
  ASSERT_TRUE(*writer_wait);
  EXPECT_EQ((*writer_wait)->index(), 1u);
  EXPECT_TRUE(*late_reader) << "the reader behind the cancelled writer must be admitted";
  reader.reset();
  EXPECT_TRUE(lock.try_write());
}

// When both locks are free at once, the losing branch was already granted its lock and must pass it on.
TEST(LockCancellation, LosingBranchGivesItsGrantBack) {
  ManualContext ctx;
  AsyncMutex a, b;
  int a_won = 0, b_won = 0;
  for (int round = 0; round < 64; ++round) {
    auto result = ctx.start(select(a.lock(), b.lock()));
    ctx.poll();
    ASSERT_TRUE(*result);
    (*result)->index() == 0 ? ++a_won : ++b_won;
    auto& loser = (*result)->index() == 0 ? b : a;
    EXPECT_TRUE(loser.try_lock()) << "round " << round;
    result->reset();  // drops the winner's guard
    EXPECT_TRUE(a.try_lock() && b.try_lock());
  }
  EXPECT_GT(a_won, 0);
  EXPECT_GT(b_won, 0);
}

// Threads that fight over the lock, some holding it across a yield of their time slice so that others
// sleep on it: no update is lost, and no holder ever sees another inside.
TEST(SmallMutex, ExcludesUnderContention) {
  SmallMutex mutex;
  constexpr int kThreads = 6, kEach = 20000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard lock(mutex);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        if ((i + t) % 512 == 0) std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kEach);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace vortiq::rt
