// Starts executions of Sequence[Command, Delay] and reports:
//   - held: 10,000 running at once (long delay), resident memory and memory per execution, each with a
//     tree of its own and all sharing one stored tree;
//   - burst: 10,000 started at once with a 1 ms delay: executions per second, start latency (start call to
//     the first step) median and 99th percentile; started from a thread outside the runtime, and from one
//     handler on a worker (a live event matching many triggers);
//   - paced: one execution at a time, the start latency without queueing, started from a thread outside the
//     runtime (the start wakes a worker) and from a worker (how the program starts its executions: a live
//     event's task, a detached node).
// Usage: vortiq_bench_executor [executions]
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/rt/runtime.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    reached[std::stoul(step.command)].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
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

struct Percentiles {
  double p50_us, p99_us;
};
Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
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
      while (!done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(100));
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
  for (const auto& [label, b] : {std::pair{"burst, 1 ms delay:      ", &burst}, std::pair{"burst on a worker:      ", &worker_burst}})
    std::printf("%s %.0f executions/s (%.3f s), start latency p50 %.1f us, p99 %.1f us\n", label, n / b->seconds,
                b->seconds, b->latency.p50_us, b->latency.p99_us);
  std::printf("paced start latency:     p50 %.1f us, p99 %.1f us from outside the runtime; p50 %.1f us, p99 %.1f us on a worker\n",
              paced.p50_us, paced.p99_us, on_worker.p50_us, on_worker.p99_us);
  std::printf("%zu running at once:  resident %.1f MB (%.1f MB before, %.2f KiB per execution)\n", n,
              held_kib / 1024.0, before_kib / 1024.0, double(held_kib - before_kib) / n);
  std::printf("%zu sharing one tree:  %.2f KiB per execution\n", n, double(shared_held_kib - shared_before_kib) / n);
  std::printf("peak resident:           %.1f MB (%.1f MB after the burst)\n", peak_kib() / 1024.0,
              resident_kib() / 1024.0);
  return 0;
}
