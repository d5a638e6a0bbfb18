#include "vortiq/misc/debouncer/debouncer.hpp"

#include "vortiq/rt/runtime.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/random_generator.hpp>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <algorithm>
#include <map>
#include <mutex>

namespace vortiq::misc::debouncer {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

enum class State { Idle, Waiting, Running };

struct Entry {
  EntryId id;
  Delay delay;
  Action action;
  std::string label;  // first name, for the failure line

  // Guarded by Core::mutex.
  State state = State::Idle;
  bool again = false;  // a signal came during the running action
  Clock::time_point deadline;
};

EntryId new_id() {
  thread_local boost::uuids::random_generator generator;
  return generator();
}

void run_action(const Entry& entry) noexcept {
  try {
    entry.action();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debounced action \"%s\" failed: %s\n", entry.label.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "debounced action \"%s\" failed\n", entry.label.c_str());
  }
}

}  // namespace

struct Debouncer::Core : std::enable_shared_from_this<Core> {
  explicit Core(rt::Runtime& rt) : runtime(rt) {}

  rt::Runtime& runtime;
  mutable std::mutex mutex;
  std::condition_variable settled;  // pending became empty
  bool closed = false;
  // Name -> its entries in the order they were linked.
  std::map<std::string, std::vector<EntryId>, std::less<>> names;
  struct Linked {
    std::shared_ptr<Entry> entry;
    std::vector<std::string> names;
  };
  std::map<EntryId, Linked> entries;
  // Entries signalled whose latest signal has not been served by a finished run.
  std::map<EntryId, std::shared_ptr<Entry>> pending;

  std::optional<EntryId> add(const std::vector<std::string>& entry_names, Delay delay, Action action) {
    auto entry = std::make_shared<Entry>();
    entry->id = new_id();
    entry->delay = delay;
    entry->action = std::move(action);
    if (!entry_names.empty()) entry->label = entry_names.front();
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
            entry->deadline = now + entry->delay;  // the delay starts again
            break;
          case State::Running:
            entry->again = true;
            break;
        }
      }
    }
    // Outside the lock: a spawn made on a worker thread may start the task inline.
    for (auto& entry : armed) rt::spawn(runtime.io(), drive(shared_from_this(), std::move(entry)));
  }

  // Serves one entry from its first signal until it is idle again; the only task of the entry, so
  // its action never runs twice at once.
  static rt::Task<void> drive(std::shared_ptr<Core> core, std::shared_ptr<Entry> entry) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      bool run = false;
      Clock::time_point deadline;
      {
        std::lock_guard lock(core->mutex);
        if (Clock::now() >= entry->deadline) {
          entry->state = State::Running;
          entry->again = false;
          run = true;
        } else {
          deadline = entry->deadline;
        }
      }
      if (!run) {
        timer.expires_at(deadline);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      try {
        auto job = [entry] { run_action(*entry); };
        co_await rt::blocking(core->runtime.blocking_pool(), job);
      } catch (...) {
        rt::report_task_failure(std::current_exception());
      }
      std::lock_guard lock(core->mutex);
      if (entry->again) {
        entry->again = false;
        entry->state = State::Waiting;
        entry->deadline = Clock::now() + entry->delay;
        continue;
      }
      entry->state = State::Idle;
      core->pending.erase(entry->id);
      if (core->pending.empty()) core->settled.notify_all();
      co_return;
    }
  }
};

Debouncer::Debouncer(rt::Runtime& runtime) : core_(std::make_shared<Core>(runtime)) {}
Debouncer::~Debouncer() = default;

std::optional<EntryId> Debouncer::register_saver(std::string_view name, Delay delay, Action action) {
  return core_->add({std::string(name)}, delay, std::move(action));
}

std::optional<EntryId> Debouncer::subscribe(const std::vector<std::string>& names, Delay delay, Action action) {
  return core_->add(names, delay, std::move(action));
}

void Debouncer::unsubscribe(const EntryId& id) { core_->remove(id); }

void Debouncer::debounce(std::string_view name) { core_->signal(name); }

void Debouncer::flush() {
  std::unique_lock lock(core_->mutex);
  core_->closed = true;
  core_->settled.wait(lock, [this] { return core_->pending.empty(); });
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

std::optional<EntryId> debouncer_register(std::string_view name, Delay delay, Action action) {
  return debouncer()->register_saver(name, delay, std::move(action));
}
std::optional<EntryId> debouncer_subscribe(const std::vector<std::string>& names, Delay delay, Action action) {
  return debouncer()->subscribe(names, delay, std::move(action));
}
void debouncer_unsubscribe(const EntryId& id) { debouncer()->unsubscribe(id); }
void debounce(std::string_view name) { debouncer()->debounce(name); }
void debouncer_flush() { debouncer()->flush(); }

}  // namespace vortiq::misc::debouncer
