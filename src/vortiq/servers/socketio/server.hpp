// Our Engine.IO 4 / Socket.IO 5 server: HTTP long-polling, WebSocket and the upgrade between
// them, namespaces registered by their owners, events and acknowledgements both ways.
// Binary attachments are refused (a binary packet closes its session): every peer sends JSON.
#pragma once

#include "vortiq/rt/runtime.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vortiq::servers::socketio {

using Json = nlohmann::json;
using Args = std::vector<Json>;
using SocketId = std::string;

struct Config {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8101;  // 0: any free port (read it with Server::port())
  int backlog = 1024;
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds ping_timeout{20000};
  std::chrono::milliseconds connect_timeout{45000};
  std::chrono::milliseconds ack_timeout{5000};
  std::chrono::milliseconds upgrade_timeout{10000};
  std::size_t max_payload = 100000;  // bytes of one WebSocket message or one polling body
  std::size_t max_buffer = 128;      // packets queued for one session before waiting emits wait for room
  // What one session may hold for its peer: queued, waiting for room, or in a write that has not finished;
  // our pongs, answers and acknowledgements included. Past this bound a session whose transport has taken
  // nothing for `stall_timeout` is closed: its peer is not reading. A peer that reads gets every packet, also
  // of bursts beyond the bound, up to `max_session_bytes_reading`, past which nothing is held for any peer.
  std::size_t max_session_packets = 16384;
  std::size_t max_session_bytes = 8 * 1024 * 1024;
  std::chrono::milliseconds stall_timeout{5000};
  std::size_t max_session_bytes_reading = 32 * 1024 * 1024;
  // Browser origins allowed besides requests without an Origin header (Node clients).
  std::vector<std::string> allowed_origins = {"http://localhost:8102", "http://127.0.0.1:8102"};
  bool announce = true;  // print "server online" when the gate opens
};

struct Handshake {
  std::string query;  // query string of the session's first request, without '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  Json auth;  // payload of the CONNECT packet; {} when none was sent

  // First header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class DisconnectReason {
  TransportClose,             // the client closed the connection
  TransportError,             // the connection failed
  PingTimeout,                // no pong within the ping timeout
  ParseError,                 // the client sent something malformed or too large
  ClientNamespaceDisconnect,  // the client left the namespace
  ServerNamespaceDisconnect,  // Socket::disconnect()
  ServerShuttingDown,
};
std::string_view to_string(DisconnectReason reason);

enum class AckStatus { Answered, TimedOut, Disconnected, NotSent };
struct AckReply {
  SocketId socket;
  AckStatus status = AckStatus::NotSent;
  Args args;  // the client's answer when Answered
};

// No time limit for an acknowledgement.
inline constexpr std::chrono::milliseconds kNoTimeout = std::chrono::milliseconds::max();

struct EmitResult {
  std::size_t sent = 0;
  std::vector<SocketId> failed;  // disconnected meanwhile, or (waiting emits) no room in time
  bool ok() const { return failed.empty(); }
};

namespace detail {
struct SocketCore;
struct NamespaceCore;
struct ServerCore;
struct AckState;
}  // namespace detail

// The answer to an acknowledgement the client asked for. Copies share one answer: the first call sends.
class Ack {
 public:
  Ack() = default;
  bool requested() const { return state_ != nullptr; }
  void operator()(Args args = {}) const;

 private:
  friend struct detail::SocketCore;
  explicit Ack(std::shared_ptr<detail::AckState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::AckState> state_;
};

class Socket;
using EventHandler = std::function<void(Socket, Args, Ack)>;
using DisconnectHandler = std::function<void(Socket, DisconnectReason)>;

// A connected (or formerly connected) socket of one namespace; a cheap shared handle.
class Socket {
 public:
  const SocketId& id() const;
  const std::string& nsp() const;
  const Handshake& handshake() const;
  bool connected() const;

  // Handlers run on the runtime's threads and start one after another in the order the socket's events
  // arrived (work a handler hands on to a task may overlap the next one). Disconnect handlers run after them.
  void on(std::string event, EventHandler handler) const;
  void on_disconnect(DisconnectHandler handler) const;

  // Queues the event; false when the socket is gone (or its session held more than its bound and was
  // closed). Never blocks.
  bool emit(std::string_view event, const Args& args = {}) const;
  // For tasks: waits for room in a full send buffer, up to `limit` (default: the acknowledgement timeout);
  // false when the socket is gone or no room came in time.
  rt::Task<bool> emit_waiting(std::string event, Args args,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
  void emit_with_ack(std::string_view event, const Args& args, std::chrono::milliseconds timeout,
                     std::function<void(AckReply)> done) const;
  rt::Task<AckReply> emit_with_ack(std::string_view event, Args args,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  // Leaves the namespace (the client gets a DISCONNECT and does not reconnect it).
  void disconnect() const;

 private:
  friend struct detail::SocketCore;
  friend struct detail::NamespaceCore;
  friend class Namespace;
  explicit Socket(std::shared_ptr<detail::SocketCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::SocketCore> core_;
};

// Which sockets of a namespace an emit reaches.
struct Targets {
  enum class Kind { All, Only, Except };
  Kind kind = Kind::All;
  std::vector<SocketId> ids;

  static Targets all() { return {}; }
  static Targets only(std::vector<SocketId> ids) { return {Kind::Only, std::move(ids)}; }
  static Targets except(SocketId id) { return {Kind::Except, {std::move(id)}}; }
};

// Runs on the session's strand before the client is told it joined: return a message to refuse
// the socket (CONNECT_ERROR), nullopt to admit it. Register the socket's handlers here.
using ConnectHandler = std::function<std::optional<std::string>(Socket)>;

class Namespace {
 public:
  const std::string& path() const;
  std::vector<SocketId> sockets() const;
  std::size_t count() const;
  std::optional<Socket> socket(const SocketId& id) const;

  // Serialised once for every target. Never blocks.
  EmitResult emit(const Targets& targets, std::string_view event, const Args& args = {}) const;
  EmitResult emit(std::string_view event, const Args& args = {}) const {
    return emit(Targets::all(), event, args);
  }
  // For tasks: like emit, but a full send buffer is waited on up to `limit` (default: the acknowledgement
  // timeout); the result names the sockets that still had no room.
  rt::Task<EmitResult> emit_waiting(Targets targets, std::string event, Args args,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

  // One reply per target socket, in target order, once every socket answered, timed out or left. A full
  // send buffer is waited on within the timeout; a socket that still had no room is NotSent.
  void emit_with_ack(const Targets& targets, std::string_view event, const Args& args,
                     std::chrono::milliseconds timeout,
                     std::function<void(std::vector<AckReply>)> done) const;
  rt::Task<std::vector<AckReply>> emit_with_ack(
      Targets targets, std::string_view event, Args args,
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

 private:
  friend class Server;
  explicit Namespace(std::shared_ptr<detail::NamespaceCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::NamespaceCore> core_;
};

class Server {
 public:
  Server(boost::asio::io_context& io, Config config);
  ~Server();  // closes the listener and every session
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers (or returns the already registered) namespace; "/" is never served.
  Namespace add_namespace(std::string path, ConnectHandler on_connect);
  std::optional<Namespace> find_namespace(const std::string& path) const;

  // Binds and listens; connections wait in the backlog until open_gate().
  std::error_code listen();
  std::uint16_t port() const;

  // Starts serving. Idempotent.
  void open_gate();

  void stop();

 private:
  std::shared_ptr<detail::ServerCore> core_;
};

}  // namespace vortiq::servers::socketio
