// Live-event batches through the executor's live path (bus, candidate selection, matching, execution start)
// with 1,000 triggers in the list and 10,000 users already counted in their states. Reports:
//   - paced: one batch at a time; latency from the forward of the batch (what the "tiktok::event" listener
//     starts) to the first step of each event's execution, median and 99th percentile;
//   - flood: batches made beforehand, forwarded back to back by one task, each once the one before is
//     handled; events per second until the last execution has started;
//   - flood from the page: the batches as text, emitted one after another by the page as the live site's
//     window does, without waiting for any to be handled, through the "tiktok::event" listener (its text
//     parse and arrival queue included); events per second until the last execution has started;
//   - evaluation: one task handling events one after another, the CPU time of selection and matching, of
//     the "event_triggered" emit and of starting the execution, each on its own.
// Usage: vortiq_bench_triggers [--long] [--evaluation-only] [batches] [events per batch] [users]
// The default run is short (300 batches of 10 events after the warm-up, some seconds); --long makes it
// 2,000 batches for steadier percentiles. --evaluation-only leaves out the paced and flood runs, for a
// profile of the evaluation alone.
#include "vortiq/actions/action/action.hpp"
#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/actions/executor/live/live.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/base/allocator.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/triggers/evaluate/evaluate.hpp"
#include "vortiq/triggers/triggers.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
namespace ex = vortiq::actions::executor;
namespace ra = vortiq::records::action;
namespace tr = vortiq::triggers;
namespace rt = vortiq::rt;
using Clock = std::chrono::steady_clock;

constexpr int kTriggers = 1000;
int kUsers = 10000;  // known users; the third argument
const char* const kSubTypes[] = {"gift", "like", "comment", "follow", "share", "join", "subscribe"};
constexpr int kSubTypeCount = 7;

// Stamps the first step of an execution; the event's "seq" says which event started it.
class StampSteps : public ex::StepExecutors {
 public:
  explicit StampSteps(std::size_t n) : reached(n) {}
  rt::Task<void> command(const ra::CommandAction&, const ex::RunContext& run, ex::ControlChannel) override {
    const auto seq = run.payload->at("seq").get<std::size_t>();
    Clock::rep none = 0;
    reached[seq].compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    co_return;
  }
  std::vector<std::atomic<Clock::rep>> reached;
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Per sub-type: one trigger that fires on everything (so every event starts one execution), the rest a
// mix of the filters streamers use, half of them goals; plus hotkey and donation triggers the live path
// never selects.
void fill(const tr::Events& list, const json::array_t& fire) {
  int made = 0;
  const auto add = [&](json filter, bool targets) {
    auto t = tr::trigger_new(std::move(filter));
    if (targets) t.target = {vortiq::json::Uuid::parse(fire[0].get<std::string>()).value()};
    tr::triggers_upsert(list, std::move(t));
    ++made;
  };
  for (int s = 0; s < kSubTypeCount; ++s) add(json{{"type", "tiktok"}, {"sub_type", kSubTypes[s]}}, true);
  for (int k = 0; made < kTriggers - 100; ++k) {
    json filter{{"type", "tiktok"}, {"sub_type", kSubTypes[k % kSubTypeCount]}};
    switch ((k / kSubTypeCount) % 6) {
      case 0:
        filter["gift"] = 1000 + k;
        break;
      case 1:
        filter["comment"] = "word" + std::to_string(k);
        break;
      case 2:
        filter["users"] = json::array({"fan" + std::to_string(k)});
        break;
      case 3:
        filter["role"] = json::array({"moderator"});
        break;
      case 4:
        filter["amount"] = 1000000000;
        break;
      case 5:
        filter["cooldown"] = 3600;
        filter["max_activation"] = 0;
        break;
    }
    if (k % 2 == 1) filter["goal"] = true;
    add(std::move(filter), true);
  }
  while (made < kTriggers - 30)
    add(json{{"type", "hotkey"}, {"keys", json::array({"F" + std::to_string(made % 12 + 1)})}}, true);
  while (made < kTriggers) add(json{{"type", "pix"}, {"amount", {{"min", made}}}}, true);
}

json event(std::size_t seq, int user) {
  return json{{"sub_type", kSubTypes[user % kSubTypeCount]},
              {"payload",
               {{"seq", seq},
                {"userId", std::to_string(user)},
                {"uniqueId", "user" + std::to_string(user)},
                {"comment", "hello there"},
                {"likeCount", 3},
                {"totalLikeCount", 100},
                {"giftId", 5655},
                {"repeatEnd", true},
                {"repeatCount", 1},
                {"diamondCount", 1}}}};
}

void forward(json batch) {
  std::promise<void> done;
  auto finished = done.get_future();
  rt::spawn([&batch, &done]() -> rt::Task<void> {
    co_await ex::live::executor_forward_live_event(std::move(batch));
    done.set_value();
  });
  finished.wait();
}

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  vortiq::tune_allocator();  // as the program runs
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto flag = [&args](std::string_view name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
  };
  const bool long_run = flag("--long");
  const bool evaluation_only = flag("--evaluation-only");
  const std::size_t batches = args.size() > 0 ? std::strtoul(args[0].c_str(), nullptr, 10)
                              : long_run      ? 2000
                                              : 300;
  const std::size_t per_batch = args.size() > 1 ? std::strtoul(args[1].c_str(), nullptr, 10) : 10;
  if (args.size() > 2) kUsers = std::atoi(args[2].c_str());
  const std::size_t warm = static_cast<std::size_t>(kUsers);
  const std::size_t total = warm + 4 * batches * per_batch;

  vortiq::platform::framework::fake::FakePlatform platform;
  vortiq::platform::framework::App app(vortiq::platform::framework::fake::test_context(), platform, {});
  auto page_window = platform.open_window("main");
  vortiq::app::attach_handles(app);
  auto steps = std::make_shared<StampSteps>(total);
  ex::executor_init(steps);
  auto actions = ra::actions_store_new();
  auto action = vortiq::actions::action::action_new(ra::Instruction{ra::CommandAction{"go"}, {}});
  const json::array_t fire{action.id.to_string()};
  ra::actions_upsert(actions, std::move(action));
  vortiq::actions::actions::actions_init(actions);
  auto list = tr::trigger_collection_new();
  fill(list, fire);
  tr::triggers_init(list);
  ex::live::live_events_init();

  // Every user once, so the per-user triggers know all 10,000.
  std::size_t seq = 0;
  for (int user = 0; user < kUsers; user += static_cast<int>(per_batch)) {
    json batch = json::array();
    for (std::size_t i = 0; i < per_batch && user + static_cast<int>(i) < kUsers; ++i)
      batch.push_back(event(seq++, user + static_cast<int>(i)));
    forward(std::move(batch));
  }
  const auto wait_reached = [&](std::size_t upto) {
    for (std::size_t s = 0; s < upto; ++s)
      while (steps->reached[s].load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
  };
  wait_reached(seq);
  std::printf("triggers %d, users %d, resident memory after warm-up: %ld MiB\n", kTriggers, kUsers,
              resident_kib() / 1024);

  std::vector<double> latencies_us;
  int user = 0;
  for (std::size_t b = 0; b < (evaluation_only ? 0 : batches); ++b) {
    json batch = json::array();
    const std::size_t first = seq;
    for (std::size_t i = 0; i < per_batch; ++i) batch.push_back(event(seq++, (user++ * 7919) % kUsers));
    const auto emitted = Clock::now().time_since_epoch().count();
    forward(std::move(batch));
    wait_reached(seq);
    for (std::size_t s = first; s < seq; ++s)
      latencies_us.push_back(static_cast<double>(steps->reached[s].load() - emitted) / 1000.0);
  }
  if (!evaluation_only) {
    std::printf(
        "paced: %zu batches of %zu events; latency from forward to execution start: p50 %.1f us, p99 %.1f "
        "us\n",
        batches, per_batch, percentile(latencies_us, 0.5), percentile(latencies_us, 0.99));

    // Made before the clock starts, as the page's texts below are: building them is the sender's work.
    const std::size_t flood_first = seq;
    std::vector<json> flood;
    for (std::size_t b = 0; b < batches; ++b) {
      json& batch = flood.emplace_back(json::array());
      for (std::size_t i = 0; i < per_batch; ++i) batch.push_back(event(seq++, (user++ * 7919) % kUsers));
    }
    // One task forwards them in turn, as the live-event listener's queue does: a batch handed over from
    // this thread and waited for here would measure two thread wake-ups per batch, not the program.
    const auto start = Clock::now();
    {
      std::promise<void> done;
      auto finished = done.get_future();
      rt::spawn([&flood, &done]() -> rt::Task<void> {
        for (auto& batch : flood) co_await ex::live::executor_forward_live_event(std::move(batch));
        done.set_value();
      });
      finished.wait();
    }
    wait_reached(seq);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("flood: %zu events in %.3f s: %.0f events per second\n", seq - flood_first, seconds,
                static_cast<double>(seq - flood_first) / seconds);

    std::vector<std::string> texts;
    const std::size_t page_first = seq;
    for (std::size_t b = 0; b < batches; ++b) {
      json batch = json::array();
      for (std::size_t i = 0; i < per_batch; ++i) batch.push_back(event(seq++, (user++ * 7919) % kUsers));
      texts.push_back(batch.dump());
    }
    std::vector<std::future<vortiq::platform::framework::fake::InvokeResult>> replies;
    replies.reserve(texts.size());
    const auto page_start = Clock::now();
    for (const auto& text : texts)
      replies.push_back(page_window->page().emit(ex::live::kLiveEventName, text));
    wait_reached(seq);
    const double page_seconds = std::chrono::duration<double>(Clock::now() - page_start).count();
    for (auto& reply : replies) reply.wait();
    std::printf("flood from the page: %zu events in %.3f s: %.0f events per second\n", seq - page_first,
                page_seconds, static_cast<double>(seq - page_first) / page_seconds);
  }

  // One event after another inside one task, each step timed on its own (thread CPU time, which the
  // machine's load cannot inflate: nothing here suspends, so all of it runs on this thread).
  std::vector<double> costs_us;
  double evaluate_cpu = 0, notify_cpu = 0, start_cpu = 0;
  {
    std::promise<void> done;
    auto finished = done.get_future();
    rt::spawn([&]() -> rt::Task<void> {
      const auto current = tr::triggers_current();
      vortiq::triggers::evaluate::EvaluateOptions options;
      std::string notification;
      options.notify = [&notification](std::string n) { notification = std::move(n); };
      for (std::size_t i = 0; i < batches * per_batch; ++i) {
        // Held as the live path holds a batch: the executions share the payload where the event holds it.
        const auto shared = std::make_shared<const json>(event(seq++, (user++ * 7919) % kUsers));
        const json& e = *shared;
        const auto t0 = Clock::now();
        const double c0 = thread_cpu_us();
        auto matches = co_await vortiq::triggers::evaluate::evaluate_triggers(current, "tiktok", e, options);
        const double c1 = thread_cpu_us();
        costs_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!matches) std::abort();
        (void)app.emit_json_text("event_triggered", std::move(notification));
        const double c2 = thread_cpu_us();
        ex::live::execute_triggered_actions(*matches, ex::executor(),
                                            std::shared_ptr<const json>(shared, &e.at("payload")));
        const double c3 = thread_cpu_us();
        evaluate_cpu += c1 - c0;
        notify_cpu += c2 - c1;
        start_cpu += c3 - c2;
      }
      done.set_value();
    });
    finished.wait();
  }
  const double n = static_cast<double>(std::max<std::size_t>(1, costs_us.size()));
  std::printf(
      "evaluation: %zu events, %zu candidates each: p50 %.1f us, p99 %.1f us per event; CPU per event: "
      "selection and matching %.1f us, \"event_triggered\" %.1f us, starting the execution %.1f us\n",
      costs_us.size(), static_cast<std::size_t>((kTriggers - 100) / kSubTypeCount + 1),
      percentile(costs_us, 0.5), percentile(costs_us, 0.99), evaluate_cpu / n, notify_cpu / n, start_cpu / n);
  std::fflush(stdout);
  std::_Exit(0);  // the process-wide executor and runtime are not torn down
}
