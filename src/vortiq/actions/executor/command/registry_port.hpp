// What a connected integration process needs of the integration registry: finding its integration and
// holding it busy while the process is connected. The registry provides the implementation.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/records/integration/integration.hpp"
#include "vortiq/rt/task.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace vortiq::actions::executor::command {

// The busy mark of one connection under its own execution id; dropping it releases the execution id and so
// ends the mark. The drop may block: the holder drops it on a blocking thread.
class BusyHold {
 public:
  virtual ~BusyHold() = default;
};

// One installed integration as a tracking task sees it.
class TrackedIntegration {
 public:
  virtual ~TrackedIntegration() = default;
  // A copy of its busy state, taken under the integration's read lock.
  virtual records::integration::BusyState read_busy_state() = 0;
  // Completes at the next change of the busy state after this object was made or after the previous
  // completion, so a change between a read and this wait is not missed. Cancellable.
  virtual rt::Task<void> busy_state_changed() = 0;
  // Takes a fresh execution id and marks the integration and each one linked to it busy under it; on a
  // refusal the id is released and the registry's message is returned.
  virtual expected<std::unique_ptr<BusyHold>, std::string> mark_busy() = 0;
};

class IntegrationRegistry {
 public:
  enum class LookupError { NoNode, NoIntegration };

  virtual ~IntegrationRegistry() = default;
  // The namespace's node in the dependency graph, then its installed integration.
  virtual expected<std::unique_ptr<TrackedIntegration>, LookupError> track(std::string_view nsp) = 0;
};

}  // namespace vortiq::actions::executor::command
