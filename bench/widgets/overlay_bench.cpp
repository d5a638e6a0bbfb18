// From an execution started as a matched live event starts it to the "execute" that every overlay page of
// a screen receives: the program's Socket.IO server, "/widgets", the widget store with a goal widget, the
// executor with its widget step, and 10 socket.io-client pages (bench/widgets/clients.js) that acknowledge
// at once. Both sides read the same monotonic clock, so a page's receipt time is comparable to the start.
//   - paced: one execution at a time: latency to the first and to the last of the 10 pages, p50 and p99;
//   - sustained: executions kept 32 in flight: the rate at which all 10 pages receive them.
//   - storm (`vortiq_bench_widgets storm [gifts]`): a gift storm, 5,000 live gift events forwarded evenly
//     over one second through the trigger path (a gift trigger whose action adds 1 to a goal widget), to 3
//     pages (bench/widgets/storm_pages.js): delivered/expected, order violations, latency p50/p99/max.
// Usage: vortiq_bench_widgets [paced executions] [burst executions] | storm [gifts]
#include "support/child_process.hpp"
#include "vortiq/actions/action/action.hpp"
#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/actions/executor/live/live.hpp"
#include "vortiq/actions/executor/steptable/steptable.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/base/allocator.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/start/local_servers.hpp"
#include "vortiq/triggers/triggers.hpp"
#include "vortiq/widgets/store/host.hpp"
#include "vortiq/widgets/widgets.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vortiq;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace ra = records::action;
constexpr int kPages = 10;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The pages' process; its lines are read one at a time.
class Pages {
 public:
  explicit Pages(std::uint16_t port)
      : process_("exec node " VORTIQ_SOURCE_DIR "/bench/widgets/clients.js " + std::to_string(port) + " " +
                 std::to_string(kPages)) {
    if (!next().value("ready", false)) bench::ChildProcess::fail("the overlay pages did not connect");
  }
  Json next() {
    auto line = process_.next_line();
    if (!line) bench::ChildProcess::fail("the overlay pages ended");
    return Json::parse(*line);
  }

 private:
  bench::ChildProcess process_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The storm: `gifts` gift events, each starting a goal widget's "add 1", forwarded evenly over one second.
// The goal's amount in each "execute" says which execution it was (the k-th raises it to k + 1), so every
// page's receipts show what was lost, what came out of order, and how long each took from its start.
int storm(int gifts, const std::function<void()>& run, std::uint16_t port, const std::string& widget) {
  constexpr int kStormPages = 3;
  const std::string command = "exec node " VORTIQ_SOURCE_DIR "/bench/widgets/storm_pages.js " +
                              std::to_string(port) + " " + std::to_string(kStormPages) + " " + widget + " " +
                              std::to_string(gifts) + " < /dev/zero";
  FILE* out = ::popen(command.c_str(), "r");
  char* line = nullptr;
  std::size_t cap = 0;
  const auto next = [&]() -> Json {
    if (!out || ::getline(&line, &cap, out) < 0) {
      std::fprintf(stderr, "the storm pages ended\n");
      std::exit(1);
    }
    return Json::parse(line);
  };
  if (!next().value("ready", false)) return 1;
  std::vector<std::int64_t> started(static_cast<std::size_t>(gifts));
  const auto begin = Clock::now();
  for (int k = 0; k < gifts; ++k) {
    std::this_thread::sleep_until(begin + std::chrono::microseconds(1'000'000LL * k / gifts));
    started[static_cast<std::size_t>(k)] = now_ns();
    run();
  }
  std::size_t delivered = 0, out_of_order = 0;
  std::vector<double> latency_us;
  std::optional<Json> first_order;
  bool same_order = true;  // the server keeps one order for all pages: a difference would be its own
  for (Json report = next(); !report.value("done", false); report = next()) {
    const auto& amounts = report["amounts"];
    if (!first_order)
      first_order = amounts;
    else
      same_order = same_order && *first_order == amounts;
    const auto& at = report["at"];
    delivered += amounts.size();
    for (std::size_t i = 0; i < amounts.size(); ++i) {
      const auto k = static_cast<std::size_t>(amounts[i].get<double>()) - 1;
      if (i > 0 && amounts[i].get<double>() < amounts[i - 1].get<double>()) ++out_of_order;
      if (k < started.size())
        latency_us.push_back(static_cast<double>(std::stoll(at[i].get<std::string>()) - started[k]) / 1000.0);
    }
  }
  std::free(line);
  ::pclose(out);
  std::printf(
      "storm, %d gifts in 1 s, %d pages: delivered %zu/%d, %zu out of order (%s order on every page), "
      "latency p50 %.0f us p99 %.0f us max %.0f us\n",
      gifts, kStormPages, delivered, gifts * kStormPages, out_of_order,
      same_order ? "the same" : "not the same", percentile(latency_us, 0.5), percentile(latency_us, 0.99),
      percentile(latency_us, 1.0));
  std::fflush(stdout);
  return delivered == static_cast<std::size_t>(gifts) * kStormPages && out_of_order == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  vortiq::tune_allocator();  // as the program runs
  const bool storm_only = argc > 1 && std::string(argv[1]) == "storm";
  const int paced = argc > 1 && !storm_only ? std::atoi(argv[1]) : 5000;
  const int burst = argc > 2 && !storm_only ? std::atoi(argv[2]) : 20000;
  const int gifts = storm_only && argc > 2 ? std::atoi(argv[2]) : 5000;

  platform::framework::fake::FakePlatform platform;
  platform::framework::App app{platform::framework::fake::test_context(), platform, {}};
  platform.open_window("main");
  vortiq::app::attach_handles(app);
  misc::debouncer::debouncer_create();
  servers::start::SocketioOptions socketio;
  socketio.port = 0;
  servers::start::start_socketio_server(socketio);

  auto store = widgets::widgets_store_new();
  auto goal = records::widget::deserialize_widget_text(R"({"type":"goal","name":"Meta","screen":0})");
  const auto target = records::widget::widget_id(*goal);
  widgets::widgets_upsert(store, std::move(*goal));
  auto storm_goal = records::widget::deserialize_widget_text(R"({"type":"goal","name":"Storm","screen":0})");
  const auto storm_target = records::widget::widget_id(*storm_goal);
  widgets::widgets_upsert(store, std::move(*storm_goal));
  widgets::widgets_init(store);
  servers::start::add_socketio_start_gate_permit();

  // One host, as in the program: both step tables below take the same widget turns.
  const auto host = widgets::widget_host_new();
  actions::executor::steptable::StepTableOptions steps;
  steps.widgets = host;
  actions::executor::Executor::Options options;
  options.steps = std::make_shared<actions::executor::steptable::StepTable>(std::move(steps));
  auto executor = actions::executor::Executor::create(std::move(options));
  const ra::Instruction instruction{ra::WidgetAction{Json{{"points", 1}}, target}, {}};
  const auto run = [&] { executor->start(instruction, actions::executor::steps::empty_run_context(), 1); };
  if (storm_only) {
    // Through the trigger path: a live gift event, the gift trigger that matches it, its action's widget
    // step.
    actions::executor::steptable::StepTableOptions live_steps;
    live_steps.widgets = host;
    actions::executor::executor_init(
        std::make_shared<actions::executor::steptable::StepTable>(std::move(live_steps)));
    auto actions_store = ra::actions_store_new();
    auto gift =
        actions::action::action_new(ra::Instruction{ra::WidgetAction{Json{{"points", 1}}, storm_target}, {}});
    const auto gift_action = gift.id;
    ra::actions_upsert(actions_store, std::move(gift));
    actions::actions::actions_init(actions_store);
    auto list = triggers::trigger_collection_new();
    auto trigger = triggers::trigger_new(Json{{"type", "tiktok"}, {"sub_type", "gift"}});
    trigger.target = {gift_action};
    triggers::triggers_upsert(list, std::move(trigger));
    triggers::triggers_init(list);
    actions::executor::live::live_events_init();
    int user = 0;
    const auto live_gift = [&user] {
      Json event{{"sub_type", "gift"},
                 {"payload",
                  {{"userId", std::to_string(user)},
                   {"uniqueId", "user" + std::to_string(user)},
                   {"giftId", 5655},
                   {"repeatEnd", true},
                   {"repeatCount", 1},
                   {"diamondCount", 1}}}};
      ++user;
      std::promise<void> done;
      auto forwarded = done.get_future();
      rt::spawn([batch = Json::array({std::move(event)}), &done]() mutable -> rt::Task<void> {
        co_await actions::executor::live::executor_forward_live_event(std::move(batch));
        done.set_value();
      });
      forwarded.wait();
    };
    const int status =
        storm(gifts, live_gift, servers::start::socketio_server().port(), storm_target.to_string());
    std::fflush(stdout);
    std::_Exit(status);  // the process-wide executor and runtime are not torn down
  }

  Pages pages(servers::start::socketio_server().port());
  for (int i = 0; i < 200; ++i) {  // warm-up
    run();
    pages.next();
  }

  std::vector<double> first_us, last_us;
  for (int i = 0; i < paced; ++i) {
    const auto start = now_ns();
    run();
    const auto line = pages.next();
    first_us.push_back(static_cast<double>(line["first"].get<std::int64_t>() - start) / 1000.0);
    last_us.push_back(static_cast<double>(line["last"].get<std::int64_t>() - start) / 1000.0);
  }
  std::printf(
      "paced, %d executions, %d pages: first page p50 %.0f us p99 %.0f us; all pages p50 %.0f us p99 %.0f "
      "us\n",
      paced, kPages, percentile(first_us, 0.5), percentile(first_us, 0.99), percentile(last_us, 0.5),
      percentile(last_us, 0.99));

  // A page's send queue is bounded: a window of executions in flight keeps the load at what they take in.
  constexpr int kWindow = 32;
  const auto start = now_ns();
  int started = 0;
  for (; started < std::min(kWindow, burst); ++started) run();
  std::int64_t end = start;
  for (int received = 0; received < burst; ++received) {
    end = std::max(end, pages.next()["last"].get<std::int64_t>());
    if (started < burst) {
      run();
      ++started;
    }
  }
  const double seconds = static_cast<double>(end - start) / 1e9;
  std::printf("sustained, %d executions, %d in flight: %.0f executions/s received by all %d pages (%.2f s)\n",
              burst, kWindow, burst / seconds, kPages, seconds);
  std::fflush(stdout);

  servers::start::drop_local_servers();
  return 0;
}
