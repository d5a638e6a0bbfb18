// Diagnostic lines on standard output and standard error that never hold up their caller: a line is queued
// whole and a writer thread per stream writes it, so lines never join or split. An output that keeps up
// gets every line; one that takes nothing (a full pipe nobody reads, a paused terminal) costs dropped
// lines (counted, and said once the output drains) instead of a stalled runtime worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>

namespace vortiq::diag {

struct WriterOptions {
  // While the output is blocked, lines waiting beyond this many bytes are dropped and counted.
  std::size_t queue_bytes = 256 * 1024;
  // While it takes lines, a burst may wait up to this many bytes; beyond, the output does not keep up
  // and lines are dropped and counted too.
  std::size_t flowing_queue_bytes = 8 * 1024 * 1024;
  // An output that has taken nothing for this long is blocked; a reader that is merely slow to be
  // scheduled is not.
  std::chrono::milliseconds blocked_after{250};
  // A repeated line (write_repeated) is said at once, then its repeats are counted until none came for
  // this long, and said in one line.
  std::chrono::milliseconds burst_quiet{1000};
  // A burst that goes on longer than this says its count so far, then counts on.
  std::chrono::milliseconds burst_longest{10000};
};

// One output stream's writer: its own thread writes the queued lines to `fd` in order.
class LineWriter {
 public:
  // Does not own `fd`.
  explicit LineWriter(int fd, WriterOptions options = {});
  ~LineWriter();  // writes what it can within a short wait, then stops
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` (without its line feed) and returns at once; a line that finds the queue full is dropped
  // (see WriterOptions).
  void write(std::string_view line) noexcept;
  // For a line that may come for every event: the first at once, its repeats counted into one line that
  // says how many came, once they stop.
  void write_repeated(std::string_view line) noexcept;
  // Waits until every queued line is written, at most `limit`; false when some are still waiting.
  bool flush(std::chrono::milliseconds limit) noexcept;

  // Lines dropped so far because the queue was full.
  std::uint64_t dropped() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process-wide writers, started on first use and kept for the life of the process.
LineWriter& standard_output();
LineWriter& standard_error();

// A whole line on standard output / standard error.
void out(std::string_view line) noexcept;
void err(std::string_view line) noexcept;
// printf-formatted lines, without their line feed.
void outf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void errf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// A line on standard output that may come for every event: said once per burst with a count.
void out_repeated(std::string_view line) noexcept;

// How long the end of the process waits for queued lines: an output that is blocked must not keep it.
inline constexpr std::chrono::milliseconds kExitFlush{500};
// Waits (at most `limit` for both) until the lines queued so far on both streams are written. For the end
// of the process and for a fatal error just before an abort.
void flush(std::chrono::milliseconds limit = kExitFlush) noexcept;

// Says `line` on standard error, waits briefly for it to be written, and aborts.
[[noreturn]] void fatal(std::string_view line) noexcept;

// Streams that hand every line ('\n'-ended) to standard output / standard error; one per thread, so lines
// written on several threads at once never mix. For readers that report into a std::ostream.
std::ostream& out_stream();
std::ostream& err_stream();

}  // namespace vortiq::diag
