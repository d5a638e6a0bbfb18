#include "vortiq/misc/debouncer/debouncer.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/rt/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/uuid/random_generator.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>

namespace vortiq::misc::debouncer {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

enum class State { Idle, Waiting, Running };

struct Entry {
  Entry(Strand s, Delay d, Saver a, std::string l, bool r)
      : strand(std::move(s)), delay(d), action(std::move(a)), label(std::move(l)), retried(r) {}

  EntryId id;
  // The entry's one driving task runs here, and so does every wake-up of its timer: a wake-up can then
  // never fall between reading the deadline and starting to wait for it.
  Strand strand;
  Delay delay;
  Saver action;
  std::string label;  // first name, for the failure line and the failure sink
  bool retried;       // savers run again after a failure; subscribers do not

  // On the strand only: the driving task's timer while that task lives.
  asio::steady_timer* timer = nullptr;

  // Guarded by Core::mutex.
  State state = State::Idle;
  bool again = false;  // a signal came during the running action
  Clock::time_point deadline;
  bool failing = false;           // the last run failed; the next one is a retry
  Delay backoff = Delay::zero();  // the wait before the next retry
  bool ran_after_close = false;   // a run began after the flush closed the registry
};

EntryId new_id() {
  thread_local boost::uuids::random_generator generator;
  return generator();
}

SaveResult run_action(const Entry& entry) noexcept {
  try {
    return entry.action();
  } catch (const std::exception& e) {
    diag::errf("debounced action \"%s\" failed: %s", entry.label.c_str(), e.what());
    return unexpected(std::string(e.what()));
  } catch (...) {
    diag::errf("debounced action \"%s\" failed", entry.label.c_str());
    return unexpected(std::string("unknown error"));
  }
}

void wake(const std::shared_ptr<Entry>& entry) {
  asio::post(entry->strand, [entry] {
    if (entry->timer) entry->timer->cancel();
  });
}

}  // namespace

struct Debouncer::Core : std::enable_shared_from_this<Core> {
  Core(rt::Runtime& rt, RetryPolicy r) : runtime(rt), retry(r) {}

  rt::Runtime& runtime;
  const RetryPolicy retry;
  mutable std::mutex mutex;
  std::condition_variable settled;  // pending became empty
  bool closed = false;
  bool hurry = false;  // closed by flush_now: what is still pending runs without waiting
  FailureSink failure_sink;
  // Name -> its entries in the order they were linked.
  std::map<std::string, std::vector<EntryId>, std::less<>> names;
  struct Linked {
    std::shared_ptr<Entry> entry;
    std::vector<std::string> names;
  };
  std::map<EntryId, Linked> entries;
  // Entries signalled whose latest signal has not been served by a finished run, and savers whose last
  // run failed.
  std::map<EntryId, std::shared_ptr<Entry>> pending;

  std::optional<EntryId> add(const std::vector<std::string>& entry_names, Delay delay, Saver action,
                             bool retried) {
    auto entry = std::make_shared<Entry>(asio::make_strand(runtime.io()), delay, std::move(action),
                                         entry_names.empty() ? std::string() : entry_names.front(), retried);
    entry->id = new_id();
    std::lock_guard lock(mutex);
    if (closed) return std::nullopt;
    for (const auto& name : entry_names) {
      auto& list = names[name];
      if (std::find(list.begin(), list.end(), entry->id) == list.end()) list.push_back(entry->id);
    }
    entries[entry->id] = Linked{entry, entry_names};
    return entry->id;
  }

  void remove(const EntryId& id) {
    std::lock_guard lock(mutex);
    auto found = entries.find(id);
    if (found == entries.end()) return;
    for (const auto& name : found->second.names) {
      auto list = names.find(name);
      if (list == names.end()) continue;
      std::erase(list->second, id);
      if (list->second.empty()) names.erase(list);
    }
    entries.erase(found);
  }

  void signal(std::string_view name) {
    std::vector<std::shared_ptr<Entry>> armed;
    std::vector<std::shared_ptr<Entry>> woken;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      auto list = names.find(name);
      if (list == names.end()) return;
      const auto now = Clock::now();
      for (const auto& id : list->second) {
        const auto& entry = entries.at(id).entry;
        pending.emplace(id, entry);
        switch (entry->state) {
          case State::Idle:
            entry->state = State::Waiting;
            entry->deadline = now + entry->delay;
            armed.push_back(entry);
            break;
          case State::Waiting:
            // The delay starts again. A change also retries a failed save, which may come sooner than its
            // back-off: the timer is woken to wait for the new deadline.
            if (now + entry->delay < entry->deadline) woken.push_back(entry);
            entry->deadline = now + entry->delay;
            break;
          case State::Running:
            entry->again = true;
            break;
        }
      }
    }
    // Outside the lock: a spawn made on a worker thread may start the task inline.
    for (auto& entry : armed) start(std::move(entry));
    for (const auto& entry : woken) wake(entry);
  }

  void start(std::shared_ptr<Entry> entry) {
    auto strand = entry->strand;
    asio::co_spawn(strand, drive(shared_from_this(), std::move(entry)), [](std::exception_ptr error) {
      if (error) rt::report_task_failure(error);
    });
  }

  // Closes the registry; with `at_once` every waiting entry runs now, otherwise only the savers waiting to
  // retry do (their back-off may be long), and the others let their delay run out.
  void close(bool at_once) {
    std::vector<std::shared_ptr<Entry>> woken;
    {
      std::lock_guard lock(mutex);
      closed = true;
      hurry = hurry || at_once;
      const auto now = Clock::now();
      for (auto& [id, entry] : pending) {
        if (entry->state != State::Waiting || !(at_once || entry->failing)) continue;
        entry->deadline = now;
        woken.push_back(entry);
      }
    }
    for (const auto& entry : woken) wake(entry);
  }

  void wait_settled() {
    std::unique_lock lock(mutex);
    settled.wait(lock, [this] { return pending.empty(); });
  }

  // Serves one entry from its first signal until it is idle again; the only task of the entry, so
  // its action never runs twice at once.
  static rt::Task<void> drive(std::shared_ptr<Core> core, std::shared_ptr<Entry> entry) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    entry->timer = &timer;
    for (;;) {
      bool run = false;
      Clock::time_point deadline;
      {
        std::lock_guard lock(core->mutex);
        if (Clock::now() >= entry->deadline) {
          entry->state = State::Running;
          entry->again = false;
          entry->ran_after_close = entry->ran_after_close || core->closed;
          run = true;
        } else {
          deadline = entry->deadline;
        }
      }
      if (!run) {
        timer.expires_at(deadline);
        boost::system::error_code ignored;  // a wake-up cancels the wait: the deadline is read again
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      SaveResult result;
      try {
        auto job = [entry] { return run_action(*entry); };
        result = co_await rt::blocking(core->runtime.blocking_pool(), job);
      } catch (...) {
        rt::report_task_failure(std::current_exception());
        result = unexpected(std::string("the save could not be started"));
      }
      if (!core->after_run(*entry, result)) continue;
      entry->timer = nullptr;
      co_return;
    }
  }

  // Settles the entry after a run. True when it is idle and its task ends; false when it is waiting again
  // (a signal came during the run, or a failed save is to be retried).
  bool after_run(Entry& entry, const SaveResult& result) {
    std::optional<std::string> tell;
    FailureSink sink;
    bool idle = false;
    {
      std::lock_guard lock(mutex);
      const auto now = Clock::now();
      const bool retry_failure = !result && entry.retried;
      bool give_up = false;
      if (retry_failure) {
        if (!entry.failing) {
          tell = result.error();
          sink = failure_sink;
        }
        entry.failing = true;
        entry.backoff =
            entry.backoff == Delay::zero() ? retry.first : std::min(entry.backoff * 2, retry.longest);
        give_up = closed && entry.ran_after_close && !entry.again;
      } else {
        entry.failing = false;
        entry.backoff = Delay::zero();
      }
      if (entry.again) {
        entry.again = false;
        entry.state = State::Waiting;
        entry.deadline = hurry ? now : now + entry.delay;
      } else if (retry_failure && !give_up) {
        // After the close the exit is waiting: one more try at once, then the entry is given up.
        entry.state = State::Waiting;
        entry.deadline = closed ? now : now + entry.backoff;
      } else {
        // A save given up at exit has printed its reason already.
        entry.state = State::Idle;
        entry.failing = false;
        entry.backoff = Delay::zero();
        pending.erase(entry.id);
        if (pending.empty()) settled.notify_all();
        idle = true;
      }
    }
    if (tell && sink) sink(entry.label, *tell);
    return idle;
  }
};

Debouncer::Debouncer(rt::Runtime& runtime, RetryPolicy retry)
    : core_(std::make_shared<Core>(runtime, retry)) {}
Debouncer::~Debouncer() = default;

std::optional<EntryId> Debouncer::add_saver(std::string_view name, Delay delay, Saver saver) {
  return core_->add({std::string(name)}, delay, std::move(saver), true);
}

std::optional<EntryId> Debouncer::subscribe(const std::vector<std::string>& names, Delay delay,
                                            Action action) {
  Saver saver = [action = std::move(action)]() -> SaveResult {
    action();
    return {};
  };
  return core_->add(names, delay, std::move(saver), false);
}

void Debouncer::unsubscribe(const EntryId& id) {
  core_->remove(id);
}

void Debouncer::debounce(std::string_view name) {
  core_->signal(name);
}

void Debouncer::set_failure_sink(FailureSink sink) {
  std::lock_guard lock(core_->mutex);
  core_->failure_sink = std::move(sink);
}

void Debouncer::flush() {
  core_->close(false);
  core_->wait_settled();
}

void Debouncer::flush_now() {
  core_->close(true);
  core_->wait_settled();
}

bool Debouncer::closed() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

namespace {
std::mutex global_mutex;
std::shared_ptr<Debouncer> global_registry;
}  // namespace

void debouncer_create() {
  auto fresh = std::make_shared<Debouncer>(rt::Runtime::global());
  std::lock_guard lock(global_mutex);
  global_registry = std::move(fresh);
}

std::shared_ptr<Debouncer> debouncer() {
  std::lock_guard lock(global_mutex);
  if (!global_registry) global_registry = std::make_shared<Debouncer>(rt::Runtime::global());
  return global_registry;
}

std::optional<EntryId> debouncer_subscribe(const std::vector<std::string>& names, Delay delay,
                                           Action action) {
  return debouncer()->subscribe(names, delay, std::move(action));
}
void debouncer_unsubscribe(const EntryId& id) {
  debouncer()->unsubscribe(id);
}
void debounce(std::string_view name) {
  debouncer()->debounce(name);
}
void debouncer_flush() {
  debouncer()->flush();
}
void debouncer_flush_now() {
  debouncer()->flush_now();
}

}  // namespace vortiq::misc::debouncer
