// Feeds the diagnostic line writer as printing scripts do (4 threads, each 200 lines of 3 kB at once) and
// reports, for each output:
//   - file: a regular file; pipe: a pipe a reader thread drains at once: lines that arrived of those
//     written, lines dropped, the time until all were written, and the caller's time per line (median,
//     99th percentile, longest);
//   - blocked: a 64 kB pipe nobody reads, fed 4 threads x 25,000 lines of 100 bytes: lines dropped, the
//     caller's time per line, and resident memory grown meanwhile (what a blocked output may hold).
// Usage: vortiq_bench_diag
#include "vortiq/base/diag/diag.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using vortiq::diag::LineWriter;

long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Fed {
  std::vector<double> call_us;  // every write call's time
  double total_ms = 0;          // from the first write until flushed
};

// `threads` threads writing `lines` lines of `bytes` bytes each, all at once.
Fed feed(LineWriter& writer, int threads, int lines, std::size_t bytes, bool wait_flushed) {
  Fed fed;
  std::vector<std::vector<double>> times(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  const auto start = Clock::now();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (++ready; ready < threads;) std::this_thread::yield();
      auto& mine = times[static_cast<std::size_t>(t)];
      for (int n = 0; n < lines; ++n) {
        std::string line = "script " + std::to_string(t) + " line " + std::to_string(n) + " ";
        line.resize(bytes, '=');
        const auto before = Clock::now();
        writer.write(line);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
      }
    });
  for (auto& thread : running) thread.join();
  if (wait_flushed) (void)writer.flush(std::chrono::seconds(60));
  fed.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (auto& mine : times) fed.call_us.insert(fed.call_us.end(), mine.begin(), mine.end());
  std::sort(fed.call_us.begin(), fed.call_us.end());
  return fed;
}

void print_calls(const Fed& fed) {
  const auto at = [&](double q) {
    return fed.call_us[static_cast<std::size_t>(q * (fed.call_us.size() - 1))];
  };
  std::printf("  caller per line: median %.1f us, p99 %.1f us, longest %.1f us\n", at(0.5), at(0.99),
              fed.call_us.back());
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void swift(bool file) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  int fds[2] = {-1, -1};
  std::FILE* tmp = nullptr;
  std::string text;
  std::thread reader;
  int fd;
  if (file) {
    tmp = std::tmpfile();
    fd = ::fileno(tmp);
  } else {
    (void)::pipe(fds);
    fd = fds[1];
    reader = std::thread([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    });
  }
  Fed fed;
  std::uint64_t dropped = 0;
  {
    LineWriter writer(fd);
    fed = feed(writer, kThreads, kLines, 3000, true);
    dropped = writer.dropped();
  }
  if (file) {
    std::rewind(tmp);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, tmp)) > 0;) text.append(buffer, n);
    std::fclose(tmp);
  } else {
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
  }
  std::size_t arrived = 0;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    if (text.compare(at, 7, "script ") == 0) ++arrived;
  std::printf("%s: %zu of %d lines arrived, %llu dropped, %zu other lines, all written after %.1f ms\n",
              file ? "file" : "pipe read at once", arrived, kThreads * kLines,
              static_cast<unsigned long long>(dropped), count_lines(text) - arrived, fed.total_ms);
  print_calls(fed);
}

void blocked() {
  int fds[2];
  (void)::pipe(fds);
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 65536);
  const long before = resident_kb();
  LineWriter* writer = new LineWriter(fds[1]);  // left to its stuck thread: the pipe is never read
  const Fed fed = feed(*writer, 4, 25000, 100, false);
  std::printf("blocked pipe: %llu of %d lines dropped, resident memory grew %ld kB\n",
              static_cast<unsigned long long>(writer->dropped()), 4 * 25000, resident_kb() - before);
  print_calls(fed);
}

}  // namespace

int main() {
  swift(true);
  swift(false);
  blocked();
  std::fflush(stdout);
  std::_Exit(0);  // the blocked writer's thread is still waiting for room
}
