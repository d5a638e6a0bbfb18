// The widget step with a fake widget store and real socket.io-client overlays on a "/widgets" namespace.
#include "node_peer.hpp"
#include "output_capture.hpp"
#include "vortiq/actions/executor/widget/widgetex.hpp"
#include "vortiq/base/print_line.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vortiq::actions::executor::widget {
namespace {

using nlohmann::json;
using Uuid = vortiq::json::Uuid;
using namespace std::chrono_literals;

// Stands in for the widget store. It knows one widget, and answers in one of three ways: not found
// for another id, found but with nothing to send for a null event, and found with data otherwise.
// Calls are recorded so that a test can check what the step looked up.
class FakeWidgets : public WidgetHost {
 public:
  explicit FakeWidgets(socketio::Namespace overlays) : overlays_(std::move(overlays)) {}

  rt::Task<Applied> apply_action(const Uuid& target, const json& event,
                                 const steps::RunContext& run) override {
    // The body has no co_await, so the lock is taken and released without a suspension in between.
    std::lock_guard lock(mutex);
    // Recorded before the id is checked, so a look-up of an unknown widget counts too.
    applied.push_back({target, event, *run.payload});
    if (target != known) co_return Applied{};
    if (event.is_null()) {
      // The text in why_nothing becomes the tail of the line the step prints, after "nothing sent
      // to widget <id>: ".
      co_return Applied{
          .found = true, .data = std::nullopt, .turn = {}, .why_nothing = "it ignores the event"};
    }
    // The data joins the event with the user of the run's payload, so a page that receives it
    // proves both came through: "go" run for eve gives {"event":"go","user":"eve"}.
    co_return Applied{.found = true,
                      .data = json{{"event", event}, {"user", (*run.payload)["user"]}},
                      .turn = {},
                      .why_nothing = {}};
  }
  std::optional<socketio::Namespace> overlays() override { return overlays_; }

  struct Call {
    Uuid target;
    json event;
    json payload;
  };
  Uuid known = Uuid::new_v4();
  // Guards applied, and the fixture's printed list as well: both are written from the coroutines
  // on the runtime.
  std::mutex mutex;
  std::vector<Call> applied;

 private:
  socketio::Namespace overlays_;
};

// The member order matters: widgets is made from server, and host from widgets, so server must
// stay declared first. The namespace is added in the initializer list, before the body listens, so
// no overlay can connect ahead of it.
struct WidgetStep : ::testing::Test {
  WidgetStep() : server(rt::io(), config()), widgets(server.add_namespace("/widgets", nullptr)) {
    EXPECT_FALSE(server.listen());
    server.open_gate();
  }
  // Static because the initializer list calls it before the members exist. Port 0 lets the system
  // pick a free port, which overlay() then asks the server for.
  static socketio::Config config() {
    socketio::Config c;
    c.port = 0;
    c.announce = false;
    return c;
  }
  std::unique_ptr<vortiq::testing::NodePeer> overlay() {
    auto p = std::make_unique<vortiq::testing::NodePeer>(server.port(), "/widgets");
    EXPECT_TRUE(p->connected());
    return p;
  }
  // Starts the step and returns at once, leaving the test free to play the overlay while the step
  // waits. The action is taken by reference, so callers keep it in a local until the future is
  // ready.
  std::future<void> run(const records::action::WidgetAction& step, const steps::ControlChannel& control,
                        std::chrono::milliseconds ack_limit = kAckLimit) {
    WidgetStepContext context{
        .host = host, .ids = ids, .ack_limit = ack_limit, .print = [this](const std::string& l) {
          // The callback runs on the runtime while the test's thread may be elsewhere in the
          // fixture, so it borrows the host's mutex.
          std::lock_guard lock(host.mutex);
          printed.push_back(l);
        }};
    return boost::asio::co_spawn(rt::io(), widget_step(step, payload, control, std::move(context)),
                                 boost::asio::use_future);
  }
  // The wait is bounded so that a step which hangs fails its test and does not block the run. 20 s
  // leaves ample room above the step's own limit of 5 s.
  static bool ended(std::future<void>& f) { return f.wait_for(20s) == std::future_status::ready; }
  records::action::WidgetAction action(json event) { return {std::move(event), host.known}; }

  socketio::Server server;
  socketio::Namespace widgets;
  FakeWidgets host{widgets};
  rt::IdPool ids;
  std::vector<std::string> printed;
  steps::RunContext payload{std::make_shared<const json>(json{{"user", "eve"}}),
                            std::make_shared<const json>(json::object())};
};

TEST_F(WidgetStep, EndsWithoutSendingWhenThereIsNothingToSend) {
  struct Case {
    std::optional<Uuid> target;
    json event;
    std::vector<std::string> printed;
  };
  // A page is connected here so that a silent step is explained by its case; without one, the
  // reason could be the missing page.
  auto screen = overlay();
  const std::string known = host.known.to_string();
  for (const auto& c :
       std::vector<Case>{{std::nullopt,
                          json("go"),
                          {"widget step: nothing sent to widget (none): the step names no widget"}},
                         {Uuid::new_v4(), json("go"), {"widget not found"}},
                         {host.known,
                          json(nullptr),
                          {"widget step: nothing sent to widget " + known + ": it ignores the event"}}}) {
    printed.clear();
    const records::action::WidgetAction step{c.event, c.target};
    auto done = run(step, {});
    ASSERT_TRUE(ended(done));
    EXPECT_EQ(printed, c.printed);
    // The pool hands out the lowest free id, so getting 1 shows that the step holds none. It is
    // put back for the next case to start alike.
    EXPECT_EQ(ids.take(), 1u) << "the execution id is given back";
    ids.give_back(1);
  }
  // Three cases but two look-ups: the step without a target ends before it asks the store.
  EXPECT_EQ(host.applied.size(), 2u) << "no target: nothing is looked up";
  EXPECT_FALSE(screen->poll("execute", 0ms));
}

TEST_F(WidgetStep, WithNoOverlayItEndsRightAfterTheEmitAndSaysNoPageGotIt) {
  const auto step = action("go");
  auto done = run(step, {});
  ASSERT_TRUE(ended(done));
  ASSERT_EQ(host.applied.size(), 1u);
  // The store is given the run's event payload, not its item, which is an empty object here.
  EXPECT_EQ(host.applied[0].payload, json({{"user", "eve"}}));
  EXPECT_EQ(printed, std::vector<std::string>{"widget step: nothing sent to widget " +
                                              host.known.to_string() + ": no overlay page is connected"});
}

// Steps of many executions print on the runtime's worker while blocking-pool jobs (profile saves) and a
// script host's thread print too, as in the program: every line comes out whole.
TEST_F(WidgetStep, LinesPrintedByStepsAtOnceComeOutWhole) {
  // Three sources print 3000 lines each, so 9000 lines compete for the output.
  constexpr int kSteps = 3000;
  const std::string ignored =
      "widget step: nothing sent to widget " + host.known.to_string() + ": it ignores the event";
  // Odd rounds use the missing widget and even ones the silent widget. Either way a step prints
  // one line and ends without waiting for a page.
  const records::action::WidgetAction missing{json("go"), Uuid::new_v4()};
  const records::action::WidgetAction silent{json(nullptr), host.known};
  // The text after the number lets the check below notice a line whose end was cut off or mixed
  // with another.
  const auto other_line = [](const char* who, int i) {
    return std::string(who) + " line " + std::to_string(i) + " of the same storm";
  };
  std::vector<std::string> lines;
  {
    vortiq::testing::StdoutCapture capture;
    std::promise<void> pool_done;
    // The job that brings the counter to 0 fulfils the promise. The decrement is atomic, so just
    // one job sees 0 and the value is set once.
    std::atomic<int> pool_left{kSteps};
    std::thread script([&] {
      for (int i = 0; i < kSteps; ++i) vortiq::print_line(other_line("script", i));
    });
    std::vector<std::future<void>> steps;
    for (int i = 0; i < kSteps; ++i) {
      // The index is copied because the loop moves on before the job runs; the rest outlives the
      // job through the wait below.
      boost::asio::post(rt::Runtime::global().blocking_pool().get_executor(), [&, i] {
        vortiq::print_line(other_line("blocking", i));
        if (--pool_left == 0) pool_done.set_value();
      });
      // With print left empty the step uses its own output, which the capture sees, and not the
      // fixture's list.
      WidgetStepContext context{.host = host, .ids = ids, .ack_limit = kAckLimit, .print = {}};
      steps.push_back(boost::asio::co_spawn(
          rt::io(), widget_step(i % 2 ? missing : silent, payload, {}, std::move(context)),
          boost::asio::use_future));
    }
    // Steps, pool jobs and script thread must be done before the capture is closed, or their last
    // lines would be missing from the count.
    for (auto& step : steps) step.wait();
    ASSERT_EQ(pool_done.get_future().wait_for(60s), std::future_status::ready);
    script.join();
    lines = capture.finish_lines();
  }
  // The script thread's lines in its order; the pool's jobs run on several threads, in any order.
  std::size_t steps_whole = 0;
  // A script line is compared with the next expected one alone, so a lost or swapped line leaves
  // script_next short of 3000.
  int script_next = 0;
  std::vector<bool> pool_seen(kSteps, false);
  std::vector<std::string> broken;
  for (const auto& line : lines) {
    int i = -1;
    if (line == "widget not found" || line == ignored) {
      ++steps_whole;
    } else if (line == other_line("script", script_next)) {
      ++script_next;
    } else if (std::sscanf(line.c_str(), "blocking line %d", &i) == 1 && i >= 0 && i < kSteps &&
               line == other_line("blocking", i) && !pool_seen[i]) {
      // The number is read first, then the whole line is rebuilt and compared. A second copy of a
      // line already seen falls through to the broken ones.
      pool_seen[i] = true;
    } else if (broken.size() < 5) {
      broken.push_back(line);
    }
  }
  EXPECT_EQ(steps_whole, static_cast<std::size_t>(kSteps));
  EXPECT_EQ(script_next, kSteps);
  EXPECT_EQ(std::count(pool_seen.begin(), pool_seen.end(), true), kSteps);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(broken.empty()) << "e.g. \"" << broken.front() << '"';
}

// With no overlay page connected, a storm of steps would say so once per step and fill the output: it
// is said once, and the repeats as one count.
TEST_F(WidgetStep, WithNoOverlayAStormOfStepsSaysSoOnceWithACount) {
  constexpr int kSteps = 500;
  const std::string nobody =
      "widget step: nothing sent to widget " + host.known.to_string() + ": no overlay page is connected";
  const auto step = action("go");
  std::vector<std::string> lines;
  {
    vortiq::testing::StdoutCapture capture;
    std::vector<std::future<void>> steps;
    for (int i = 0; i < kSteps; ++i) {
      WidgetStepContext context{.host = host, .ids = ids, .ack_limit = kAckLimit, .print = {}};
      steps.push_back(boost::asio::co_spawn(rt::io(), widget_step(step, payload, {}, std::move(context)),
                                            boost::asio::use_future));
    }
    for (auto& s : steps) ASSERT_TRUE(ended(s));
    // Taken while the capture is still open and after the steps have ended, so that the lines of
    // each step are in it.
    lines = capture.finish_lines();  // the capture's flush says the count of a burst still open
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), nobody);
  // However the bursts fell on this machine, every step is told: said, or counted.
  const std::string counted = nobody + " (repeated ";
  // A plain line stands for one step and a count line for its number: one plain line and
  // "(repeated 499 more times)" make 500.
  std::size_t told = 0;
  for (const auto& line : lines) {
    std::size_t repeats = 0;
    if (line == nobody) {
      ++told;
    } else if (line.rfind(counted, 0) == 0 &&
               std::sscanf(line.c_str() + counted.size(), "%zu more times)", &repeats) == 1) {
      told += repeats;
    } else {
      ADD_FAILURE() << "unexpected: " << line;
    }
  }
  EXPECT_EQ(told, static_cast<std::size_t>(kSteps));
  // At most 49 lines may come out for 500 steps, which leaves room for several bursts on a slow
  // machine.
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kSteps / 10)) << "the repeats are counted, not said";
}

TEST_F(WidgetStep, SendsExecuteAndEndsWhenEveryOverlayHasAcknowledged) {
  auto first = overlay();
  auto second = overlay();
  const auto step = action("go");
  auto done = run(step, {});
  auto a = first->next("execute");
  auto b = second->next("execute");
  ASSERT_TRUE(a && b);
  // The arguments are the widget's id, the execution id (1, the first from the pool) and the data
  // built by the fake store.
  EXPECT_EQ((*a)["args"], json::array({host.known.to_string(), 1, {{"event", "go"}, {"user", "eve"}}}));
  first->ack((*a)["ack"].get<std::int64_t>(), json::array({"answers are not read"}));
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "one overlay has not acknowledged yet";
  second->ack((*b)["ack"].get<std::int64_t>());
  ASSERT_TRUE(ended(done));
}

// Stopped while it waits, or already before it sends (a stop during the widget's update).
TEST_F(WidgetStep, AStoppedStepSendsStopAndStillWaitsForTheAcknowledgement) {
  auto screen = overlay();
  const auto step = action("go");
  for (const bool before : {false, true}) {
    // A new channel for each round, since a stop already sent on the old one would reach the next
    // step too.
    steps::ControlChannel control;
    if (before) control.send(1);
    auto done = run(step, control);
    auto execute = screen->next("execute");
    ASSERT_TRUE(execute) << before;
    // Sent once execute has arrived, so this stop falls into the wait for the acknowledgement.
    if (!before) control.send(1);
    auto stop = screen->next("stop");
    ASSERT_TRUE(stop) << before;
    // A stop carries just the execution id, the second argument of the execute it belongs to, and
    // asks for no acknowledgement.
    EXPECT_EQ((*stop)["args"], json::array({(*execute)["args"][1]})) << before;
    EXPECT_EQ((*stop)["ack"], nullptr) << before;
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "only the acknowledgement ends it";
    screen->ack((*execute)["ack"].get<std::int64_t>());
    ASSERT_TRUE(ended(done)) << before;
  }
}

TEST_F(WidgetStep, StepsRunningTogetherCarryDistinctIdsThatAreReused) {
  auto screen = overlay();
  const auto step = action("go");
  auto first = run(step, {});
  // Waiting for the first execute before starting the second step settles which of them gets id 1.
  // That id stays taken until its step ends, so the second gets 2.
  auto one = screen->next("execute");
  auto second = run(step, {});
  auto two = screen->next("execute");
  ASSERT_TRUE(one && two);
  EXPECT_EQ((*one)["args"][1], 1);
  EXPECT_EQ((*two)["args"][1], 2);
  screen->ack((*one)["ack"].get<std::int64_t>());
  screen->ack((*two)["ack"].get<std::int64_t>());
  ASSERT_TRUE(ended(first));
  ASSERT_TRUE(ended(second));
  auto third = run(step, {});
  auto again = screen->next("execute");
  ASSERT_TRUE(again);
  // Both ids are free again by now, and the lowest is handed out first.
  EXPECT_EQ((*again)["args"][1], 1);
  screen->ack((*again)["ack"].get<std::int64_t>());
  ASSERT_TRUE(ended(third));
}

TEST_F(WidgetStep, ADisconnectOrTheTimeLimitCountsAsAnAcknowledgement) {
  {
    // The inner scope takes this page away before the second half, where the silent page has to be
    // the one waited for.
    auto leaving = overlay();
    const auto step = action("go");
    auto done = run(step, {});
    ASSERT_TRUE(leaving->next("execute"));
    leaving->disconnect();
    ASSERT_TRUE(ended(done));
  }
  auto silent = overlay();
  const auto step = action("go");
  auto done = run(step, {}, 300ms);  // the rule of the 5 s limit, with a shorter limit
  ASSERT_TRUE(silent->next("execute"));
  ASSERT_TRUE(ended(done));
}

}  // namespace
}  // namespace vortiq::actions::executor::widget
