// The "/integrations" namespace: integration processes receive commands there, report them finished, run
// actions, write the integration log and ask for the program's version; while a process names an
// installed integration in its connect header, that integration is held busy for it.
#pragma once

#include "vortiq/actions/executor/command/registry_port.hpp"
#include "vortiq/actions/executor/command/state.hpp"
#include "vortiq/actions/executor/control/control.hpp"
#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/records/action/actions.hpp"
#include "vortiq/rt/task.hpp"
#include "vortiq/rt/watch.hpp"
#include "vortiq/servers/socketio/server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::platform::framework {
class App;
}

namespace vortiq::actions::executor::command {

inline constexpr std::string_view kNamespace = "/integrations";
inline constexpr std::string_view kHeader = "vq-used-integrations";

// What the namespace reaches of the rest of the program. Every member may be empty: an empty link does
// nothing (no integration is held busy, no action is found, nothing is published).
struct IntegrationsLinks {
  std::shared_ptr<CommandsState> state;
  std::shared_ptr<IntegrationRegistry> registry;
  // Publishes a framework event to every window; failures are the caller's to ignore.
  std::function<void(std::string_view event, const nlohmann::json& payload)> publish;
  // The current profile's action store.
  std::function<std::optional<records::action::Actions>()> current_actions;
  // Starts a new top-level execution.
  std::function<void(records::action::Instruction, steps::RunContext, std::uint64_t count)> start_execution;
  std::string version;  // the answer of "get_client_version"
};
using Links = std::shared_ptr<const IntegrationsLinks>;

// The namespace a process names in its connect header: a JSON string literal of printable bytes (tab
// allowed); anything else gives the empty namespace.
std::string namespace_from_header(std::optional<std::string_view> value);

// Registers "/integrations" on `server` and keeps it in the state. The namespace does not keep `links`:
// the caller does, and connections are refused once nobody holds them.
socketio::Namespace register_integrations_namespace(socketio::Server& server, Links links);

// Registers the three front-end listeners on `app`.
void register_commands_listeners(platform::framework::App& app, Links links);

void emit_command_socket_status(const IntegrationsLinks& links);
void integration_log_all(const IntegrationsLinks& links);
void integration_quit(const IntegrationsLinks& links, const std::string& nsp);
// "action_execute": [id or name, object or null]; anything else is dropped.
void integration_action_execute(const IntegrationsLinks& links, const nlohmann::json& first);
// "log": [line]; anything else is dropped.
void integration_log_line(const IntegrationsLinks& links, const nlohmann::json& first);

inline constexpr std::string_view kNoNode = "namespace não encontrada";
inline constexpr std::string_view kNoIntegration = "a integraçao nao existe mais";

// Holds the namespace's integration busy from the moment it is in Standby until `stop` changes or closes.
// Ends early with kNoNode, kNoIntegration or the registry's refusal; nobody is shown these.
rt::Task<expected<void, std::string>> integration_process_track(Links links, std::string nsp,
                                                                rt::WatchReceiver<std::uint64_t> stop);

// Start-up, once the Socket.IO server exists: registers the namespace on the process-wide server and the
// listeners on the application. Empty links take the process-wide state, APP_HANDLE's emit and version,
// the current action store and the process-wide executor.
void commands_init(IntegrationsLinks links = {});

}  // namespace vortiq::actions::executor::command
