/*
 * Holds the process's one Socket.IO server and one web server in a single record, which the
 * functions here read and change only under its mutex. Each server is built and bound before the
 * lock is taken and then moved in. start_socketio_server() has to come first, because handing out
 * the server or adding a gate permit is fatal without it. drop_local_servers() empties the record.
 */
#include "vortiq/servers/start/local_servers.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/web/server.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vortiq::servers::start {

namespace {

struct State {
  std::mutex mutex;
  std::unique_ptr<socketio::Server> socketio;
  // nullopt means not started; 0 means started with the gate still shut.
  std::optional<std::size_t> gate_permits;
  std::unique_ptr<web::Server> web;
};

State& state() {
  static State* s = new State();  // outlives tasks that still run at exit
  return *s;
}

[[noreturn]] void fatal(const char* what) {
  diag::fatal(what);
}

}  // namespace

void start_socketio_server(SocketioOptions options) {
  socketio::Config config;
  config.port = options.port;
  for (auto& origin : options.extra_allowed_origins) config.allowed_origins.push_back(std::move(origin));
  auto server = std::make_unique<socketio::Server>(rt::io(), std::move(config));
  if (const auto error = server->listen()) {
    diag::errf("socket.io server: cannot listen on 127.0.0.1:%u: %s", unsigned(options.port),
               error.message().c_str());
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.socketio) fatal("the Socket.IO server is already started");
  s.socketio = std::move(server);
  s.gate_permits = 0;
}

socketio::Server& socketio_server() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.socketio) fatal("the Socket.IO server is used before it was started");
  // The reference is used after the lock is gone, so it is good only until drop_local_servers()
  // destroys the server.
  return *s.socketio;
}

void add_socketio_start_gate_permit() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.gate_permits) fatal("socketio_start_gate used before the Socket.IO server was started");
  // Only the step from 0 to 1 opens the gate; a second permit just raises the count to 2.
  if (++*s.gate_permits == 1) s.socketio->open_gate();
}

std::optional<std::size_t> socketio_start_gate_permits() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.gate_permits;
}

rt::Task<void> webserver_task(WebOptions options) {
  web::Config config;
  config.port = options.port;
  config.routes = {
      {"widgets", options.resource_dir / "resources" / "widgets"},
      {"assets", options.data_dir / "assets"},
      {"integrations", options.data_dir / "integrations" / "installed"},
  };
  auto server =
      std::make_unique<web::Server>(rt::io(), rt::Runtime::global().blocking_pool(), std::move(config));
  if (server->start()) co_return;  // the server has printed why; the program runs on without it
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The task ends here, while the accept loop that start() spawned goes on serving.
  s.web = std::move(server);
}

std::optional<std::uint16_t> web_server_port() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.web) return std::nullopt;
  return s.web->port();
}

void drop_local_servers() {
  std::unique_ptr<socketio::Server> socketio;
  std::unique_ptr<web::Server> web;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Moved out under the lock but stopped after it, so neither stop() nor the destructors run
    // with the mutex held.
    socketio = std::move(s.socketio);
    web = std::move(s.web);
    s.gate_permits.reset();
  }
  if (socketio) socketio->stop();
  if (web) web->stop();
}

}  // namespace vortiq::servers::start
