// Named debounced actions: a burst of signals of a name becomes one run of each action registered
// under it, one delay after the last signal. Savers of stores and change subscribers use it; the exit
// flush waits until every signalled action has run.
#pragma once

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::rt {
class Runtime;
}

namespace vortiq::misc::debouncer {

using EntryId = boost::uuids::uuid;
using Delay = std::chrono::steady_clock::duration;
// Runs on the blocking pool and may block (file writes). One run per entry at a time.
using Action = std::function<void()>;

class Debouncer {
 public:
  explicit Debouncer(rt::Runtime& runtime);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Adds an entry under `name`; several entries under one name each run on every signal.
  // No id (and nothing added) once the registry is closed.
  std::optional<EntryId> register_saver(std::string_view name, Delay delay, Action action);
  // One entry, reached by a signal of any of `names`.
  std::optional<EntryId> subscribe(const std::vector<std::string>& names, Delay delay, Action action);
  // Removes the entry and the names it leaves without entries. A run already armed still happens.
  void unsubscribe(const EntryId& id);

  // Signals `name`: each of its entries runs one delay after the last signal. A signal during a run
  // arms one more run, a full delay after that run ends. Returns at once; ignored once closed.
  void debounce(std::string_view name);

  // Closes the registry and blocks until every signalled entry has run and is idle, also the runs
  // armed by signals that came during a run. Call it from outside the runtime's worker threads.
  void flush();

  bool closed() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// The process-wide registry. `debouncer_create` makes a fresh one on the global runtime (the set-up
// does so once per application run, before any saver registers); `debouncer()` creates it on first use.
void debouncer_create();
std::shared_ptr<Debouncer> debouncer();

std::optional<EntryId> debouncer_register(std::string_view name, Delay delay, Action action);
std::optional<EntryId> debouncer_subscribe(const std::vector<std::string>& names, Delay delay, Action action);
void debouncer_unsubscribe(const EntryId& id);
void debounce(std::string_view name);
void debouncer_flush();

}  // namespace vortiq::misc::debouncer
