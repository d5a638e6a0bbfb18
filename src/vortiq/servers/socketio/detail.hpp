// Internals shared by the server's translation units; not part of the public interface.
#pragma once

#include "vortiq/servers/common/ws_frame.hpp"
#include "vortiq/servers/socketio/protocol.hpp"
#include "vortiq/servers/socketio/server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace vortiq::servers::socketio::detail {

namespace ws = common::ws;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Request = beast::http::request<beast::http::string_body>;

// One encoded Engine.IO packet, shared by every session a broadcast reaches. It carries its
// WebSocket frame header too: server frames are unmasked, so the same bytes suit every peer.
class WireFrame {
 public:
  explicit WireFrame(std::string_view text, ws::Opcode op = ws::Opcode::Text)
      : bytes_(ws::encode(op, text)), header_(bytes_.size() - text.size()) {}
  std::string_view text() const { return std::string_view(bytes_).substr(header_); }  // a polling record
  asio::const_buffer wire() const { return asio::buffer(bytes_); }                    // a WebSocket frame

 private:
  std::string bytes_;
  std::size_t header_;
};
using Frame = std::shared_ptr<const WireFrame>;

inline Frame make_frame(std::string_view text, ws::Opcode op = ws::Opcode::Text) {
  return std::make_shared<const WireFrame>(text, op);
}

// A WebSocket connection after its handshake. Strand only; the session is its one writer.
struct WsLink {
  WsLink(tcp::socket socket, std::size_t max_message) : socket(std::move(socket)), reader(max_message) {}
  void shutdown();  // drops the TCP connection

  tcp::socket socket;
  ws::Reader reader;
  std::vector<Frame> control;   // our pong and close frames, sent ahead of the queued packets
  std::vector<Frame> inflight;  // frames of the write in progress
  std::vector<asio::const_buffer> buffers;
  std::uint16_t close_code = ws::kCloseNormal;
  bool writing = false;
  bool close_sent = false;
  bool peer_done = false;  // the peer's close frame came, or we stopped reading
  bool dead = false;       // failed or shut down: nothing more is written
  bool probed = false;     // an upgrade's "2probe" came on it: polls carry no data until "5"
};

// Runs a user handler; an exception it throws is reported on standard error and goes no further.
void guarded(const char* what, const std::function<void()>& fn) noexcept;

// Starts fn() on the strand; a failure is reported on standard error.
void spawn_on(const Strand& strand, std::function<rt::Task<void>()> fn);

std::string random_id();  // 20 characters of base64url from the OS random source

struct Session;
struct NamespaceCore;
struct AckCollector;

// What became of a packet offered to a send buffer that may be full.
enum class Room { Queued, Refused, Waiting };

// A client's acknowledgement request, answered at most once.
struct AckState {
  std::weak_ptr<SocketCore> socket;
  std::uint64_t id = 0;
  std::atomic<bool> answered{false};
};

struct PendingAck {
  std::shared_ptr<AckCollector> collector;
  std::size_t index = 0;
};

// The deadlines of a namespace's acknowledgements the server waits for, on one timer. Most are answered
// long before their deadline and a new one's deadline mostly comes after those already waiting, so the timer
// is set again when it fires, not per emit, and an answer cancels nothing (each cancel wakes a worker).
struct AckDeadlines : std::enable_shared_from_this<AckDeadlines> {
  using Clock = std::chrono::steady_clock;
  using Entries = std::multimap<Clock::time_point, std::weak_ptr<AckCollector>>;
  explicit AckDeadlines(asio::io_context& io) : timer(io) {}

  void add(const std::shared_ptr<AckCollector>& collector, Clock::time_point deadline);  // any thread
  void remove(AckCollector& collector);                                                  // any thread
  void fire(boost::system::error_code ec);

  std::mutex mu;  // guards the entries, the timer and each collector's entry
  Entries entries;
  asio::steady_timer timer;
  std::optional<Clock::time_point> armed;  // expiry of the timer's pending wait
};

// Gathers the replies of one emit with acknowledgement over its target sockets.
struct AckCollector : std::enable_shared_from_this<AckCollector> {
  AckCollector(asio::io_context& io, std::shared_ptr<AckDeadlines> deadlines, std::uint64_t id, std::size_t n,
               std::function<void(std::vector<AckReply>)> done);
  // here: the last reply runs the callback on this thread (on a session's strand, for an answer read there)
  // instead of after the work at hand.
  void resolve(std::size_t index, AckStatus status, Args args, bool here = false);
  void arm(std::chrono::milliseconds timeout);
  void on_timeout();

  asio::io_context& io;
  const std::shared_ptr<AckDeadlines> deadlines;
  std::optional<AckDeadlines::Entries::iterator> deadline;  // under deadlines->mu
  const std::uint64_t id;
  std::mutex mu;
  std::vector<AckReply> replies;
  std::vector<bool> resolved;
  std::vector<std::weak_ptr<SocketCore>> sockets;
  std::size_t remaining;
  std::function<void(std::vector<AckReply>)> done;
};

struct SocketCore : std::enable_shared_from_this<SocketCore> {
  SocketCore(SocketId id, std::shared_ptr<NamespaceCore> nsp, std::weak_ptr<Session> session,
             std::shared_ptr<const Handshake> handshake);

  // Any thread. Sends before admission wait until the CONNECT answer has gone out.
  bool send(const Frame& frame);
  // Any thread. Like send, but a full buffer is waited on until `deadline`: then (Room::Waiting) `done`
  // learns the outcome later on the runtime (true: queued). Never blocks.
  Room send_when_room(const Frame& frame, std::chrono::steady_clock::time_point deadline,
                      std::function<void(bool)> done);
  void admit();  // strand: queues the CONNECT answer, then what the connect handler sent
  // Strand. Resolves pending acknowledgements and runs the disconnect handlers.
  void closed(DisconnectReason reason);

  Socket handle() { return Socket(shared_from_this()); }
  void dispatch_event(std::string event, Args args, std::optional<std::uint64_t> ack_id);  // strand
  void on_ack(std::uint64_t id, Args args);                                                // strand
  bool add_pending(std::uint64_t id, PendingAck pending);
  void drop_pending(std::uint64_t id);

  const SocketId id;
  const std::shared_ptr<NamespaceCore> nsp;
  const std::weak_ptr<Session> session;
  const std::shared_ptr<const Handshake> handshake;
  Strand events;  // the socket's handlers start here, one after another, in arrival order
  std::atomic<bool> admitted{false};
  std::atomic<bool> connected{true};

  std::mutex mu;
  std::vector<Frame> early;
  std::unordered_map<std::string, EventHandler> handlers;
  std::vector<DisconnectHandler> disconnect_handlers;
  std::unordered_map<std::uint64_t, PendingAck> pending;
};

struct NamespaceCore {
  NamespaceCore(asio::io_context& io, std::chrono::milliseconds ack_timeout, std::string path,
                ConnectHandler on_connect)
      : io(io),
        ack_timeout(ack_timeout),
        path(std::move(path)),
        on_connect(std::move(on_connect)),
        ack_deadlines(std::make_shared<AckDeadlines>(io)) {}

  std::vector<std::shared_ptr<SocketCore>> select(const Targets& targets) const;
  template <class F>
  void for_each(const Targets& targets, F&& fn) const;
  void add(const std::shared_ptr<SocketCore>& socket);
  void remove(const SocketId& id);

  asio::io_context& io;
  const std::chrono::milliseconds ack_timeout;
  const std::string path;
  const ConnectHandler on_connect;
  const std::shared_ptr<AckDeadlines> ack_deadlines;
  std::atomic<std::uint64_t> next_ack{0};
  mutable std::shared_mutex mu;
  using Members = std::list<std::shared_ptr<SocketCore>>;
  Members ordered;                                        // connection order
  std::unordered_map<SocketId, Members::iterator> index;  // removal in constant time
};

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  ServerCore(asio::io_context& io, Config config);

  std::shared_ptr<NamespaceCore> find_namespace(const std::string& path) const;
  std::shared_ptr<Session> find_session(const std::string& sid) const;
  std::shared_ptr<Session> create_session(std::shared_ptr<const Handshake> handshake);
  void remove_session(const std::string& sid);
  bool origin_allowed(std::string_view origin) const;
  void accept_loop();
  void close_all();

  asio::io_context& io;
  const Config config;
  mutable std::shared_mutex ns_mu;
  std::unordered_map<std::string, std::shared_ptr<NamespaceCore>> namespaces;
  mutable std::mutex sessions_mu;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
  tcp::acceptor acceptor;
  std::atomic<std::uint16_t> bound_port{0};  // what the Host header must name
  std::atomic<bool> gate_open{false};
  std::atomic<bool> stopped{false};
};

enum class TransportKind { Polling, WebSocket };

// One Engine.IO session and its Socket.IO sockets. Everything but the outbound queue lives on
// the strand.
struct Session : std::enable_shared_from_this<Session> {
  Session(std::shared_ptr<ServerCore> server, std::string sid, std::shared_ptr<const Handshake> handshake);

  void start(TransportKind transport);  // strand: heartbeat and connect timeout

  // Any thread. Control packets (ping, pong, noop, ...) go ahead of senders waiting for room; all count
  // towards the session's bound. False when the session is closed or just went past its bound.
  bool enqueue(Frame frame, bool control = false);
  // Any thread. Queues at once when there is room, else waits (in order) until the transport takes
  // packets or `deadline` passes; only then (Room::Waiting) `done` runs later on the runtime with the
  // outcome.
  Room enqueue_when_room(Frame frame, std::chrono::steady_clock::time_point deadline,
                         std::function<void(bool)> done);
  void take_all(std::vector<Frame>& into);  // appends; into keeps its capacity for the next round

  // Strand.
  void close(DisconnectReason reason);
  void on_packet(engine::Packet packet);
  void on_message(std::string_view text);
  void wake();
  void disconnect_socket(const std::shared_ptr<SocketCore>& socket);

  // Transports, run on the strand (co_spawn from the HTTP side).
  rt::Task<std::optional<std::string>> poll();  // body of a polling GET answer; nullopt: bad request
  rt::Task<bool> post(std::string body);
  rt::Task<void> run_websocket(std::shared_ptr<WsLink> link, Request request, bool handshake);

  std::string open_packet(bool with_upgrades) const;

  const std::shared_ptr<ServerCore> server;
  const std::string sid;
  Strand strand;
  const std::shared_ptr<const Handshake> handshake;

  struct Waiting {
    Frame frame;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool)> done;
  };
  std::mutex out_mu;
  std::vector<Frame> out;
  std::size_t queued_user = 0;
  std::deque<Waiting> waiting;   // senders waiting for room, in order; while any waits, the buffer is full
  std::size_t held_packets = 0;  // what the peer has yet to be sent: out, waiting and unfinished writes
  std::size_t held_bytes = 0;
  // When the transport last took packets (or the backlog began): the age of what the peer leaves unread.
  std::chrono::steady_clock::time_point last_taken;
  bool room_timer_armed = false;
  std::size_t dropped = 0;  // packets refused since the buffer last drained (one line per burst)
  bool wake_posted = false;
  bool out_closed = false;

  TransportKind transport = TransportKind::Polling;
  bool closed = false;
  bool poll_active = false;
  bool noop_pending = false;
  bool awaiting_pong = false;
  bool pong_seen = false;
  bool joined = false;         // a namespace was joined: the connect timeout no longer applies
  bool client_closed = false;  // the client sent the close packet: a waiting poll ends with a noop
  asio::steady_timer poll_timer;
  asio::steady_timer ping_timer;
  asio::steady_timer connect_timer;
  asio::steady_timer room_timer;
  std::shared_ptr<WsLink> ws;                                            // the active WebSocket transport
  std::shared_ptr<WsLink> probe_ws;                                      // a WebSocket being upgraded to
  std::unordered_map<std::string, std::shared_ptr<SocketCore>> sockets;  // by namespace

 private:
  rt::Task<void> heartbeat();
  // WebSocket transport (session_ws.cpp).
  rt::Task<void> read_websocket(std::shared_ptr<WsLink> link);
  rt::Task<bool> on_ws_message(const std::shared_ptr<WsLink>& link, ws::Message message);
  void fail_websocket(const std::shared_ptr<WsLink>& link, ws::Error error);
  void pump();                    // writes everything queued, unless a write is in progress
  bool take_batch(WsLink& link);  // false: nothing to send
  void written(const std::shared_ptr<WsLink>& link, boost::system::error_code ec);
  bool batch_done(const std::shared_ptr<WsLink>& link, boost::system::error_code ec);  // true: pump on
  void peer_finished(const std::shared_ptr<WsLink>& link);
  void on_connect_packet(sio::Packet& packet);
  void refused_locked();                         // out_mu held: counts a packet the full buffer refused
  bool hold_locked(const Frame& frame);          // out_mu held: counts it against the bound; false: past it
  void release(const std::vector<Frame>& sent);  // any thread: these frames no longer count
  void took_some();                              // any thread: the peer read part of a write
  void write_rest(
      const std::shared_ptr<WsLink>& link);  // strand: what did not fit at once, as the peer reads
  void push_control(const std::shared_ptr<WsLink>& link, Frame frame);  // strand: a WebSocket pong
  void arm_room_timer();                                                // strand
  void expire_waiting();                                                // strand
  void send_direct(const sio::Packet& packet);
};

// Serves one accepted TCP connection (HTTP requests, then perhaps a WebSocket).
rt::Task<void> serve_connection(std::shared_ptr<ServerCore> server, tcp::socket socket);

}  // namespace vortiq::servers::socketio::detail
