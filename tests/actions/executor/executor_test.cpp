// The execution registry: ids, the executing flag, cancel all, the front-end listeners; the weighted pick.
#include "recording_steps.hpp"

#include "vortiq/actions/executor/random_pick.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/records/action/instruction.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>

namespace {

using namespace vortiq::actions::executor;
using namespace vortiq::actions::executor::test_support;
using vortiq::records::action::Parallel;
using vortiq::records::action::Sequence;
namespace fake = vortiq::platform::framework::fake;
using vortiq::platform::framework::App;

class Registry : public ExecutorFixture, public ::testing::Test {};

TEST_F(Registry, OverlappingExecutionsPublishTheFlagOncePerChange) {
  auto a = run(hold("a"));
  steps->wait_for("a");
  rt::testing::wait_until([&] { return flags().size() == 1; }, "first publication");
  auto b = run(hold("b"));
  steps->wait_for("b");
  steps->release("a");
  finish(a);
  steps->release("b");
  finish(b);
  rt::testing::wait_until([&] { return flags().size() == 2; }, "last publication");
  EXPECT_EQ(flags(), (std::vector<bool>{true, false}));
}

TEST_F(Registry, CountZeroRegistersAndUnregistersRunningNothing) {
  run_to_end(leaf("never"), 0);
  // Registering and unregistering within one piece of work may share one publication, which carries the
  // state after both.
  rt::testing::wait_until([&] { return !flags().empty() && !flags().back(); }, "the flag published as false");
  EXPECT_LE(flags().size(), 2u);
  EXPECT_TRUE(steps->log().empty());
}

// Executions started one after another from one task: they begin in start order, and the flag's many
// changes during the burst reach the pages as a few publications whose last one says nothing runs.
TEST_F(Registry, ABurstOfShortExecutionsStartsInOrderAndPublishesTheFlagAFewTimes) {
  constexpr int kExecutions = 50;
  std::vector<std::string> expected;
  for (int i = 0; i < kExecutions; ++i) expected.push_back("run " + std::to_string(i));
  auto burst = boost::asio::co_spawn(
      runtime.io(),
      [&]() -> rt::Task<void> {
        for (const auto& text : expected) executor->start(leaf(text), steps::empty_run_context(), 1);
        co_return;
      },
      boost::asio::use_future);
  finish(burst);
  rt::testing::wait_until([&] { return steps->log().size() == expected.size(); }, "every execution");
  rt::testing::wait_until([&] { return !executor->executing() && !flags().empty() && !flags().back(); },
                          "the flag published as false");
  EXPECT_EQ(steps->log(), expected);
  EXPECT_LT(flags().size(), 10u) << "the flag changed " << 2 * kExecutions << " times";
}

// A publication that comes while executions still run says so; the one after the last ends says false.
TEST_F(Registry, TheLastPublicationFollowsTheLastChange) {
  const struct {
    const char* name;
    int held;
  } cases[] = {{"one", 1}, {"three", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hold_name = [&](int i) { return std::string(c.name) + std::to_string(i); };
    std::vector<std::future<void>> runs;
    for (int i = 0; i < c.held; ++i) runs.push_back(run(hold(hold_name(i))));
    for (int i = 0; i < c.held; ++i) steps->wait_for(hold_name(i));
    rt::testing::wait_until([&] { return !flags().empty() && flags().back(); }, "the flag published as true");
    for (int i = 0; i < c.held; ++i) steps->release(hold_name(i));
    for (auto& r : runs) finish(r);
    rt::testing::wait_until([&] { return !flags().back(); }, "the flag published as false");
  }
}

TEST_F(Registry, IdsOfEndedExecutionsAreReused) {
  auto one = run(hold("one"));
  steps->wait_for("one");
  auto two = run(hold("two"));
  steps->wait_for("two");
  EXPECT_EQ(executor->running_ids(), (std::vector<std::uint64_t>{1, 2}));
  steps->release("one");
  finish(one);
  auto three = run(hold("three"));
  steps->wait_for("three");
  EXPECT_EQ(executor->running_ids(), (std::vector<std::uint64_t>{1, 2}));
  steps->release("two");
  steps->release("three");
  finish(two);
  finish(three);
}

TEST(RegistryPool, ExecutionWithoutAFreeIdRunsNothing) {
  auto steps = std::make_shared<RecordingSteps>();
  rt::Runtime runtime({.worker_threads = 2});
  auto executor =
      Executor::create({.io = &runtime.io(), .steps = steps, .publish_executing = {}, .max_execution_id = 1});
  auto first = boost::asio::co_spawn(runtime.io(),
                                     executor->run_execution(hold("first"), steps::empty_run_context(), 1),
                                     boost::asio::use_future);
  steps->wait_for("first");
  rt::testing::run_task(runtime.io(), executor->run_execution(leaf("second"), steps::empty_run_context(), 1));
  EXPECT_EQ(steps->count("second"), 0u);
  steps->release("first");
  first.get();
}

// The front end's three executor events, through the desktop layer. The listeners start their tasks on the
// global runtime, so the executor runs there too; the flag reaches the application only while it lives.
class Listeners : public testing::Test {
 protected:
  Listeners() : app(fake::test_context(), platform, {}) {
    main = platform.open_window("main");
    main->page().listen("c::executor::executing::post").get();
    sink->app = &app;
    Executor::Options options;
    options.steps = steps;
    options.publish_executing = [sink = sink](bool flag) {
      std::lock_guard lock(sink->mutex);
      if (sink->app) (void)sink->app->emit("c::executor::executing::post", flag);
    };
    executor = Executor::create(std::move(options));
    register_executor_listeners(app, executor);
  }
  ~Listeners() override {
    rt::testing::wait_until([&] { return !executor->executing(); });
    std::lock_guard lock(sink->mutex);
    sink->app = nullptr;
  }

  void emit(std::string_view name, std::string_view payload) {
    main->page().emit(name, payload).get();
    app.flush_events();
  }

  struct Sink {
    std::mutex mutex;
    App* app = nullptr;
  };
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>();
  fake::FakePlatform platform;
  App app;
  std::shared_ptr<fake::FakeWindow> main;
  std::shared_ptr<Executor> executor;
};

TEST_F(Listeners, ExecuteRunsTheInstructionAndPublishesTheFlag) {
  emit("executor::execute",
       R"({"i":{"t":"Container","c":{"instructions":[{"i":{"t":"Command","c":{"command":"hi"}}},
                                                     {"i":{"t":"Webhook","c":{"url":"wait"}}}],
                                     "execution_method":{"t":"Sequence"}}},"e":{"repeat_count":2}})");
  steps->wait_for("wait");
  auto first = main->page().next_event_named("c::executor::executing::post");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, true);
  steps->release("wait");
  steps->wait_for("wait", 2);
  steps->release("wait");
  auto last = main->page().next_event_named("c::executor::executing::post");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload, false);
  EXPECT_EQ(steps->log(), (std::vector<std::string>{"hi", "wait", "wait:done", "hi", "wait", "wait:done"}));
}

TEST_F(Listeners, BadPayloadsAreDroppedSilently) {
  emit("executor::execute", R"({"i":"nonsense"})");
  emit("executor::cancel-all::post", "{}");
  emit("s::executor::executing::get", "{}");  // any payload: answered
  auto answer = main->page().next_event_named("c::executor::executing::post");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload, false);
  EXPECT_FALSE(main->page().next_event(std::chrono::milliseconds(100)));
  EXPECT_TRUE(steps->log().empty());
}

// Any payload but null is dropped (a page's emit without a payload carries null, so it is not among them). A
// cancel started by one would be queued on the runtime ahead of the probe execution emitted after them, so
// once the probe runs such a cancel has reached "long" already; releasing "long" then tells the two apart
// without waiting on time.
TEST_F(Listeners, CancelAllStopsRunningExecutionsOnlyWithNull) {
  emit("executor::execute", R"({"i":{"t":"Webhook","c":{"url":"long"}}})");
  steps->wait_for("long");
  for (const char* payload : {"{}", "0", "false", "[]", "\"\"", "{\"a\":null}", "[null]", "\"null\""}) {
    emit("executor::cancel-all::post", payload);
  }
  emit("executor::execute", R"({"i":{"t":"Webhook","c":{"url":"probe"}}})");
  steps->wait_for("probe");
  steps->release("long");
  rt::testing::wait_until([&] { return steps->count("long:done") + steps->count("long:stopped") == 1; },
                          "long to end");
  EXPECT_EQ(steps->count("long:done"), 1u) << "a non-null payload cancelled the running execution";

  emit("executor::cancel-all::post", " null ");
  steps->wait_for("probe:stopped");
  EXPECT_EQ(steps->count("probe:done"), 0u);
}

// Exact rules with a scripted source of draws.
TEST(WeightedPick, EdgeRules) {
  const auto draws = [](std::vector<std::uint32_t> values) {
    auto queue = std::make_shared<std::deque<std::uint32_t>>(values.begin(), values.end());
    return DrawU32([queue]() -> std::uint32_t {
      if (queue->empty()) {
        ADD_FAILURE() << "more draws than scripted";
        return 0;
      }
      const auto v = queue->front();
      queue->pop_front();
      return v;
    });
  };
  using W = std::vector<std::uint32_t>;
  const auto pick = [&](W weights, std::size_t children, std::vector<std::uint32_t> script) {
    return pick_weighted(weights, children, draws(std::move(script)));
  };
  for (std::uint32_t r : {1u, 3u, 4u, 4294967295u}) EXPECT_EQ(pick({0, 0, 5}, 3, {r}), 2u);
  // [1] with three children: the second and third weigh 1 too.
  EXPECT_EQ(pick({1}, 3, {3}), 0u);
  EXPECT_EQ(pick({1}, 3, {4}), 1u);  // 4 % 3
  EXPECT_EQ(pick({1}, 3, {2}), 2u);
  // 2^32 % 3 == 1: a draw of 0 would favour child 0, so it is drawn again.
  EXPECT_EQ(pick({}, 3, {0, 5}), 2u);
  EXPECT_EQ(pick({0}, 2, {7}), 1u);
  EXPECT_EQ(pick({2, 3, 7}, 2, {4}), 1u) << "the 7 is ignored: total 5";
  EXPECT_EQ(pick({2, 3, 7}, 2, {1}), 0u);
  EXPECT_EQ(pick({0, 0}, 2, {}), std::nullopt);
  EXPECT_EQ(pick({}, 0, {}), std::nullopt);
  EXPECT_EQ(pick({4294967295u, 1}, 2, {}), std::nullopt);
  EXPECT_EQ(pick({4294967295u}, 1, {4294967294u}), 0u);
}

TEST(WeightedPick, OsSourceFollowsTheWeightsLoosely) {
  std::array<int, 3> hits{};
  const std::vector<std::uint32_t> weights{1, 3};
  for (int i = 0; i < 4000; ++i) ++hits[*pick_weighted(weights, 3)];
  // Expected shares 1/5, 3/5, 1/5 (the third child weighs 1).
  EXPECT_GT(hits[0], 500);
  EXPECT_LT(hits[0], 1100);
  EXPECT_GT(hits[1], 2000);
  EXPECT_LT(hits[1], 2800);
  EXPECT_GT(hits[2], 500);
  EXPECT_LT(hits[2], 1100);
}

}  // namespace
