// The widget step with a fake widget store and real socket.io-client overlays on a "/widgets" namespace.
#include "node_peer.hpp"
#include "vortiq/actions/executor/widget/widgetex.hpp"
#include "vortiq/rt/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace vortiq::actions::executor::widget {
namespace {

using nlohmann::json;
using Uuid = vortiq::json::Uuid;
using namespace std::chrono_literals;

class FakeWidgets : public WidgetHost {
 public:
  explicit FakeWidgets(socketio::Namespace overlays) : overlays_(std::move(overlays)) {}

  rt::Task<Applied> apply_action(const Uuid& target, json event, const steps::RunContext& run) override {
    std::lock_guard lock(mutex);
    applied.push_back({target, event, *run.payload});
    if (target != known) co_return Applied{};
    if (event.is_null()) {
      co_return Applied{
          .found = true, .data = std::nullopt, .turn = {}, .why_nothing = "it ignores the event"};
    }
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
  std::mutex mutex;
  std::vector<Call> applied;

 private:
  socketio::Namespace overlays_;
};

struct WidgetStep : ::testing::Test {
  WidgetStep() : server(rt::io(), config()), widgets(server.add_namespace("/widgets", nullptr)) {
    EXPECT_FALSE(server.listen());
    server.open_gate();
  }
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
  std::future<void> run(const records::action::WidgetAction& step, const steps::ControlChannel& control,
                        std::chrono::milliseconds ack_limit = kAckLimit) {
    WidgetStepContext context{.host = host, .ids = ids, .ack_limit = ack_limit, .print = [this](const std::string& l) {
                                std::lock_guard lock(host.mutex);
                                printed.push_back(l);
                              }};
    return boost::asio::co_spawn(rt::io(), widget_step(step, payload, control, std::move(context)),
                                 boost::asio::use_future);
  }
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
    EXPECT_EQ(ids.take(), 1u) << "the execution id is given back";
    ids.give_back(1);
  }
  EXPECT_EQ(host.applied.size(), 2u) << "no target: nothing is looked up";
  EXPECT_FALSE(screen->poll("execute", 0ms));
}

TEST_F(WidgetStep, WithNoOverlayItEndsRightAfterTheEmitAndSaysNoPageGotIt) {
  const auto step = action("go");
  auto done = run(step, {});
  ASSERT_TRUE(ended(done));
  ASSERT_EQ(host.applied.size(), 1u);
  EXPECT_EQ(host.applied[0].payload, json({{"user", "eve"}}));
  EXPECT_EQ(printed, std::vector<std::string>{"widget step: nothing sent to widget " +
                                              host.known.to_string() + ": no overlay page is connected"});
}

// Standard output redirected to a file for the life of the capture.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    restore();
    std::fclose(file_);
  }
  std::string finish() {
    restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// Steps of many executions at once, on the runtime's workers, print to standard output: every line whole.
TEST_F(WidgetStep, LinesPrintedByStepsAtOnceComeOutWhole) {
  constexpr int kSteps = 3000;
  const std::string ignored =
      "widget step: nothing sent to widget " + host.known.to_string() + ": it ignores the event";
  const records::action::WidgetAction missing{json("go"), Uuid::new_v4()};
  const records::action::WidgetAction silent{json(nullptr), host.known};
  std::string text;
  {
    StdoutCapture capture;
    std::vector<std::future<void>> steps;
    for (int i = 0; i < kSteps; ++i) {
      WidgetStepContext context{.host = host, .ids = ids, .ack_limit = kAckLimit, .print = {}};
      steps.push_back(boost::asio::co_spawn(
          rt::io(), widget_step(i % 2 ? missing : silent, payload, {}, std::move(context)),
          boost::asio::use_future));
    }
    for (auto& step : steps) step.wait();
    text = capture.finish();
  }
  std::size_t whole = 0;
  std::vector<std::string> broken;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line == "widget not found" || line == ignored)
      ++whole;
    else if (broken.size() < 5)
      broken.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(whole, static_cast<std::size_t>(kSteps));
  EXPECT_TRUE(broken.empty()) << "e.g. \"" << broken.front() << '"';
}

TEST_F(WidgetStep, SendsExecuteAndEndsWhenEveryOverlayHasAcknowledged) {
  auto first = overlay();
  auto second = overlay();
  const auto step = action("go");
  auto done = run(step, {});
  auto a = first->next("execute");
  auto b = second->next("execute");
  ASSERT_TRUE(a && b);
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
    steps::ControlChannel control;
    if (before) control.send(1);
    auto done = run(step, control);
    auto execute = screen->next("execute");
    ASSERT_TRUE(execute) << before;
    if (!before) control.send(1);
    auto stop = screen->next("stop");
    ASSERT_TRUE(stop) << before;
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
  EXPECT_EQ((*again)["args"][1], 1);
  screen->ack((*again)["ack"].get<std::int64_t>());
  ASSERT_TRUE(ended(third));
}

TEST_F(WidgetStep, ADisconnectOrTheTimeLimitCountsAsAnAcknowledgement) {
  {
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
