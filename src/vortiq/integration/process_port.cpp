/*
 * Connects the command executor to the integration registry, so that a process can wait for an
 * integration and then mark it busy. ProcessRegistry fetches the registry on each track call and
 * wraps a found record in a TrackedRecord. The caller reads the busy state, awaits a change and
 * reads again until it can go on; mark_busy then ends the wait with a ProcessHold. Destroying that
 * hold gives the marks back.
 */
#include "vortiq/actions/executor/command/registry_port.hpp"
#include "vortiq/integration/integration.hpp"

namespace vortiq::integration {

namespace {

namespace command = actions::executor::command;
using registry::BusyOperation;
using registry::ExecutionHandlePtr;
using registry::Integration;

class ProcessHold final : public command::BusyHold {
 public:
  explicit ProcessHold(ExecutionHandlePtr handle) : handle_(std::move(handle)) {}

 private:
  ExecutionHandlePtr handle_;  // its drop releases the marks
};

class TrackedRecord final : public command::TrackedIntegration {
 public:
  // changes_ subscribes through record_, not the parameter, which is already moved from. This
  // needs record_ to stay declared before changes_, as members are initialised in declaration
  // order.
  TrackedRecord(std::shared_ptr<IntegrationRegistry> registry, Integration record)
      : registry_(std::move(registry)), record_(std::move(record)), changes_(record_.status().subscribe()) {}

  records::integration::BusyState read_busy_state() override { return record_.read_busy_state(); }

  rt::Task<void> busy_state_changed() override {
    // Any change of the status counts: the caller reads the busy state again.
    (void)co_await changes_.changed();
  }

  expected<std::unique_ptr<command::BusyHold>, std::string> mark_busy() override {
    // Acquired without a parent, so the id is fresh and matches no running operation: the marking
    // can join executions of other namespaces, but not a Deploying, Updating or Uninstalling
    // state.
    auto handle = registry::acquire_execution_id();
    // Looked up again: a reload while the process waited gives every integration a new node.
    const auto current = registry_->find_integration(record_.namespace_());
    // An integration that has left the registry and one that has no node end alike, with
    // kIntegrationMissing.
    const auto node = current ? current->node_index() : std::nullopt;
    if (!node) return unexpected(std::string(registry::kIntegrationMissing));
    VQ_TRY(marked, registry_->set_busy_state_in_graph(
                       *handle, BusyOperation{BusyOperation::Kind::Execute, record_.namespace_()}, *node));
    return std::unique_ptr<command::BusyHold>(std::make_unique<ProcessHold>(std::move(handle)));
  }

 private:
  std::shared_ptr<IntegrationRegistry> registry_;
  Integration record_;
  rt::WatchReceiver<records::integration::IntegrationStatus> changes_;
};

class ProcessRegistry final : public command::IntegrationRegistry {
 public:
  explicit ProcessRegistry(std::function<std::shared_ptr<registry::IntegrationRegistry>()> get)
      : get_(std::move(get)) {}

  expected<std::unique_ptr<command::TrackedIntegration>, LookupError> track(std::string_view nsp) override {
    auto registry = get_();
    auto found = registry->lookup(nsp);
    if (!found) {
      return unexpected(found.error() == registry::IntegrationRegistry::LookupError::NoNode
                            ? LookupError::NoNode
                            : LookupError::NoIntegration);
    }
    // The record shares ownership of the registry, which mark_busy needs later.
    return std::unique_ptr<command::TrackedIntegration>(
        std::make_unique<TrackedRecord>(std::move(registry), std::move(*found)));
  }

 private:
  std::function<std::shared_ptr<registry::IntegrationRegistry>()> get_;
};

}  // namespace

std::shared_ptr<command::IntegrationRegistry> integration_process_registry(
    std::function<std::shared_ptr<IntegrationRegistry>()> registry) {
  // An empty function falls back to registry::integration_registry(), called at each track and not
  // here.
  if (!registry) registry = [] { return registry::integration_registry(); };
  return std::make_shared<ProcessRegistry>(std::move(registry));
}

}  // namespace vortiq::integration
