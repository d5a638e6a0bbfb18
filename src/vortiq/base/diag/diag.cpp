#include "vortiq/base/diag/diag.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::diag {

namespace {

using Clock = std::chrono::steady_clock;

// Open bursts beyond this many are not tracked: their lines go out one by one like any other.
constexpr std::size_t kMaxBursts = 64;

// A pipe with room for anything takes this much without blocking; a socket or terminal that says it has
// room mostly does too.
constexpr std::size_t kPiece = PIPE_BUF;

// A file or disk takes every write at once; anything else may block.
bool never_blocks(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// The start of `text` to write in one call to an output that may block: whole lines up to kPiece bytes,
// or kPiece bytes of a longer line.
std::size_t piece_of(std::string_view text) {
  if (text.size() <= kPiece) return text.size();
  const auto end = text.rfind('\n', kPiece - 1);
  return end == std::string_view::npos ? kPiece : end + 1;
}

}  // namespace

struct LineWriter::State {
  struct Burst {
    Clock::time_point first;  // when its count started
    Clock::time_point last;   // its latest repeat
    std::uint64_t count = 0;  // repeats since `first`, not yet said
  };

  State(int fd, WriterOptions options) : fd(fd), options(options) {}

  const int fd;
  const WriterOptions options;

  std::mutex mutex;
  std::condition_variable wake;     // the writer: lines queued, stop, bursts to close
  std::condition_variable written;  // flush: the queue was written
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  // The output has taken nothing for options.blocked_after: the queue is held to options.queue_bytes.
  bool blocked = false;
  // Once a line is dropped, every line is until the writer takes the queue, so that the line saying how
  // many were dropped stands where they would have been.
  bool dropping = false;
  bool dropped_while_blocked = false;  // the reason the line says
  std::uint64_t dropped_unsaid = 0;
  std::uint64_t dropped_total = 0;
  bool writing = false;
  bool close_bursts = false;
  bool stop = false;
  bool ended = false;
  bool threaded = false;  // false: no thread could be started, lines are written by their callers
  std::map<std::string, Burst, std::less<>> bursts;

  // Under the lock.
  void count_dropped_locked() {
    dropping = true;
    dropped_while_blocked = dropped_while_blocked || blocked;
    ++dropped_unsaid;
    ++dropped_total;
  }

  // Under the lock.
  // A line longer than the whole queue still goes out when nothing waits before it.
  void enqueue_locked(std::string_view line) {
    const std::size_t limit =
        blocked ? options.queue_bytes : std::max(options.queue_bytes, options.flowing_queue_bytes);
    if (dropping || (!queue.empty() && queued_bytes + line.size() + 1 > limit)) {
      count_dropped_locked();
      return;
    }
    queue.emplace_back(line);
    queued_bytes += line.size() + 1;
  }

  bool idle_locked() const { return queue.empty() && !writing && dropped_unsaid == 0 && !close_bursts; }

  static std::string repeats_line(const std::string& line, std::uint64_t count) {
    return line + " (repeated " + std::to_string(count) + " more times)";
  }

  // The bursts that are over, or have gone on for long, said into `text`; the time the next one is due.
  std::optional<Clock::time_point> close_due_bursts_locked(Clock::time_point now, std::string& text) {
    std::optional<Clock::time_point> next;
    for (auto it = bursts.begin(); it != bursts.end();) {
      auto& [line, burst] = *it;
      const bool quiet = close_bursts || now - burst.last >= options.burst_quiet;
      if (burst.count > 0 && (quiet || now - burst.first >= options.burst_longest)) {
        text += repeats_line(line, burst.count);
        text += '\n';
        burst.count = 0;
        burst.first = now;
      }
      if (quiet) {
        it = bursts.erase(it);
        continue;
      }
      auto due = burst.last + options.burst_quiet;
      if (burst.count > 0) due = std::min(due, burst.first + options.burst_longest);
      if (!next || due < *next) next = due;
      ++it;
    }
    close_bursts = false;
    return next;
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      std::string text;
      const auto next_burst = close_due_bursts_locked(Clock::now(), text);
      if (queue.empty() && dropped_unsaid == 0 && text.empty()) {
        written.notify_all();  // also when closing the bursts had nothing to say
        if (stop) break;
        if (next_burst) {
          wake.wait_until(lock, *next_burst);
        } else {
          wake.wait(lock);
        }
        continue;
      }
      std::deque<std::string> batch;
      batch.swap(queue);
      queued_bytes = 0;
      dropping = false;
      const std::uint64_t dropped = std::exchange(dropped_unsaid, 0);
      const bool were_blocked = std::exchange(dropped_while_blocked, false);
      writing = true;
      lock.unlock();
      std::string lines;
      try {
        for (const auto& line : batch) {
          lines += line;
          lines += '\n';
        }
        lines += text;
        // The previous write has gone through: the output drains again, so say what it cost.
        if (dropped > 0)
          lines += "diagnostics: " + std::to_string(dropped) +
                   (were_blocked ? " lines dropped while the output was blocked\n"
                                 : " lines dropped: the output did not keep up\n");
      } catch (...) {
        // Out of memory: whatever was built goes out.
      }
      batch.clear();
      (void)write_all(lines);
      lock.lock();
      writing = false;
      written.notify_all();
    }
    ended = true;
    written.notify_all();
  }

  void set_blocked(bool now_blocked) {
    std::lock_guard lock(mutex);
    blocked = now_blocked;
  }

  // Waits until the output has room; on the writer thread (`mark`), marks it blocked while it takes
  // nothing for long. False when the output failed.
  bool wait_for_room(bool mark) {
    pollfd p{fd, POLLOUT, 0};
    bool marked = false;
    int ready;
    do {
      ready = ::poll(&p, 1, marked || !mark ? -1 : static_cast<int>(options.blocked_after.count()));
      if (ready == 0) {
        set_blocked(true);
        marked = true;
      }
    } while (ready == 0 || (ready < 0 && errno == EINTR));
    if (marked) set_blocked(false);
    // Room, or an error the write will tell.
    return ready > 0 && !(p.revents & POLLNVAL);
  }

  // Writes all of `text`, waiting as long as the output needs; false when the output is gone (closed,
  // a pipe without reader): what could not be written is dropped then. A file takes it in one call; an
  // output that may block gets pieces it has room for, so that a blocked one is seen waiting for room
  // rather than stuck in a write.
  bool write_all(std::string_view text, bool mark_blocked = true) {
    const bool whole = never_blocks(fd);
    while (!text.empty()) {
      if (!whole && !wait_for_room(mark_blocked)) return false;
      const ssize_t n = ::write(fd, text.data(), whole ? text.size() : piece_of(text));
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // An output another process set non-blocking: wait for room rather than spin.
        if (whole && !wait_for_room(mark_blocked)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  void write_direct_locked(std::string_view line) {
    try {
      std::string whole(line);
      whole += '\n';
      (void)write_all(whole, false);  // under the lock
    } catch (...) {
      ++dropped_total;
    }
  }
};

LineWriter::LineWriter(int fd, WriterOptions options) : state_(std::make_shared<State>(fd, options)) {
  // The writer takes no signal: a pipe without reader makes its write fail instead of ending the
  // process, and the program's signal handling stays with the threads that set it up.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([state = state_] { state->run(); }).detach();
    state_->threaded = true;
  } catch (const std::system_error&) {
    // No thread to be had: callers write their lines themselves.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

LineWriter::~LineWriter() {
  (void)flush(kExitFlush);
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->wake.notify_all();
  // A thread stuck on a blocked output keeps the state alive; it ends when its write does.
}

void LineWriter::write(std::string_view line) noexcept {
  std::lock_guard lock(state_->mutex);
  if (!state_->threaded) {
    state_->write_direct_locked(line);
    return;
  }
  const bool was_empty = state_->queue.empty();
  try {
    state_->enqueue_locked(line);
  } catch (...) {
    ++state_->dropped_unsaid;
    ++state_->dropped_total;
  }
  if (was_empty) state_->wake.notify_one();
}

void LineWriter::write_repeated(std::string_view line) noexcept {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->threaded) {
      const auto now = Clock::now();
      auto it = state_->bursts.find(line);
      if (it != state_->bursts.end()) {
        // Counted only: the writer says the count when it next looks at its bursts.
        ++it->second.count;
        it->second.last = now;
        return;
      }
      if (state_->bursts.size() < kMaxBursts) {
        try {
          state_->bursts.emplace(std::string(line), State::Burst{now, now, 0});
        } catch (...) {
          // Untracked: the line goes out as any other.
        }
      }
    }
  }
  write(line);
}

bool LineWriter::flush(std::chrono::milliseconds limit) noexcept {
  std::unique_lock lock(state_->mutex);
  if (!state_->threaded) return true;
  if (!state_->bursts.empty()) {
    state_->close_bursts = true;
    state_->wake.notify_one();
  }
  return state_->written.wait_for(lock, limit, [&] { return state_->idle_locked() || state_->ended; });
}

std::uint64_t LineWriter::dropped() const noexcept {
  std::lock_guard lock(state_->mutex);
  return state_->dropped_total;
}

namespace {

std::atomic<LineWriter*> made_output{nullptr};
std::atomic<LineWriter*> made_error{nullptr};
// Set once the process's end has flushed: a line printed after it (a static object's destructor) waits
// briefly for its own write, since nothing else will wait for it.
std::atomic<bool> process_ending{false};

void flush_at_exit() {
  flush(kExitFlush);
  process_ending.store(true, std::memory_order_release);
}

// Never destroyed: threads may print until the process's last moment.
LineWriter* make_process_writer(int fd, std::atomic<LineWriter*>& made) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(flush_at_exit); });
  auto* writer = new LineWriter(fd);
  made.store(writer, std::memory_order_release);
  return writer;
}

void after_exit_flush(LineWriter& writer) {
  if (process_ending.load(std::memory_order_acquire)) (void)writer.flush(std::chrono::milliseconds(100));
}

void vformat_to(LineWriter& writer, const char* format, va_list args) noexcept {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    writer.write(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  try {
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    large.pop_back();
    writer.write(large);
  } catch (...) {
    writer.write(std::string_view(small, sizeof small - 1));
  }
  va_end(again);
}

// Hands every '\n'-ended line to its writer; what is left at the end goes out as a line of its own.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(LineWriter& (*writer)()) : writer_(writer) {}
  ~LineBuffer() override {
    if (!line_.empty()) writer_().write(line_);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    (void)xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string_view text(s, static_cast<std::size_t>(n));
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
      line_.append(text.substr(0, end));
      writer_().write(line_);
      line_.clear();
      text.remove_prefix(end + 1);
    }
    line_.append(text);
    return n;
  }

 private:
  LineWriter& (*writer_)();
  std::string line_;
};

struct ThreadStream {
  explicit ThreadStream(LineWriter& (*writer)()) : buffer(writer), stream(&buffer) {}
  LineBuffer buffer;
  std::ostream stream;
};

}  // namespace

LineWriter& standard_output() {
  static LineWriter* writer = make_process_writer(STDOUT_FILENO, made_output);
  return *writer;
}

LineWriter& standard_error() {
  static LineWriter* writer = make_process_writer(STDERR_FILENO, made_error);
  return *writer;
}

namespace {

void say(LineWriter& writer, std::string_view line) noexcept {
  writer.write(line);
  after_exit_flush(writer);
}

void say_formatted(LineWriter& writer, const char* format, va_list args) noexcept {
  vformat_to(writer, format, args);
  after_exit_flush(writer);
}

}  // namespace

void out(std::string_view line) noexcept {
  say(standard_output(), line);
}

void err(std::string_view line) noexcept {
  say(standard_error(), line);
}

void outf(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  say_formatted(standard_output(), format, args);
  va_end(args);
}

void errf(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  say_formatted(standard_error(), format, args);
  va_end(args);
}

void out_repeated(std::string_view line) noexcept {
  auto& writer = standard_output();
  writer.write_repeated(line);
  after_exit_flush(writer);
}

void flush(std::chrono::milliseconds limit) noexcept {
  // Both streams within one limit; a stream never written to has nothing to wait for.
  const auto until = Clock::now() + limit;
  for (auto* made : {&made_output, &made_error}) {
    if (auto* writer = made->load(std::memory_order_acquire)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      (void)writer->flush(std::max(left, std::chrono::milliseconds(0)));
    }
  }
}

void fatal(std::string_view line) noexcept {
  err(line);
  flush();
  std::abort();
}

std::ostream& out_stream() {
  thread_local ThreadStream stream(&standard_output);
  return stream.stream;
}

std::ostream& err_stream() {
  thread_local ThreadStream stream(&standard_error);
  return stream.stream;
}

}  // namespace vortiq::diag
