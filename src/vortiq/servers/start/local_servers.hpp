// The program's two local servers as process-wide services: the Socket.IO server (overlay pages and
// integration processes) behind its start gate, and the static web server.
#pragma once

#include "vortiq/rt/task.hpp"
#include "vortiq/servers/socketio/server.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::servers::start {

struct SocketioOptions {
  std::uint16_t port = 8101;
  // Origins of the program's own pages, allowed besides the overlay pages of the web server.
  std::vector<std::string> extra_allowed_origins;
};

// Builds the server, binds it and creates the start gate with no permit; connections wait in the
// backlog until the gate opens. A port that cannot be bound prints a line and leaves the program
// running without the server (namespaces can still be registered; nobody reaches them).
void start_socketio_server(SocketioOptions options);

// SOCKET_IO: the handle every namespace owner registers through. Fatal before the start.
socketio::Server& socketio_server();

// The set-up's last step. The first permit makes the server serve.
void add_socketio_start_gate_permit();
// Permits added so far; nullopt before the start.
std::optional<std::size_t> socketio_start_gate_permits();

struct WebOptions {
  std::uint16_t port = 8102;
  std::filesystem::path resource_dir;  // "resources/widgets" below it
  std::filesystem::path data_dir;      // "assets" and "integrations/installed" below it
};

// Resolves the three folders, binds 127.0.0.1 and serves until the servers are dropped.
rt::Task<void> webserver_task(WebOptions options);

// The web server's bound port once it serves.
std::optional<std::uint16_t> web_server_port();

// Stops both servers and forgets them, so a later run in the same process starts afresh.
void drop_local_servers();

}  // namespace vortiq::servers::start
