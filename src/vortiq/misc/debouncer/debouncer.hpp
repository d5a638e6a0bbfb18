// Named debounced actions: a burst of signals of a name becomes one run of each action registered
// under it, one delay after the last signal. Savers of stores and change subscribers use it; the exit
// flush waits until every signalled action has run.
//
// A saver may fail (a full disk, a read-only folder): its entry then stays pending and runs again on the
// next signal, after a growing back-off, and at the exit flush, so a change is never dropped while the
// program can still write it. The first failure of a run of failures is told to the failure sink.
#pragma once

#include "vortiq/base/expected.hpp"

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vortiq::rt {
class Runtime;
}

namespace vortiq::misc::debouncer {

using EntryId = boost::uuids::uuid;
using Delay = std::chrono::steady_clock::duration;
// Runs on the blocking pool and may block (file writes). One run per entry at a time.
using Action = std::function<void()>;
// A saver's run: the error says why nothing was written, and keeps the entry pending.
using SaveResult = expected<void, std::string>;
using Saver = std::function<SaveResult()>;
// Told of the first failure of a saver after it last succeeded: the saver's name and the reason.
using FailureSink = std::function<void(std::string_view name, const std::string& reason)>;

struct RetryPolicy {
  Delay first = std::chrono::seconds(5);     // wait before the first retry of a failed save
  Delay longest = std::chrono::seconds(60);  // the wait doubles after every further failure, up to this
};

class Debouncer {
 public:
  explicit Debouncer(rt::Runtime& runtime, RetryPolicy retry = {});
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Adds an entry under `name`; several entries under one name each run on every signal. An action that
  // returns a SaveResult, or throws, can fail and is retried; one that returns nothing always succeeds
  // (unless it throws). No id (and nothing added) once the registry is closed.
  template <class F>
  requires std::is_invocable_v<F&> std::optional<EntryId> register_saver(std::string_view name, Delay delay,
                                                                         F action) {
    return add_saver(name, delay, as_saver(std::move(action)));
  }
  // One entry, reached by a signal of any of `names`. A failure is printed and not retried.
  std::optional<EntryId> subscribe(const std::vector<std::string>& names, Delay delay, Action action);
  // Removes the entry and the names it leaves without entries. A run already armed still happens.
  void unsubscribe(const EntryId& id);

  // Signals `name`: each of its entries runs one delay after the last signal. A signal during a run
  // arms one more run, a full delay after that run ends. Returns at once; ignored once closed.
  void debounce(std::string_view name);

  // Where failures of savers are told; none by default.
  void set_failure_sink(FailureSink sink);

  // Closes the registry and blocks until every signalled entry has run and is idle, also the runs
  // armed by signals that came during a run. A failing saver gets one more run after the close and is
  // then given up. `flush` lets the pending delays run out; `flush_now` runs the pending actions at once
  // (an exit asked for by a signal, which may be followed by a kill). Call them from outside the
  // runtime's worker threads.
  void flush();
  void flush_now();

  bool closed() const;

 private:
  template <class F>
  static Saver as_saver(F action) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      return [action = std::move(action)]() mutable -> SaveResult {
        action();
        return {};
      };
    } else {
      return Saver(std::move(action));
    }
  }
  std::optional<EntryId> add_saver(std::string_view name, Delay delay, Saver saver);

  struct Core;
  std::shared_ptr<Core> core_;
};

// The process-wide registry. `debouncer_create` makes a fresh one on the global runtime (the set-up
// does so once per application run, before any saver registers); `debouncer()` creates it on first use.
void debouncer_create();
std::shared_ptr<Debouncer> debouncer();

template <class F>
requires std::is_invocable_v<F&> std::optional<EntryId> debouncer_register(std::string_view name, Delay delay,
                                                                           F action) {
  return debouncer()->register_saver(name, delay, std::move(action));
}
std::optional<EntryId> debouncer_subscribe(const std::vector<std::string>& names, Delay delay, Action action);
void debouncer_unsubscribe(const EntryId& id);
void debounce(std::string_view name);
void debouncer_flush();
void debouncer_flush_now();

}  // namespace vortiq::misc::debouncer
