// Starts executions of Sequence[Command, Delay] and reports:
//   - held: 10,000 running at once (long delay), resident memory and memory per execution, each with a
//     tree of its own and all sharing one stored tree;
//   - burst: 10,000 started at once with a 1 ms delay: executions per second, start latency (start call to
//     the first step) median and 99th percentile; started from a thread outside the runtime, and from one
//     handler on a worker (a live event matching many triggers);
//   - paced: one execution at a time, the start latency without queueing, started from a thread outside the
//     runtime (the start wakes a worker) and from a worker (how the program starts its executions: a live
//     event's task, a detached node);
//   - live held (`vortiq_bench_executor live [executions] [events per batch] [events per second]`, also run
//     last by default; 10,000 in batches of 10 at 2,000 events per second, a storm the overlay keeps up
//     with): executions of Sequence[Widget, Delay 600 s] held in their delay after the widget step was
//     answered, started as the program starts them: live gift and like events as the live-site page sends
//     them
//     ("tiktok::event" batches from its window), each matching one of 1,000 triggers (500 on gift ids, 500
//     on like users) whose action's widget step sets one of 20 text widgets, seen by a socket.io-client
//     overlay page on "/widgets?screen=0" that acknowledges every "execute" (bench/widgets/clients.js).
//     Reports heap in use (mallinfo2) and resident memory per execution while held, against the program
//     after a warm-up with the same events (whose users the triggers' states then already hold), and what
//     stays once they are cancelled; then the same executions held in their widget step, while a second
//     page (bench/executor/silent_page.js) reads every "execute" and acknowledges none.
// Usage: vortiq_bench_executor [executions] | live [executions] [events per batch] [events per second]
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

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vortiq::actions::executor;
namespace ra = vortiq::records::action;
namespace rt = vortiq::rt;
using Clock = std::chrono::steady_clock;

// The command step stamps the moment the tree reaches its first leaf; its text is the execution's index.
class StampSteps : public StepExecutors {
 public:
  explicit StampSteps(std::size_t n) : reached(n) {}
  rt::Task<void> command(const ra::CommandAction& step, const RunContext&, ControlChannel) override {
    reached[std::stoul(step.command)].store(Clock::now().time_since_epoch().count(),
                                            std::memory_order_release);
    co_return;
  }
  std::vector<std::atomic<Clock::rep>> reached;
};

Instruction tree(std::size_t index, double delay_seconds) {
  std::vector<Instruction> children;
  children.push_back(Instruction{ra::CommandAction{std::to_string(index)}, {}});
  children.push_back(Instruction{ra::Delay{delay_seconds}, {}});
  return Instruction{ra::Container{std::move(children), ra::Sequence{}}, {}};
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void wait_idle(const Executor& executor) {
  while (executor.executing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// --- live held ---------------------------------------------------------------------------------------------

using Json = nlohmann::json;

// Heap in use, as the allocator counts it.
std::size_t heap_bytes() {
  return mallinfo2().uordblks;
}

// An overlay page's process: bench/widgets/clients.js with one socket, acknowledging every "execute", or
// bench/executor/silent_page.js, acknowledging none. Its lines (one per "execute") are read and counted on
// a thread of their own, so its output never stops it.
class OverlayPage {
 public:
  OverlayPage(std::uint16_t port, bool acknowledges)
      : process_(
            acknowledges
                ? "exec node " VORTIQ_SOURCE_DIR "/bench/widgets/clients.js " + std::to_string(port) + " 1"
                : "exec node " VORTIQ_SOURCE_DIR "/bench/executor/silent_page.js " + std::to_string(port)) {
    const auto ready = process_.next_line();
    if (!ready || !Json::parse(*ready).value("ready", false))
      vortiq::bench::ChildProcess::fail("the overlay page did not connect");
    reader_ = std::thread([this] {
      while (process_.next_line()) received_.fetch_add(1, std::memory_order_relaxed);
    });
  }
  ~OverlayPage() {
    process_.end_input();
    reader_.join();
  }
  OverlayPage(const OverlayPage&) = delete;
  OverlayPage& operator=(const OverlayPage&) = delete;
  std::size_t received() const { return received_.load(std::memory_order_relaxed); }

 private:
  vortiq::bench::ChildProcess process_;
  std::thread reader_;
  std::atomic<std::size_t> received_{0};
};

// The program's step table, counting the delays begun: a Sequence[Widget, Delay] reaches its delay once its
// widget step has been answered.
class CountingSteps : public vortiq::actions::executor::steptable::StepTable {
 public:
  using StepTable::StepTable;
  rt::Task<void> delay(double seconds, const RunContext& run, ControlChannel control) override {
    delays.fetch_add(1, std::memory_order_relaxed);
    return StepTable::delay(seconds, run, std::move(control));
  }
  std::atomic<std::size_t> delays{0};
};

constexpr int kTextWidgets = 20;
constexpr int kGiftTriggers = 500;
constexpr int kLikeTriggers = 500;

constexpr std::size_t kViewers = 2000;  // the gifts' users: the room's regulars

// The k-th live event as the page's converter makes it: a gift on gift id 1000 + k % 500 for even k, from one
// of the room's viewers; a like of user "fan<k % 500>" for odd k.
Json live_event(std::size_t k) {
  const std::size_t user = k % 2 == 0 ? k / 2 % kViewers : kViewers + k / 2 % kLikeTriggers;
  const std::string id = std::to_string(7'300'000'000'000'000'000ULL + user);
  const std::string unique =
      k % 2 == 1 ? "fan" + std::to_string(user - kViewers) : "viewer" + std::to_string(user);
  Json payload{
      {"userId", id},
      {"uniqueId", unique},
      {"nickname", "Viewer " + std::to_string(user) + " \u2728"},
      {"profilePictureUrl", "https://p16-sign-va.live-cdn.example/tos-maliva-avt-0068/" + id +
                                "~c5_100x100.webp?lk3s=a5d48078&x-expires=1766000000&x-signature=Qm9vZ3l"},
      {"followRole", user % 3},
      {"isModerator", false},
      {"isSubscriber", user % 7 == 0},
      {"isNewGifter", false},
      {"topGifterRank", nullptr}};
  if (k % 2 == 0) {
    payload["giftId"] = 1000 + k / 2 % kGiftTriggers;
    payload["giftName"] = "Rose";
    payload["giftType"] = 1;
    payload["diamondCount"] = 1;
    payload["repeatCount"] = 1;
    payload["repeatEnd"] = true;
    payload["giftPictureUrl"] =
        "https://p16-webcast.live-cdn.example/img/maliva/webcast-va/"
        "eba3a9bb85c33e017f3648eaf88d7189~tplv-obj.webp";
    return Json{{"sub_type", "gift"}, {"payload", std::move(payload)}};
  }
  payload["likeCount"] = 15;
  payload["totalLikeCount"] = 12'000 + k;
  return Json{{"sub_type", "like"}, {"payload", std::move(payload)}};
}

// Heap in use and resident memory at one moment, once the allocator has given back what it can.
struct Memory {
  std::size_t heap;
  long resident_kib;
};
Memory memory_now() {
  malloc_trim(0);
  return Memory{heap_bytes(), resident_kib()};
}

// Per execution, in KiB: the heap and resident memory `to` holds beyond `from`.
struct PerExecution {
  double heap_kib, resident_kib;
};
PerExecution per_execution(const Memory& from, const Memory& to, std::size_t n) {
  const double count = static_cast<double>(n);
  return {(static_cast<double>(to.heap) - static_cast<double>(from.heap)) / 1024.0 / count,
          static_cast<double>(to.resident_kib - from.resident_kib) / count};
}

struct LiveHeld {
  std::size_t executions;  // running while held in their delay
  PerExecution in_delay;   // held in the delay, against before
  PerExecution kept;       // once those are cancelled, against before
  PerExecution in_widget;  // held in the widget step, waiting for a page that acknowledges nothing
};

// Holds `n` executions started by live events in batches of `batch`, `rate` events per second; see the
// header.
LiveHeld live_held(std::size_t n, std::size_t batch, double rate) {
  namespace ra = vortiq::records::action;
  namespace fw = vortiq::platform::framework;
  namespace ex = vortiq::actions::executor;
  fw::fake::FakePlatform& platform = *new fw::fake::FakePlatform;  // the program's: never torn down
  fw::App& app =
      *new fw::App(fw::fake::test_context({"plugin:event|emit"}, "https://live.example/*"), platform, {});
  platform.open_window("main");
  vortiq::app::attach_handles(app);
  auto site = platform.open_window("service-browser");
  site->page().set_origin({false, "https://live.example/@someone/live"});
  vortiq::misc::debouncer::debouncer_create();
  vortiq::servers::start::SocketioOptions socketio;
  socketio.port = 0;
  vortiq::servers::start::start_socketio_server(socketio);

  auto widgets = vortiq::widgets::widgets_store_new();
  std::vector<vortiq::json::Uuid> texts;
  for (int w = 0; w < kTextWidgets; ++w) {
    auto text = vortiq::records::widget::deserialize_widget_text(
        Json{{"type", "text"}, {"name", "Texto " + std::to_string(w)}, {"screen", 0}}.dump());
    texts.push_back(vortiq::records::widget::widget_id(*text));
    vortiq::widgets::widgets_upsert(widgets, std::move(*text));
  }
  vortiq::widgets::widgets_init(widgets);
  vortiq::servers::start::add_socketio_start_gate_permit();

  ex::steptable::StepTableOptions table;
  table.widgets = vortiq::widgets::widget_host_new();
  table.widget_ack_limit = std::chrono::minutes(10);  // a step waits for the silent page as long as it stays
  auto steps = std::make_shared<CountingSteps>(std::move(table));
  ex::executor_init(steps);

  auto actions = ra::actions_store_new();
  auto triggers = vortiq::triggers::trigger_collection_new();
  const auto add = [&](Json filter, int k, double delay) {
    std::vector<ra::Instruction> sequence;
    sequence.push_back(ra::Instruction{
        ra::WidgetAction{Json{{"text", "${nickname} (${uniqueId}) mandou ${giftName, curtidas}"}},
                         texts[k % kTextWidgets]},
        {}});
    sequence.push_back(ra::Instruction{ra::Delay{delay}, {}});
    auto action = vortiq::actions::action::action_new(
        ra::Instruction{ra::Container{std::move(sequence), ra::Sequence{}}, {}});
    auto trigger = vortiq::triggers::trigger_new(std::move(filter));
    trigger.target = {action.id};
    ra::actions_upsert(actions, std::move(action));
    vortiq::triggers::triggers_upsert(triggers, std::move(trigger));
  };
  for (int k = 0; k < kGiftTriggers; ++k)
    add(Json{{"type", "tiktok"}, {"sub_type", "gift"}, {"gift", 1000 + k}}, k, 600);
  for (int k = 0; k < kLikeTriggers; ++k)
    add(Json{{"type", "tiktok"}, {"sub_type", "like"}, {"users", Json::array({"fan" + std::to_string(k)})}},
        k, 600);
  vortiq::actions::actions::actions_init(actions);
  vortiq::triggers::triggers_init(triggers);
  ex::live::live_events_init();

  OverlayPage page(vortiq::servers::start::socketio_server().port(), true);
  const auto send = [&](const Json& events) {
    if (!site->page().emit("tiktok::event", events.dump()).get().ok) {
      std::fprintf(stderr, "the live-site page could not emit\n");
      std::exit(1);
    }
  };
  const auto wait_for = [](const char* what, const auto& done) {
    const auto limit = Clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (Clock::now() > limit) {
        std::fprintf(stderr, "timed out waiting for %s\n", what);
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  // Holds n executions, from live events in batches, until each is in its delay and the page has every
  // "execute"; then the last acknowledgements' work settles.
  std::size_t delays = 0;
  const auto send_all = [&] {
    const auto begin = Clock::now();
    for (std::size_t k = 0; k < n; k += batch) {
      std::this_thread::sleep_until(
          begin + std::chrono::microseconds(static_cast<long long>(1e6 * static_cast<double>(k) / rate)));
      Json events = Json::array();
      for (std::size_t j = k; j < std::min(n, k + batch); ++j) events.push_back(live_event(j));
      send(events);
    }
  };
  const auto hold = [&] {
    send_all();
    delays += n;
    wait_for("every execution in its delay", [&] { return steps->delays.load() >= delays; });
    wait_for("the page's acknowledgements", [&] { return page.received() >= delays; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  const auto cancel = [&] {
    ex::executor().cancel_all();
    wait_for("the cancelled executions' end", [] { return !ex::executor().executing(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };

  // Warm-up: the same events once, so that the triggers' states already hold every user, each text
  // widget has been set and the page's session has been in full use.
  hold();
  cancel();
  const Memory before = memory_now();
  hold();
  const std::size_t running = ex::executor().running_ids().size();
  const Memory in_delay = memory_now();
  cancel();
  const Memory after = memory_now();

  // The same executions held in their widget step: a second page reads every "execute" and acknowledges
  // none until it goes away.
  std::optional<OverlayPage> silent(std::in_place, vortiq::servers::start::socketio_server().port(), false);
  const Memory before_widget = memory_now();
  send_all();
  wait_for("the silent page's executes", [&] { return silent->received() >= n; });
  wait_for("the other page's acknowledgements", [&] { return page.received() >= delays + n; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Memory in_widget = memory_now();
  silent.reset();  // its disconnect answers every wait
  delays += n;
  wait_for("every execution in its delay", [&] { return steps->delays.load() >= delays; });
  cancel();
  return LiveHeld{running, per_execution(before, in_delay, n), per_execution(before, after, n),
                  per_execution(before_widget, in_widget, n)};
}

void print_live_held(std::size_t n, std::size_t batch, double rate) {
  const LiveHeld held = live_held(n, batch, rate);
  std::printf(
      "live held, %zu executions of Sequence[Widget, Delay 600 s] from gift and like events, %.0f/s in "
      "batches "
      "of %zu (%zu running):\n"
      "  in the delay:       heap %.2f KiB, resident %.2f KiB per execution (%.2f KiB heap, %.2f KiB "
      "resident "
      "stay once cancelled)\n"
      "  in the widget step: heap %.2f KiB, resident %.2f KiB per execution (a page that acknowledges "
      "nothing)\n",
      n, rate, batch, held.executions, held.in_delay.heap_kib, held.in_delay.resident_kib, held.kept.heap_kib,
      held.kept.resident_kib, held.in_widget.heap_kib, held.in_widget.resident_kib);
  std::fflush(stdout);
}

struct Percentiles {
  double p50_us, p99_us;
};
Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  vortiq::tune_allocator();  // as the program runs
  if (argc > 1 && std::string(argv[1]) == "live") {
    print_live_held(argc > 2 ? std::stoul(argv[2]) : 10000, argc > 3 ? std::stoul(argv[3]) : 10,
                    argc > 4 ? std::stod(argv[4]) : 2000);
    std::_Exit(0);  // the process-wide executor and runtime are not torn down
  }
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 10000;
  rt::Runtime& runtime = rt::Runtime::global();
  auto steps = std::make_shared<StampSteps>(n);
  Executor::Options options;
  options.io = &runtime.io();
  options.steps = steps;
  auto executor = Executor::create(std::move(options));
  std::vector<Instruction> trees;
  const long baseline_kib = resident_kib();

  // Held: all running at once.
  const long before_kib = baseline_kib;
  for (std::size_t i = 0; i < n; ++i) executor->start(tree(i, 3600), steps::empty_run_context(), 1);
  while (executor->running_ids().size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long held_kib = resident_kib();
  executor->cancel_all();
  wait_idle(*executor);

  // Held again, all sharing one stored tree, as the live path starts a stored action's executions.
  malloc_trim(0);
  const long shared_before_kib = resident_kib();
  {
    const SharedInstruction stored = std::make_shared<const Instruction>(tree(0, 3600));
    for (std::size_t i = 0; i < n; ++i) executor->start(stored, steps::empty_run_context(), 1);
  }
  while (executor->running_ids().size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long shared_held_kib = resident_kib();
  executor->cancel_all();
  wait_idle(*executor);

  // Burst, from this thread and from one handler on a worker.
  struct Burst {
    double seconds;
    Percentiles latency;
  };
  const auto burst_run = [&](bool on_worker) {
    trees.clear();
    for (std::size_t i = 0; i < n; ++i) trees.push_back(tree(i, 0.001));
    std::vector<Clock::rep> started(n);
    const auto start_all = [&] {
      for (std::size_t i = 0; i < n; ++i) {
        started[i] = Clock::now().time_since_epoch().count();
        executor->start(std::move(trees[i]), steps::empty_run_context(), 1);
      }
    };
    const auto t0 = Clock::now();
    if (on_worker) {
      std::atomic<bool> done{false};
      rt::post(runtime.io(), [&] {
        start_all();
        done.store(true, std::memory_order_release);
      });
      while (!done.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    } else {
      start_all();
    }
    wait_idle(*executor);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> latency;
    for (std::size_t i = 0; i < n; ++i) latency.push_back((steps->reached[i].load() - started[i]) / 1000.0);
    return Burst{seconds, percentiles(latency)};
  };
  const Burst burst = burst_run(false);
  const Burst worker_burst = burst_run(true);

  // Paced.
  std::vector<double> paced_latency;
  for (std::size_t i = 0; i < n; ++i) {
    steps->reached[i].store(0);
    const auto start = Clock::now().time_since_epoch().count();
    executor->start(tree(i, 0.001), steps::empty_run_context(), 1);
    while (steps->reached[i].load(std::memory_order_acquire) == 0) {
    }
    paced_latency.push_back((steps->reached[i].load() - start) / 1000.0);
  }
  wait_idle(*executor);
  const auto paced = percentiles(paced_latency);

  // Paced, each started on a worker.
  std::vector<double> worker_latency;
  for (std::size_t i = 0; i < n; ++i) {
    steps->reached[i].store(0);
    std::atomic<Clock::rep> start{0};
    rt::post(runtime.io(), [&, i] {
      auto instruction = tree(i, 0.001);
      start.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      executor->start(std::move(instruction), steps::empty_run_context(), 1);
    });
    while (steps->reached[i].load(std::memory_order_acquire) == 0) {
    }
    while (start.load(std::memory_order_acquire) == 0) {
    }
    worker_latency.push_back((steps->reached[i].load() - start.load()) / 1000.0);
  }
  wait_idle(*executor);
  const auto on_worker = percentiles(worker_latency);

  std::printf("executions:              %zu\n", n);
  for (const auto& [label, b] :
       {std::pair{"burst, 1 ms delay:      ", &burst}, std::pair{"burst on a worker:      ", &worker_burst}})
    std::printf("%s %.0f executions/s (%.3f s), start latency p50 %.1f us, p99 %.1f us\n", label,
                n / b->seconds, b->seconds, b->latency.p50_us, b->latency.p99_us);
  std::printf(
      "paced start latency:     p50 %.1f us, p99 %.1f us from outside the runtime; p50 %.1f us, p99 %.1f us "
      "on a worker\n",
      paced.p50_us, paced.p99_us, on_worker.p50_us, on_worker.p99_us);
  std::printf("%zu running at once:  resident %.1f MB (%.1f MB before, %.2f KiB per execution)\n", n,
              held_kib / 1024.0, before_kib / 1024.0, double(held_kib - before_kib) / n);
  std::printf("%zu sharing one tree:  %.2f KiB per execution\n", n,
              double(shared_held_kib - shared_before_kib) / n);
  std::printf("peak resident:           %.1f MB (%.1f MB after the burst)\n", peak_kib() / 1024.0,
              resident_kib() / 1024.0);
  std::fflush(stdout);
  print_live_held(n, 10, 2000);
  std::_Exit(0);  // the process-wide executor and runtime are not torn down
}
