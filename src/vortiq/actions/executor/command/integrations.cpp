/*
 * Connects integration processes on a Socket.IO namespace with the command state, the action
 * executor and the front end. commands_init fills the empty links, then registers the namespace
 * and the front-end listeners around one shared, constant set of links. A connection records its
 * socket under the name from its header, spawns a task that holds the integration busy, and
 * installs its event handlers. Its disconnect undoes this: the table entry goes, the task is woken
 * and every pending command is finished. The state link is used without a null check, so it must
 * be set before the links are shared.
 */
#include "vortiq/actions/executor/command/integrations.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/json/access.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"
#include "vortiq/servers/start/local_servers.hpp"

#include <utility>
#include <variant>

namespace vortiq::actions::executor::command {

namespace {

using nlohmann::json;

void publish(const IntegrationsLinks& links, std::string_view event, const json& payload) {
  if (links.publish) links.publish(event, payload);
}

const json* first_argument(const socketio::Args& args) {
  return args.empty() ? nullptr : &args.front();
}

// Ends every pending command of the program: a process that leaves may have been the one performing any.
void finish_all_pending(CommandsState& state) {
  // pending_ids returns a copy, so finish can erase map entries while the loop runs.
  for (const auto id : state.pending_ids()) state.finish(id);
}

void on_disconnect(const IntegrationsLinks& links, const std::string& nsp, const socketio::SocketId& socket,
                   rt::Watch<std::uint64_t>& stop) {
  links.state->remove_namespace_socket(nsp, socket);
  // The tracking task waits for a change of the watch, not for a particular value; this wakes it
  // whether it is still waiting for Standby or already holds the mark.
  stop.send(1);
  // The status is computed from the namespace's count instead of posted as false, since other
  // processes may still be connected.
  emit_command_socket_status(links);
  finish_all_pending(*links.state);
}

// Each handler captures the shared links by value and so keeps them alive as long as it exists,
// unlike the namespace's connect handler, which holds them weakly.
void register_socket_handlers(const Links& links, const socketio::Socket& socket, const std::string& nsp,
                              rt::Watch<std::uint64_t> stop) {
  socket.on("command_finish", [links](socketio::Socket, socketio::Args args, socketio::Ack) {
    const json* first = first_argument(args);
    if (!first) return;
    // A report for an id that is already free changes nothing; finish returns false and the result
    // is ignored.
    if (auto id = ::vortiq::json::unsigned_of(*first)) links->state->finish(*id);
  });
  socket.on("get_client_version", [links](socketio::Socket, socketio::Args, socketio::Ack ack) {
    // The version travels only in the acknowledgement, so a request made without one gets no
    // answer.
    if (ack.requested()) ack({links->version});
  });
  socket.on("action_execute", [links](socketio::Socket, socketio::Args args, socketio::Ack) {
    if (const json* first = first_argument(args)) integration_action_execute(*links, *first);
  });
  socket.on("log", [links](socketio::Socket, socketio::Args args, socketio::Ack) {
    if (const json* first = first_argument(args)) integration_log_line(*links, *first);
  });
  // This closure keeps a copy of the watch after on_connect has returned. With no copy left the
  // watch would close, and the tracking task would take that for the process leaving.
  socket.on_disconnect([links, nsp, stop](socketio::Socket gone, socketio::DisconnectReason) mutable {
    on_disconnect(*links, nsp, gone.id(), stop);
  });
}

std::optional<std::string> on_connect(const Links& links, const socketio::Socket& socket) {
  // The connecting socket is not counted by the namespace yet, and it is connected.
  publish(*links, "c::command-executor::socket-status::post", true);
  // A missing or malformed header does not refuse the connection. Such processes share the empty
  // namespace's table entry, where the latest replaces the one before.
  auto nsp = namespace_from_header(socket.handshake().header(kHeader));
  // Recorded here rather than by the tracking task, so a disconnect always comes after it.
  links->state->set_namespace_socket(nsp, socket.id());
  rt::Watch<std::uint64_t> stop(0);
  // The receiver is subscribed while the capture is built, before the disconnect handler is
  // installed, so the disconnect's send cannot come before the subscription.
  rt::spawn([links, nsp, receiver = stop.subscribe()]() mutable -> rt::Task<void> {
    // An integration that cannot be found or marked is not tracked: nothing waits for that mark.
    (void)co_await integration_process_track(links, nsp, std::move(receiver));
  });
  register_socket_handlers(links, socket, nsp, std::move(stop));
  return std::nullopt;
}

}  // namespace

// The quotes are part of the value: a header of "abc" with its quotes gives abc, while a bare abc
// is no JSON string and gives the empty namespace.
std::string namespace_from_header(std::optional<std::string_view> value) {
  if (!value) return {};
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    // One bad byte rejects the whole value. 0x7F fails, and so does each byte of a non-ASCII UTF-8
    // character, such as 0xC3.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return {};
  }
  return records::payload::parse_json_string(*value).value_or(std::string());
}

socketio::Namespace register_integrations_namespace(socketio::Server& server, Links links) {
  // The state holds the namespace, which holds this handler: a strong hold on the links would keep all three.
  std::weak_ptr<const IntegrationsLinks> weak = links;
  auto nsp = server.add_namespace(std::string(kNamespace),
                                  [weak](socketio::Socket socket) -> std::optional<std::string> {
                                    // The lock holds the links for the length of on_connect, whose
                                    // handlers then take their own share. A returned string
                                    // refuses the connection; an empty optional accepts it.
                                    auto links = weak.lock();
                                    if (!links) return std::string("gone");
                                    return on_connect(links, socket);
                                  });
  links->state->set_integrations(nsp);
  return nsp;
}

void emit_command_socket_status(const IntegrationsLinks& links) {
  const auto nsp = links.state->integrations();
  // Before the namespace is registered this posts false, as it does with no process connected.
  publish(links, "c::command-executor::socket-status::post", nsp && nsp->count() != 0);
}

void integration_log_all(const IntegrationsLinks& links) {
  // Lines are appended and published under this same lock, so a line is either in this full post
  // or published after it. The publish link must not call back into the log, since the mutex is
  // not recursive.
  links.state->with_log([&](const std::deque<std::string>& lines) {
    publish(links, "c::integration::log::all::post", json(lines));
  });
}

void integration_log_line(const IntegrationsLinks& links, const json& first) {
  // The argument is itself an array: ["ready"] logs ready, while a bare "ready", ["a", "b"] or [1]
  // is dropped.
  if (!first.is_array() || first.size() != 1 || !first[0].is_string()) return;
  links.state->append_log(first[0].get<std::string>(), [&](const std::string& stored) {
    publish(links, "c::integration::log::line::post", stored);
  });
}

void integration_quit(const IntegrationsLinks& links, const std::string& nsp) {
  const auto integrations = links.state->integrations();
  if (!integrations) return;
  // The lookup and the emit share the table's lock, so a new process of the same namespace cannot
  // replace the entry between them.
  links.state->with_namespace_socket(nsp, [&](const std::optional<socketio::SocketId>& id) {
    if (!id) return;
    if (auto socket = integrations->socket(*id); socket && socket->connected()) (void)socket->emit("quit");
  });
}

void integration_action_execute(const IntegrationsLinks& links, const json& first) {
  if (!first.is_array() || first.size() != 2 || !first[0].is_string()) return;
  const json& payload = first[1];
  // Null is let through here and becomes an empty object below, so a run's first context value is
  // an object in either case.
  if (!payload.is_object() && !payload.is_null()) return;
  if (!links.current_actions || !links.start_execution) return;
  const auto store = links.current_actions();
  if (!store) return;
  const auto& key = first[0].get_ref<const std::string&>();
  std::optional<records::action::Action> action;
  if (auto id = vortiq::json::Uuid::parse(key)) {
    action = records::action::actions_get_action(*store, *id);  // a UUID is never taken as a name
  } else {
    // Names may repeat; the first match in list order wins.
    for (auto& candidate : records::action::actions_list_ordered(*store)) {
      if (candidate.name == key) {
        action = std::move(candidate);
        break;
      }
    }
  }
  if (!action) return;
  steps::RunContext run{std::make_shared<const json>(payload.is_null() ? json::object() : payload),
                        std::make_shared<const json>(json::object())};
  links.start_execution(std::move(action->instruction), std::move(run), 1);
}

rt::Task<expected<void, std::string>> integration_process_track(Links links, std::string nsp,
                                                                rt::WatchReceiver<std::uint64_t> stop) {
  if (!links->registry) co_return expected<void, std::string>();
  auto found = links->registry->track(nsp);
  if (!found) {
    co_return unexpected(
        std::string(found.error() == IntegrationRegistry::LookupError::NoNode ? kNoNode : kNoIntegration));
  }
  // The reference points into found, which lives in the coroutine frame and so outlasts the waits
  // below.
  TrackedIntegration& integration = **found;
  while (!std::holds_alternative<records::integration::Standby>(integration.read_busy_state())) {
    auto busy_changed = integration.busy_state_changed();
    auto stopped = stop.changed();
    // Index 0 is a change of the busy state, which may lead to another busy state, so the loop
    // reads it again. Index 1 is the stop.
    const auto first = co_await rt::select(std::move(busy_changed), std::move(stopped));
    if (first.index() == 1) co_return expected<void, std::string>();  // left before it was ever marked
  }
  // A refusal ends the task with the registry's message; it does not return to waiting for
  // Standby.
  VQ_CO_TRY(hold, integration.mark_busy());
  (void)co_await stop.changed();  // a send or the close: the process has gone
  // Dropping the hold may block, so reset() destroys it on the blocking thread instead of leaving
  // that to the end of this coroutine.
  auto release = [held = std::move(*hold)]() mutable { held.reset(); };
  co_await rt::blocking(release);
  co_return expected<void, std::string>();
}

void register_commands_listeners(platform::framework::App& app, Links links) {
  namespace listeners = hub::listeners;
  namespace payload = records::payload;
  listeners::listen_blocking(app, "s::command-executor::socket-status::get",
                             [links](const platform::framework::Event& event) {
                               // This listener gets the raw event and checks the payload itself;
                               // one that is not a JSON unit is ignored.
                               if (payload::parse_json_unit(event.payload))
                                 emit_command_socket_status(*links);
                             });
  listeners::listen_task_unit(app, "s::integration::log::all::get", payload::parse_json_unit,
                              [links]() -> rt::Task<void> {
                                integration_log_all(*links);
                                co_return;
                              });
  listeners::listen_task(app, "integration::quit::post", payload::parse_json_string,
                         [links](std::string nsp) -> rt::Task<void> {
                           integration_quit(*links, nsp);
                           co_return;
                         });
}

// Links given by the caller are kept. The registry has no default: without one, processes still
// connect but no integration is marked busy.
void commands_init(IntegrationsLinks links) {
  auto& app = hub::handles::app_handle();
  if (!links.state) links.state = commands_state();
  if (!links.publish) {
    links.publish = [](std::string_view event, const json& payload) {
      hub::handles::publish(event, payload);
    };
  }
  if (links.version.empty()) links.version = app.context().version;
  if (!links.current_actions)
    links.current_actions = [] { return vortiq::actions::actions::actions_current(); };
  if (!links.start_execution) {
    links.start_execution = [](records::action::Instruction instruction, steps::RunContext run,
                               std::uint64_t count) {
      executor_shared()->start(std::move(instruction), std::move(run), count);
    };
  }
  auto shared = std::make_shared<const IntegrationsLinks>(std::move(links));
  register_integrations_namespace(servers::start::socketio_server(), shared);
  // The listeners' captures now own the links. The namespace holds them only weakly and would
  // refuse connections with "gone" if nothing else kept them.
  register_commands_listeners(app, std::move(shared));
}

}  // namespace vortiq::actions::executor::command
