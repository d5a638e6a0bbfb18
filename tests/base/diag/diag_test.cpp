// The diagnostic line writer on real pipes and files: a pipe nobody reads costs dropped lines, never a wait,
// and says what it cost once read; an output that keeps up loses no line; lines from many threads come out
// whole and in each thread's order.
#include "vortiq/base/diag/diag.hpp"
#include "output_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vortiq::diag {
namespace {

using namespace std::chrono_literals;

// A pipe whose ends close with it.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    if (write_end >= 0) ::close(write_end);
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  // Reads until `done(text)` holds or the writer's end is closed.
  template <class Done>
  std::string read_until(Done done) {
    std::string text;
    char buffer[8192];
    while (!done(text)) {
      const ssize_t n = ::read(read_end, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  int read_end = -1;
  int write_end = -1;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// `text` is the `lines` lines of each of `threads` threads, "thread T line N ...", each whole and in its
// thread's order, as `line(T, N)` made them, and nothing else.
template <class Line>
void expect_each_threads_lines_whole_in_order(const std::string& text, int threads, int lines, Line line) {
  std::vector<int> next(static_cast<std::size_t>(threads), 0);
  std::size_t broken = 0;
  for (const auto& got : lines_of(text)) {
    int thread = -1;
    int n = -1;
    if (std::sscanf(got.c_str(), "thread %d line %d", &thread, &n) == 2 && thread >= 0 && thread < threads &&
        n == next[static_cast<std::size_t>(thread)] && got == line(thread, n)) {
      ++next[static_cast<std::size_t>(thread)];
    } else if (++broken < 5) {
      ADD_FAILURE() << "broken, out of order or another line: " << got.substr(0, 80);
    }
  }
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(next, std::vector<int>(static_cast<std::size_t>(threads), lines));
}

// Runs `work` on a thread of its own; false when it has not returned after a minute (it hangs).
template <class Work>
bool returns(Work work) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(60s) == std::future_status::ready) return true;
  ADD_FAILURE() << "the writes hang";
  std::abort();  // the hung thread still uses the test's locals
}

TEST(LineWriter, APipeNobodyReadsDropsLinesAndSaysHowManyOnceItIsRead) {
  Pipe pipe;
  (void)::fcntl(pipe.write_end, F_SETPIPE_SZ, 4096);  // the smallest pipe: it fills after a few lines
  constexpr int kLines = 30000;
  constexpr int kAfterBlocked = 10000;  // written once the writer drops: a blocked output holds no more
  LineWriter writer(pipe.write_end, {.queue_bytes = 4096});
  const auto line = [](int i) { return "line " + std::to_string(i) + std::string(60, '.'); };
  ASSERT_TRUE(returns([&] {
    // The output blocks once it has taken nothing for a while; until then the lines wait.
    int i = 0;
    for (; writer.dropped() == 0 && i < kLines - kAfterBlocked; ++i) {
      writer.write(line(i));
      if (i > 100) std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(writer.dropped(), 0u) << "nothing dropped after " << i << " lines";
    const auto dropped_before = writer.dropped();
    const int rest_from = i;
    for (; i < kLines; ++i) writer.write(line(i));
    EXPECT_EQ(writer.dropped() - dropped_before, static_cast<std::uint64_t>(kLines - rest_from));
  }));
  ASSERT_GT(writer.dropped(), 0u);

  // Read at last: every line comes out whole and in order, and each gap left by dropped lines holds one
  // line that says how many, so that no line is lost without a count.
  const std::regex dropped_line("diagnostics: ([0-9]+) lines dropped while the output was blocked");
  std::size_t next = 0;  // the line expected next, counting the dropped ones
  std::size_t told = 0;
  std::size_t gaps = 0;
  std::size_t parsed = 0;
  (void)pipe.read_until([&](const std::string& text) {
    for (std::size_t end; (end = text.find('\n', parsed)) != std::string::npos; parsed = end + 1) {
      const std::string got = text.substr(parsed, end - parsed);
      std::smatch said;
      if (std::regex_match(got, said, dropped_line)) {
        next += std::stoull(said[1]);
        told += std::stoull(said[1]);
        ++gaps;
      } else {
        EXPECT_EQ(got, line(next));
        ++next;
      }
    }
    return next >= static_cast<std::size_t>(kLines);
  });
  EXPECT_EQ(next, static_cast<std::size_t>(kLines));
  EXPECT_GT(gaps, 0u);
  EXPECT_EQ(told, writer.dropped());

  // Drained, the output takes lines again.
  writer.write("after");
  EXPECT_EQ(pipe.read_until([](const std::string& t) { return t.find("after\n") != std::string::npos; }),
            "after\n");
}

// Where the lines go: an output that always keeps up, however large the burst.
struct SwiftOutput {
  const char* name;
  bool regular_file;  // else a pipe read as fast as it can be
  friend void PrintTo(const SwiftOutput& output, std::ostream* os) { *os << output.name; }
};

class AnOutputThatKeepsUp : public ::testing::TestWithParam<SwiftOutput> {};

// Several threads printing bursts of large lines at once (scripts that each print a table) to the default
// writer: every line arrives whole, none is dropped, and no line says any was.
TEST_P(AnOutputThatKeepsUp, GetsEveryLineOfBurstsFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const auto line = [](int thread, int n) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(n) + " " + std::string(3000, '=');
  };
  Pipe pipe;
  std::FILE* file = nullptr;
  int fd = pipe.write_end;
  std::future<std::string> reader;
  if (GetParam().regular_file) {
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    fd = ::fileno(file);
  } else {
    reader = std::async(std::launch::async,
                        [&] { return pipe.read_until([](const std::string&) { return false; }); });
  }
  std::uint64_t dropped = 0;
  {
    LineWriter writer(fd);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (++ready; ready < kThreads;) std::this_thread::yield();  // all at once
        for (int n = 0; n < kLines; ++n) writer.write(line(t, n));
      });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(writer.flush(60s));
    dropped = writer.dropped();
  }
  std::string text;
  if (file) {
    std::rewind(file);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  } else {
    ::close(pipe.write_end);
    pipe.write_end = -1;
    text = reader.get();
  }
  EXPECT_EQ(dropped, 0u);
  expect_each_threads_lines_whole_in_order(text, kThreads, kLines, line);
}

INSTANTIATE_TEST_SUITE_P(Outputs, AnOutputThatKeepsUp,
                         ::testing::Values(SwiftOutput{"RegularFile", true},
                                           SwiftOutput{"PipeReadAtOnce", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineWriter, LinesFromManyThreadsComeOutWholeAndInEachThreadsOrder) {
  Pipe pipe;
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  // Lines of many lengths, some longer than the pipe's atomic write.
  const auto line = [](int thread, int n) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(n) + " " +
           std::string(static_cast<std::size_t>((n * 37 + thread * 11) % 3000),
                       static_cast<char>('a' + thread));
  };
  std::string text;
  {
    LineWriter writer(pipe.write_end, {.queue_bytes = std::size_t{256} << 20});
    auto reader = std::async(std::launch::async, [&] {
      return pipe.read_until([](const std::string&) { return false; });  // until the write end closes
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) writer.write(line(t, n));
      });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(writer.flush(60s));
    EXPECT_EQ(writer.dropped(), 0u);
    ::close(pipe.write_end);
    pipe.write_end = -1;
    text = reader.get();
  }
  expect_each_threads_lines_whole_in_order(text, kThreads, kLines, line);
}

TEST(LineWriter, ALineRepeatedForEveryEventIsSaidOnceWithItsCount) {
  Pipe pipe;
  std::string text;
  {
    // Bursts end here only by the flushes, whatever the machine's speed.
    LineWriter writer(pipe.write_end, {.burst_quiet = 600s, .burst_longest = 600s});
    for (int i = 0; i < 1000; ++i) {
      writer.write_repeated("no page");
      if (i == 10) writer.write("between");
      writer.write_repeated("no other page");
    }
    // A flush (the end of the process) says the counts of bursts still open.
    ASSERT_TRUE(writer.flush(60s));
    writer.write_repeated("no page");  // a new burst: said at once again
    ASSERT_TRUE(writer.flush(60s));
    ::close(pipe.write_end);
    pipe.write_end = -1;
    text = pipe.read_until([](const std::string&) { return false; });
  }
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "no page");
  EXPECT_EQ(lines[1], "no other page");
  EXPECT_EQ(lines[2], "between");
  std::vector<std::string> counts{lines[3], lines[4]};
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, std::vector<std::string>(
                        {"no other page (repeated 999 more times)", "no page (repeated 999 more times)"}));
  EXPECT_EQ(lines[5], "no page");
}

TEST(LineWriter, AnOutputThatIsGoneDropsItsLinesWithoutEndingTheProcess) {
  Pipe pipe;
  pipe.close_read();  // a pipe without reader: a write raises SIGPIPE unless the writer keeps it off
  LineWriter writer(pipe.write_end);
  writer.write("nobody hears this");
  EXPECT_TRUE(writer.flush(60s));
  writer.write("nor this");
  EXPECT_TRUE(writer.flush(60s));
}

// The process-wide streams: what readers report into an ostream comes out as whole lines on standard output.
TEST(ProcessStreams, LinesWrittenPieceByPieceOnSeveralThreadsComeOutWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  vortiq::testing::StdoutCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) out_stream() << "piece " << t << " of " << n << std::endl;
      out_stream() << "unended " << t;  // said when the thread ends
      outf("formatted %d %s", t, "line");
    });
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  int unended = 0;
  int formatted = 0;
  for (const auto& got : capture.finish_lines()) {
    int t = -1;
    int n = -1;
    if (std::sscanf(got.c_str(), "piece %d of %d", &t, &n) == 2 && t >= 0 && t < kThreads && n == next[t] &&
        got == "piece " + std::to_string(t) + " of " + std::to_string(n)) {
      ++next[t];
    } else if (got.rfind("unended ", 0) == 0) {
      ++unended;
    } else if (got.rfind("formatted ", 0) == 0 && got.size() == std::string("formatted 0 line").size()) {
      ++formatted;
    } else {
      ADD_FAILURE() << "broken: " << got;
    }
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(unended, kThreads);
  EXPECT_EQ(formatted, kThreads);
}

}  // namespace
}  // namespace vortiq::diag
