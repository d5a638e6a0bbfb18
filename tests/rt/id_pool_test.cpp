#include "vortiq/rt/id_pool.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace vortiq::rt {
namespace {

TEST(IdPool, HandsOutTheSmallestFreeIdAndReusesIt) {
  IdPool pool;
  EXPECT_EQ(pool.take(), 1u);
  EXPECT_EQ(pool.take(), 2u);
  EXPECT_EQ(pool.take(), 3u);
  EXPECT_EQ(pool.take(), 4u);
  EXPECT_FALSE(pool.give_back(3));
  EXPECT_FALSE(pool.give_back(1));
  EXPECT_EQ(pool.take(), 1u);
  EXPECT_EQ(pool.take(), 3u);
  EXPECT_EQ(pool.take(), 5u);
  // The highest ids given back fold into the open range and come out again in order.
  EXPECT_FALSE(pool.give_back(5));
  EXPECT_FALSE(pool.give_back(4));
  EXPECT_FALSE(pool.give_back(2));
  EXPECT_EQ(pool.take(), 2u);
  EXPECT_EQ(pool.take(), 4u);
  EXPECT_EQ(pool.take(), 5u);
  EXPECT_EQ(pool.take(), 6u);
}

TEST(IdPool, GiveBackReportsAnIdThatWasAlreadyFree) {
  IdPool pool;
  auto a = *pool.take();
  auto b = *pool.take();
  struct Case {
    std::uint64_t id;
    bool already_free;
  };
  const Case cases[] = {
      {a, false},                            // a live id
      {a, true},                             // the same again: a double give-back
      {0, true},                             // never handed out
      {b + 1, true}, {b, false}, {b, true},  // folded into the open range, still free
  };
  for (const auto& c : cases) EXPECT_EQ(pool.give_back(c.id), c.already_free) << "id " << c.id;
  EXPECT_EQ(pool.take(), 1u);
}

TEST(IdPool, ExhaustionAndTheTopOfTheRange) {
  IdPool small(3);
  EXPECT_EQ(small.take(), 1u);
  EXPECT_EQ(small.take(), 2u);
  EXPECT_EQ(small.take(), 3u);
  EXPECT_EQ(small.take(), std::nullopt);
  EXPECT_FALSE(small.give_back(2));
  EXPECT_EQ(small.take(), 2u);
  EXPECT_EQ(small.take(), std::nullopt);

  // The full range ends at 2^64 - 2.
  IdPool full(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(full.take(), 1u);
}

// Thousands of ids held at once and given back in any order, against a plain model of the rule: the
// smallest id not held comes out next.
TEST(IdPool, ManyIdsGivenBackInAnyOrderComeOutSmallestFirst) {
  IdPool pool;
  std::set<std::uint64_t> held;
  std::mt19937_64 random(7);
  for (int step = 0; step < 200000; ++step) {
    const bool take = held.empty() || (held.size() < 3000 && random() % 2 == 0);
    if (take) {
      std::uint64_t expected = 1;
      for (auto id : held) {
        if (id != expected) break;
        ++expected;
      }
      const auto id = pool.take();
      ASSERT_EQ(id, expected) << "step " << step;
      held.insert(*id);
    } else {
      auto it = held.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(random() % held.size()));
      ASSERT_FALSE(pool.give_back(*it)) << "step " << step;
      ASSERT_TRUE(pool.give_back(*it)) << "step " << step;
      held.erase(it);
    }
  }
}

TEST(IdPool, NoIdIsHeldTwiceUnderContention) {
  IdPool pool(64);
  constexpr int threads = 8, rounds = 20000;
  auto held = std::make_unique<std::atomic<bool>[]>(65);
  std::atomic<bool> duplicate{false}, double_free{false}, exhausted{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        auto id = pool.take();
        if (!id) {
          exhausted = true;
          continue;
        }
        if (held[*id].exchange(true)) duplicate = true;
        held[*id] = false;
        if (pool.give_back(*id)) double_free = true;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(duplicate.load());
  EXPECT_FALSE(double_free.load());
  EXPECT_FALSE(exhausted.load()) << "8 holders at a time never exhaust 64 ids";
  EXPECT_EQ(pool.take(), 1u);
}

}  // namespace
}  // namespace vortiq::rt
