// A real socket.io-client peer connected to "/integrations" and naming an installed integration holds that
// integration and everything linked to it busy until it leaves; the window sees every change.
#include "fixture.hpp"
#include "node_peer.hpp"
#include "rt/test_support.hpp"
#include "vortiq/actions/executor/command/integrations.hpp"
#include "vortiq/integration/integration.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/socketio/server.hpp"

namespace vortiq::integration::testing {
namespace {

namespace command = actions::executor::command;
namespace rec = records::integration;
namespace socketio = servers::socketio;

class Process : public DataFolder {
 protected:
  Process() : server_(rt::io(), config()) {
    auto links = std::make_shared<command::IntegrationsLinks>();
    links->state = std::make_shared<command::CommandsState>();
    links->registry = integration_process_registry([r = registry] { return r; });
    links_ = links;
    nsp_.emplace(command::register_integrations_namespace(server_, links_));
    EXPECT_FALSE(server_.listen());
    server_.open_gate();
  }

  static socketio::Config config() {
    socketio::Config c;
    c.port = 0;
    c.announce = false;
    return c;
  }
  std::unique_ptr<vortiq::testing::NodePeer> peer(const std::string& ns) {
    auto p = std::make_unique<vortiq::testing::NodePeer>(server_.port(), "/integrations", json(ns).dump());
    EXPECT_TRUE(p->connected());
    return p;
  }
  // The last status the window received for `ns`, once `pred` holds for it.
  template <class Pred>
  json status_when(const std::string& ns, Pred pred) {
    json last;
    rt::testing::wait_until(
        [&] {
          const auto got = events("c::integration::busy::" + ns + "::post");
          if (got.empty()) return false;
          last = got.back().payload;
          return pred(last);
        },
        "a status");
    return last;
  }
  // A round trip on the connection: its set-up (and the start of its tracking task) is done.
  static void barrier(vortiq::testing::NodePeer& p) {
    p.emit_with_ack("get_client_version");
    EXPECT_TRUE(p.next("#ack"));
  }
  static bool executing(const json& status) { return status["busy"]["t"] == "Executing"; }
  static bool standby(const json& status) { return status["busy"]["t"] == "Standby"; }

  socketio::Server server_;
  command::Links links_;  // the namespace's connections reach them only while this holds them
  std::optional<socketio::Namespace> nsp_;
};

TEST_F(Process, AConnectedProcessKeepsItsLinkedSetExecutingUntilItLeaves) {
  const auto lib = add("lib");
  const auto app = add("app", {"lib"});
  const auto other = add("other");
  for (const char* ns : {"lib", "app", "other"})
    listen("c::integration::busy::" + std::string(ns) + "::post");

  auto process = peer("app");
  const auto shown = status_when("lib", executing);
  ASSERT_EQ(shown["busy"]["c"].size(), 1u);
  EXPECT_EQ(shown["busy"]["c"][0][0], "app");  // the owner is the process's integration
  const auto id = shown["busy"]["c"][0][1].get<std::string>();
  EXPECT_EQ(status_when("app", executing)["busy"]["c"], json::array({json::array({"app", id})}));
  EXPECT_TRUE(std::holds_alternative<rec::Standby>(other.read_busy_state()));

  // While it runs, a deploy of the library is refused on the process's account.
  auto deploy = registry::acquire_execution_id();
  const auto refused = registry->set_busy_state_in_graph(
      *deploy, {registry::BusyOperation::Kind::Deploy, "lib"}, *lib.node_index());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Não é possivel proseguir por causa de Executing({(\"app\", " + id + ")})");

  process->disconnect();
  status_when("app", standby);
  status_when("lib", standby);
  EXPECT_TRUE(std::holds_alternative<rec::Standby>(app.read_busy_state()));
}

TEST_F(Process, AProcessWaitsForAnOperationToEndBeforeItMarks) {
  const auto app = add("app");
  listen("c::integration::busy::app::post");
  auto deploy = registry::acquire_execution_id();
  ASSERT_TRUE(registry->set_busy_state_in_graph(*deploy, {registry::BusyOperation::Kind::Deploy, "app"},
                                                *app.node_index()));
  auto process = peer("app");
  barrier(*process);
  EXPECT_TRUE(std::holds_alternative<rec::Deploying>(app.read_busy_state()));
  deploy.reset();
  status_when("app", executing);
  process->disconnect();
  status_when("app", standby);
}

TEST_F(Process, AnUnknownNamespaceMarksNothing) {
  add("app");
  listen("c::integration::busy::app::post");
  auto process = peer("nobody");
  barrier(*process);
  process->disconnect();
  EXPECT_TRUE(events("c::integration::busy::app::post").empty());
}

}  // namespace
}  // namespace vortiq::integration::testing
