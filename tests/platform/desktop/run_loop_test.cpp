#include "vortiq/platform/desktop/run_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace vortiq::platform::desktop {
namespace {

using framework::RunEvent;

TEST(RunLoop, JobsFromOtherThreadsRunOnTheLoopThreadInOrder) {
  RunLoop loop;
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool all_on_loop = true;
  std::thread poster;
  int code = loop.run([](const RunEvent&) {},
                      [&] {
                        poster = std::thread([&] {
                          for (int i = 0; i < 100; ++i) {
                            loop.post([&, i] {
                              all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
                              order.push_back(i);
                            });
                          }
                          const int answer =
                              loop.call<int>([&] { return static_cast<int>(order.size()); }, -1);
                          loop.post([&, answer] { order.push_back(answer); });
                          loop.request_exit(7);
                        });
                        return true;
                      });
  poster.join();
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(all_on_loop);
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(order[100], 100);  // the call saw every earlier post done
}

TEST(RunLoop, ExitRequestIsRaisedOnceOnTheLoopThreadAndTheRunEndsAfterItsHandler) {
  RunLoop loop;
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> codes;
  bool on_loop = false;
  std::atomic<bool> handler_done{false};
  std::thread requester;
  int code = loop.run(
      [&](const RunEvent& event) {
        if (event.kind != RunEvent::Kind::ExitRequested) return;
        codes.push_back(event.exit_code);
        on_loop = std::this_thread::get_id() == loop_thread;
        // The program's flush blocks the loop here; the run must not end before it is done.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        handler_done = true;
      },
      [&] {
        requester = std::thread([&] {
          loop.request_exit(3);
          loop.request_exit(4);
        });
        return true;
      });
  requester.join();
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(handler_done);
  EXPECT_TRUE(on_loop);
  EXPECT_EQ(codes, std::vector<int>{3});
}

TEST(RunLoop, CallsWaitingWhenTheExitBeginsGetTheirFallback) {
  RunLoop loop;
  std::atomic<int> result{0};
  std::atomic<bool> took_posts_at_start{false};
  std::atomic<bool> takes_posts_in_exit{true};
  std::thread caller;
  int code = loop.run(
      [&](const RunEvent& event) {
        if (event.kind != RunEvent::Kind::ExitRequested) return;
        // Another thread calls into the loop while the exit handler holds it: it must not hang.
        caller = std::thread([&] {
          takes_posts_in_exit = loop.takes_posts();
          result = loop.call<int>([] { return 1; }, -1);
        });
        caller.join();
      },
      [&] {
        took_posts_at_start = loop.takes_posts();
        loop.request_exit(0);
        return true;
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(result, -1);
  // What asks before it posts (a page's emit taken on its connection) hears that the loop takes nothing now.
  EXPECT_TRUE(took_posts_at_start);
  EXPECT_FALSE(takes_posts_in_exit);
  EXPECT_FALSE(loop.takes_posts());
  EXPECT_FALSE(loop.post([] {}));
  EXPECT_EQ(loop.call<int>([] { return 1; }, -1), 1);  // on the loop's own thread it still runs inline
}

TEST(RunLoop, FailedStartEndsTheRunWithCodeOne) {
  RunLoop loop;
  bool raised = false;
  EXPECT_EQ(loop.run([&](const RunEvent&) { raised = true; }, [] { return false; }), 1);
  EXPECT_FALSE(raised);
}

TEST(RunLoop, TerminationSignalAsksForAnOrderlyExit) {
  RunLoop loop;
  bool exit_raised = false;
  bool by_signal = false;
  int code = loop.run(
      [&](const RunEvent& event) {
        if (event.kind != RunEvent::Kind::ExitRequested) return;
        exit_raised = true;
        by_signal = event.by_signal;
      },
      [&] {
        ::raise(SIGTERM);
        return true;
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(exit_raised);
  EXPECT_TRUE(by_signal) << "the exit cannot tell that a signal asked for it";
}

// After the run the program still writes what the exit saves and then ends itself: a second signal then
// (a service stop, a log-out) must not end the process first.
TEST(RunLoopDeathTest, SignalsAfterTheRunEndNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunLoop loop;
        const int code = loop.run([](const RunEvent&) {},
                                  [] {
                                    ::raise(SIGTERM);
                                    return true;
                                  });
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::raise(signal);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunLoop, AnExitAskedForByTheProgramIsNotASignal) {
  RunLoop loop;
  std::optional<bool> by_signal;
  int code = loop.run(
      [&](const RunEvent& event) {
        if (event.kind == RunEvent::Kind::ExitRequested) by_signal = event.by_signal;
      },
      [&] {
        loop.request_exit(3);
        return true;
      });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(by_signal, false);
}

}  // namespace
}  // namespace vortiq::platform::desktop
