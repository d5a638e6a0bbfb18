// A loopback Socket.IO server with "/integrations" registered on its own command state, a fake integration
// registry, and recorders for what the namespace publishes and starts.
#pragma once

#include "node_peer.hpp"
#include "vortiq/actions/executor/command/integrations.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/watch.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vortiq::actions::executor::command::testing {

using nlohmann::json;
using Uuid = vortiq::json::Uuid;
using records::integration::BusyState;
using namespace std::chrono_literals;

// One installed integration: its busy state, and how often it was marked.
struct FakeIntegration {
  // Starts in standby. The watch lets a tracker both read the current state and wait for the next
  // change.
  rt::Watch<BusyState> busy{records::integration::Standby{}};
  std::atomic<int> marks{0};
  bool executing() const { return std::holds_alternative<records::integration::Executing>(busy.get()); }
};

// Keeps the integration busy for as long as it lives: destroying it puts the state back to
// standby, which also wakes those waiting for a change. It shares ownership, so the integration
// outlasts the hold.
class FakeHold : public BusyHold {
 public:
  explicit FakeHold(std::shared_ptr<FakeIntegration> i) : integration_(std::move(i)) {}
  ~FakeHold() override { integration_->busy.send(records::integration::Standby{}); }

 private:
  std::shared_ptr<FakeIntegration> integration_;
};

class FakeTracked : public TrackedIntegration {
 public:
  explicit FakeTracked(std::shared_ptr<FakeIntegration> i)
      : integration_(std::move(i)), changes_(integration_->busy.subscribe()) {}
  BusyState read_busy_state() override { return integration_->busy.get(); }
  // Only the wake-up matters; the caller reads the new state separately.
  rt::Task<void> busy_state_changed() override { (void)co_await changes_.changed(); }
  expected<std::unique_ptr<BusyHold>, std::string> mark_busy() override {
    // Anything but standby is refused with an error, and neither the state nor the count of marks
    // changes.
    if (!std::holds_alternative<records::integration::Standby>(integration_->busy.get())) {
      return unexpected(std::string("busy"));
    }
    // Each mark carries a fresh id, so two successive executions differ in value.
    integration_->busy.send(records::integration::Executing{{{"obs", Uuid::new_v4()}}});
    ++integration_->marks;
    return std::unique_ptr<BusyHold>(std::make_unique<FakeHold>(integration_));
  }

 private:
  std::shared_ptr<FakeIntegration> integration_;
  // Subscribed through the integration, so it has to be declared after it; members are initialised
  // in declaration order.
  rt::WatchReceiver<BusyState> changes_;
};

// Filled by the test thread and read by the runtime's: the socket between them orders the two for the
// kernel, not for a race detector, so the lock does.
class FakeRegistry : public IntegrationRegistry {
 public:
  void install(const std::string& nsp, std::shared_ptr<FakeIntegration> integration) {
    std::lock_guard lock(mutex_);
    installed_[nsp] = std::move(integration);
  }
  // In the graph, no longer installed.
  void keep_node_only(const std::string& nsp) {
    std::lock_guard lock(mutex_);
    nodes_only_.insert(nsp);
  }

  expected<std::unique_ptr<TrackedIntegration>, LookupError> track(std::string_view nsp) override {
    std::lock_guard lock(mutex_);
    // Looked up first, so a namespace that was installed and later marked as node only reports a
    // missing integration, not a missing node.
    if (nodes_only_.contains(std::string(nsp))) return unexpected(LookupError::NoIntegration);
    auto it = installed_.find(std::string(nsp));
    if (it == installed_.end()) return unexpected(LookupError::NoNode);
    // The tracker shares ownership of the integration, so it stays usable after the lock is
    // released or another one is installed under the same name.
    return std::unique_ptr<TrackedIntegration>(std::make_unique<FakeTracked>(it->second));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeIntegration>> installed_;
  std::set<std::string> nodes_only_;
};

// Everything published to the windows, in order.
class Published {
 public:
  void add(std::string_view event, const json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    cv_.notify_all();
  }
  // Waits (bounded) for the next event of that name not yet taken.
  std::optional<json> next(const std::string& event) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // The condition is tested before waiting, so an event published earlier is found at once.
    // After 20 seconds without a match the result is empty.
    cv_.wait_for(lock, 20s, [&] {
      for (auto& [name, payload] : events_) {
        // Events are marked as taken by address, which works because adding to the end of a deque
        // does not move its elements. Those with other names stay available: after A and B, asking
        // for B and then A finds both.
        if (!taken_.contains(&payload) && name == event) {
          taken_.insert(&payload);
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, json>> events_;
  std::set<const json*> taken_;
};

// Holds copies of the payload and item, so a test can read them after the execution's own objects
// are gone.
struct Started {
  records::action::Instruction instruction;
  json payload;
  json item;
  std::uint64_t count;
};

struct IntegrationsFixture : ::testing::Test {
  IntegrationsFixture() : server(rt::io(), config()) {
    auto l = std::make_shared<IntegrationsLinks>();
    l->state = state;
    l->registry = registry;
    // Captures the recorder by shared pointer, so the callback does not depend on the fixture's
    // lifetime. The start callback below captures the fixture itself and does.
    l->publish = [p = published](std::string_view e, const json& payload) { p->add(e, payload); };
    // Reads the store at each call, so actions that a test adds after construction are found.
    l->current_actions = [a = actions] { return std::optional<records::action::Actions>(*a); };
    l->start_execution = [this](records::action::Instruction i, steps::RunContext run, std::uint64_t count) {
      std::lock_guard lock(started_mutex);
      started.push_back({std::move(i), *run.payload, *run.item, count});
    };
    l->version = "1.1.8";
    links = l;
    // The namespace is registered before the server listens and the gate opens, so the first peer
    // already finds it.
    nsp.emplace(register_integrations_namespace(server, links));
    EXPECT_FALSE(server.listen());
    server.open_gate();
    // Known only after listening, because the configuration asks for port 0 and the system picks a
    // free one.
    port = server.port();
  }

  static socketio::Config config() {
    socketio::Config c;
    c.port = 0;
    c.announce = false;
    return c;
  }

  std::unique_ptr<vortiq::testing::NodePeer> peer(std::optional<std::string> header = std::nullopt) {
    auto p = std::make_unique<vortiq::testing::NodePeer>(port, "/integrations", std::move(header));
    EXPECT_TRUE(p->connected());
    return p;
  }

  // Waits (bounded) until pred holds; false only when it never does.
  template <class P>
  static bool eventually(P pred) {
    // 2000 rounds of 10 ms make about 20 seconds, and the condition is tested once more after the
    // last sleep.
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  template <class T>
  static std::future<T> start(rt::Task<T> task) {
    // Runs the task on the shared runtime while the test thread goes on; an exception from the
    // task is kept in the future until it is read.
    return boost::asio::co_spawn(rt::io(), std::move(task), boost::asio::use_future);
  }
  template <class T>
  static bool ended(std::future<T>& f) {
    // A step that hangs becomes a failed check after 20 seconds instead of blocking the test run.
    // A task that ended with an exception counts as ended too.
    return f.wait_for(20s) == std::future_status::ready;
  }

  std::shared_ptr<CommandsState> state = std::make_shared<CommandsState>();
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  std::shared_ptr<Published> published = std::make_shared<Published>();
  std::shared_ptr<records::action::Actions> actions = std::make_shared<records::action::Actions>();
  std::mutex started_mutex;
  std::vector<Started> started;
  Links links;
  // Declared after the state and recorders its callbacks use, and so destroyed before them; the
  // namespace, declared later still, goes before the server.
  socketio::Server server;
  std::optional<socketio::Namespace> nsp;
  std::uint16_t port = 0;
};

}  // namespace vortiq::actions::executor::command::testing
