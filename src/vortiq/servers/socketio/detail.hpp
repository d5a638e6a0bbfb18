// Internals shared by the server's translation units; not part of the public interface.
#pragma once

#include "vortiq/servers/common/ws_frame.hpp"
#include "vortiq/servers/socketio/protocol.hpp"
#include "vortiq/servers/socketio/server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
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

// One outcome per slot, filled from several sessions' strands; whoever fills the last open slot takes them
// all. A slot is filled once (a second outcome, such as an answer after its timeout, changes nothing), and
// the countdown orders every slot's write before the last filler's take, so no lock is needed.
template <class T>
class Gather {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> packs slots that different threads write");

 public:
  explicit Gather(std::vector<T> slots)
      : slots_(std::move(slots)), filled_(slots_.size()), open_(slots_.size()) {}

  // Writes slot `index` with write(T&) unless it was filled before; true when this closed the last slot.
  template <class F>
  bool fill(std::size_t index, F&& write) {
    if (filled_[index].exchange(true, std::memory_order_relaxed)) return false;
    write(slots_[index]);
    return open_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  std::vector<T> take() { return std::move(slots_); }  // by the one whose fill returned true

 private:
  std::vector<T> slots_;
  std::vector<std::atomic<bool>> filled_;
  std::atomic<std::size_t> open_;
};

// Work handed to a session's strand from other threads without a lock: a send's packet, or a call. Any
// thread pushes; the push that finds nothing pushed before it schedules the strand's take, so one turn of
// the strand takes what every sender pushed meanwhile (a burst goes out in one write). The strand moves it,
// oldest first, into a line of its own and runs it from there. Only the strand removes, and it removes
// everything pushed at once, so a node freed and allocated again while a push retries does no harm.
class Handoff {
 public:
  // A packet (alone, or one of a broadcast's) or a call; its kind says which, so that a packet, which a
  // burst hands over by the thousand, costs no virtual call.
  struct Item {
    enum class Kind : std::uint8_t { Frame, Shared, Call };
    explicit Item(Kind kind) : kind(kind) {}
    Item* next = nullptr;
    const Kind kind;
  };
  struct Dispose {
    void operator()(Item* item) const noexcept;  // frees it by its kind
  };
  using Owned = std::unique_ptr<Item, Dispose>;

  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  ~Handoff();

  bool push(
      Item* item) noexcept;  // any thread, taking it over; true: nothing was pushed before, schedule a take
  void collect();            // strand: what was pushed joins the line
  // Strand: the line's oldest item; none when the line is empty or (calls false) its oldest is a call.
  Owned next(bool calls);

 private:
  std::atomic<Item*> pushed_{nullptr};  // newest first
  Item* first_ = nullptr;               // the strand's line, oldest first
  Item* last_ = nullptr;
};

struct HandedFrame final : Handoff::Item {
  explicit HandedFrame(Frame frame) : Item(Kind::Frame), frame(std::move(frame)) {}
  Frame frame;
};

struct HandedCallBase : Handoff::Item {
  HandedCallBase() : Item(Kind::Call) {}
  virtual ~HandedCallBase() = default;
  virtual void run(Session& s) = 0;
};

// One emit's packet for every session it reaches: the sessions' items share one allocation and the frame's
// one count, where an item each would cost an allocation and a count of the frame per session.
class SharedSend {
 public:
  struct Item final : Handoff::Item {
    explicit Item(SharedSend& owner) : Handoff::Item(Kind::Shared), owner(owner) {}
    SharedSend& owner;
  };

  SharedSend(Frame frame, std::size_t most);  // most: how many sessions it may reach
  SharedSend(const SharedSend&) = delete;
  SharedSend& operator=(const SharedSend&) = delete;

  const Frame& frame() const { return frame_; }
  // One more session's item, or null past `most`.
  Item* item() { return items_.size() == items_.capacity() ? nullptr : &items_.emplace_back(*this); }
  void done();  // the emitter's own hold: the last of all frees it
  void unref(std::size_t n) noexcept;

 private:
  ~SharedSend() = default;

  const Frame frame_;
  std::vector<Item> items_;        // reserved at `most`: an item never moves
  std::atomic<std::size_t> refs_;  // the emitter's and one per item that may be handed out
};

// A client's acknowledgement request, answered at most once (copies of the Ack may answer from any thread).
struct AckState {
  std::weak_ptr<SocketCore> socket;
  std::uint64_t id = 0;
  std::atomic<bool> answered{false};
};

// Gathers the replies of one emit with acknowledgement over its target sockets.
struct AckCollector {
  AckCollector(asio::io_context& io, std::vector<AckReply> replies,
               std::function<void(std::vector<AckReply>)> done)
      : io(io), replies(std::move(replies)), done(std::move(done)) {}
  // here: the last reply runs the callback on this thread (on a session's strand, for an answer read there)
  // instead of after the work at hand.
  void resolve(std::size_t index, AckStatus status, Args args, bool here = false);

  asio::io_context& io;
  Gather<AckReply> replies;
  std::function<void(std::vector<AckReply>)> done;  // taken by the last reply
};

// The deadlines of the acknowledgements a session's sockets wait for, on one timer of its strand. Most are
// answered long before their deadline and a new one's deadline mostly comes after those already waiting, so
// the timer is set again when it fires, not per emit, and an answer cancels nothing (each cancel wakes a
// worker). Strand only.
struct AckDeadlines : std::enable_shared_from_this<AckDeadlines> {
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::weak_ptr<SocketCore> socket;
    std::uint64_t id = 0;
  };
  using Entries = std::multimap<Clock::time_point, Entry>;
  explicit AckDeadlines(const Strand& strand) : timer(strand) {}

  Entries::iterator add(Clock::time_point deadline, Entry entry);
  void remove(Entries::iterator entry) { entries.erase(entry); }
  void wait_until(Clock::time_point deadline);
  void fire(boost::system::error_code ec);  // times out what is due

  Entries entries;
  asio::steady_timer timer;
  std::optional<Clock::time_point> armed;  // expiry of the timer's pending wait
};

struct PendingAck {
  std::shared_ptr<AckCollector> collector;
  std::size_t index = 0;
  std::optional<AckDeadlines::Entries::iterator> deadline;
};

// A socket of one namespace in one session. Its state is the session's: it lives on the session's strand,
// and calls from other threads queue their work there. `connected` is written there too and read anywhere.
struct SocketCore : std::enable_shared_from_this<SocketCore> {
  using Clock = std::chrono::steady_clock;
  SocketCore(SocketId id, std::shared_ptr<NamespaceCore> nsp, std::weak_ptr<Session> session,
             std::shared_ptr<const Handshake> handshake);

  // Any thread: fn(session, here) on the session's strand: here and now when already on it (its result is
  // returned), else queued behind the work at hand (true). False, and fn dropped, when the session is gone.
  template <class F>
  bool on_strand(F&& fn);

  // Any thread. Queued at once on the strand, else counted against the session's bound and handed to it:
  // false when the socket or its session is closed, or the packet went past the bound (a packet handed over
  // when the session closes is dropped with it). Sends before admission wait until the CONNECT answer has
  // gone out.
  bool send(const Frame& frame);
  bool send(SharedSend& shared);  // the same, for one of a broadcast's targets
  // Any thread. Like send, but a full buffer is waited on until `deadline`; done(queued) runs once the
  // outcome is known, on the strand (or here, when the socket is gone), and must only hand it on.
  void send_when_room(const Frame& frame, Clock::time_point deadline, std::function<void(bool)> done);
  // Any thread. Sends an event asking for acknowledgement `id`, whose reply fills the collector's slot:
  // the answer, a timeout at `answer_by`, no room by `room_by`, or the socket leaving.
  void ask(const Frame& frame, std::uint64_t id, std::shared_ptr<AckCollector> collector, std::size_t index,
           Clock::time_point room_by, std::optional<Clock::time_point> answer_by);

  // Strand.
  void admit(Session& s);                // queues the CONNECT answer, then what the connect handler sent
  void closed(DisconnectReason reason);  // resolves pending acknowledgements, runs the disconnect handlers
  void dispatch_event(std::string event, Args args, std::optional<std::uint64_t> ack_id);
  void on_ack(std::uint64_t id, Args args);
  void ack_timed_out(std::uint64_t id);  // its deadline entry is gone already

  Socket handle() { return Socket(shared_from_this()); }

  const SocketId id;
  const std::shared_ptr<NamespaceCore> nsp;
  const std::weak_ptr<Session> session;
  const std::shared_ptr<const Handshake> handshake;
  Strand events;  // the socket's handlers start here, one after another, in arrival order
  std::atomic<bool> connected{true};

  // Strand.
  // Written on the strand; from then a sender elsewhere hands its packets over whole.
  std::atomic<bool> admitted{false};
  std::vector<Frame> early;
  std::unordered_map<std::string, EventHandler> handlers;
  std::vector<DisconnectHandler> disconnect_handlers;
  std::unordered_map<std::uint64_t, PendingAck> pending;

 private:
  bool queue(Session& s, Frame frame);
  template <class Send>
  bool send_by(const Frame& frame, Send&& hand_over);
  void queue_early(Session& s, Frame frame);
  void offer(Session& s, const Frame& frame, Clock::time_point deadline, std::function<void(bool)> done);
  std::optional<PendingAck> take_pending(std::uint64_t id);
};

// The sockets of one namespace across sessions. Every emit reads them and sessions change them on their
// strands; one lock, `mu`, shared by readers, guards them. It is held only to read or change the list,
// never while a socket's work runs: a send queues on the session's strand (or, already on it, only queues
// and writes), so no lock of ours is taken under it and nothing under it closes a session.
struct NamespaceCore {
  NamespaceCore(asio::io_context& io, std::chrono::milliseconds ack_timeout, std::string path,
                ConnectHandler on_connect)
      : io(io), ack_timeout(ack_timeout), path(std::move(path)), on_connect(std::move(on_connect)) {}

  std::vector<std::shared_ptr<SocketCore>> select(const Targets& targets) const;
  template <class F>
  void for_each(const Targets& targets, F&& fn) const;
  void add(const std::shared_ptr<SocketCore>& socket);
  void remove(const SocketId& id);

  asio::io_context& io;
  const std::chrono::milliseconds ack_timeout;
  const std::string path;
  const ConnectHandler on_connect;
  std::atomic<std::uint64_t> next_ack{0};
  mutable std::shared_mutex mu;
  using Members = std::list<std::shared_ptr<SocketCore>>;
  Members ordered;                                        // connection order
  std::unordered_map<SocketId, Members::iterator> index;  // removal in constant time
};

// The listener and the two tables every connection looks up: namespaces by path and sessions by id. One
// lock, `mu`, guards both; it is held only to look up, add or remove an entry.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
  ServerCore(asio::io_context& io, Config config);

  std::shared_ptr<NamespaceCore> add_namespace(const std::string& path, ConnectHandler on_connect);
  std::shared_ptr<NamespaceCore> find_namespace(const std::string& path) const;
  std::shared_ptr<Session> find_session(const std::string& sid) const;
  std::shared_ptr<Session> create_session(std::shared_ptr<const Handshake> handshake);
  void remove_session(const std::string& sid);
  bool origin_allowed(std::string_view origin) const;
  void accept_loop();
  void close_all();

  asio::io_context& io;
  const Config config;
  tcp::acceptor acceptor;
  std::atomic<std::uint16_t> bound_port{0};  // what the Host header must name
  std::atomic<bool> gate_open{false};
  std::atomic<bool> stopped{false};

 private:
  mutable std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<NamespaceCore>> namespaces;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
};

enum class TransportKind { Polling, WebSocket };

// One Engine.IO session and its Socket.IO sockets, as one connection of the Beast examples: everything it
// holds lives on its strand; other threads reach it by queueing work there (SocketCore::on_strand).
// Two things are shared with senders on other threads, so that a send knows at once whether it was queued:
// `out_closed`, and the count of what the session holds against its bound, which a sender takes before it
// hands its packet over (`hand_over`).
struct Session : std::enable_shared_from_this<Session> {
  Session(std::shared_ptr<ServerCore> server, std::string sid, std::shared_ptr<const Handshake> handshake);

  void start(TransportKind transport);  // strand: heartbeat and connect timeout

  // Strand. Control packets (ping, pong, noop, ...) go ahead of senders waiting for room; all count
  // towards the session's bound. False when the session is closed or just went past its bound.
  bool enqueue(Frame frame, bool control = false);
  // Strand: frames a socket was sent before its admission, in order and ahead of anything handed over later.
  void enqueue_in_order(std::vector<Frame> frames);
  // Any thread but the strand: like enqueue for an admitted socket's packet, queued on the strand's next
  // turn behind what was handed over before (one turn takes a whole burst).
  bool hand_over(Frame frame);
  bool hand_over(SharedSend& shared);
  void queue_handed(Frame frame);  // strand: what a handed packet does
  // Any thread but the strand: fn(*this, false) on the strand, behind what was handed over before.
  template <class F>
  void hand_over_call(F&& fn);
  // Strand. Queues at once when there is room, else waits (in order) until the transport takes packets or
  // `deadline` passes; done(queued) runs when the outcome is known, here or later on the strand.
  void enqueue_when_room(Frame frame, std::chrono::steady_clock::time_point deadline,
                         std::function<void(bool)> done);
  void take_all(std::vector<Frame>& into);  // strand: appends; into keeps its capacity for the next round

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
  std::atomic<bool> out_closed{false};  // nothing more is queued
  // What the peer has yet to be sent: handed over, out, waiting and unfinished writes.
  std::atomic<std::size_t> held_packets{0};
  std::atomic<std::size_t> held_bytes{0};
  // When the transport last took packets (or the backlog began): the age of what the peer leaves unread.
  std::atomic<std::chrono::steady_clock::rep> last_taken{0};

  // Everything below: strand.
  struct Waiting {
    Frame frame;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool)> done;
  };
  std::vector<Frame> out;
  std::size_t queued_user = 0;
  std::deque<Waiting> waiting;  // senders waiting for room, in order; while any waits, the buffer is full
  bool room_timer_armed = false;
  std::size_t dropped = 0;  // packets refused since the buffer last drained (one line per burst)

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
  const std::shared_ptr<AckDeadlines> ack_deadlines;                     // of its sockets' acknowledgements
  std::shared_ptr<WsLink> ws;                                            // the active WebSocket transport
  std::shared_ptr<WsLink> probe_ws;                                      // a WebSocket being upgraded to
  std::unordered_map<std::string, std::shared_ptr<SocketCore>> sockets;  // by namespace

 private:
  template <class F>
  struct HandedCall;
  Handoff handed;       // any thread pushes; the strand takes
  bool taking = false;  // strand: take_handed is running its items
  void schedule_take();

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
  // Runs what was handed over, in order: with calls (a turn of its own), or only the packets up to the first
  // call (inside other work, where no code of a caller may run). False: there was nothing.
  bool take_handed(bool calls = false);
  void push_handed(Handoff::Item* item);
  void place(Frame frame, bool control);  // into the queue, behind waiting senders unless control
  void refused();                         // counts a packet the full buffer refused
  bool hold(const Frame& frame);          // any thread: counts it against the bound; false: past it
  void unhold(std::size_t packets, std::size_t bytes);   // any thread: no longer counted
  void release(const std::vector<Frame>& sent);          // these frames no longer count
  void took_some();                                      // the peer took packets, or part of a write
  void write_rest(const std::shared_ptr<WsLink>& link);  // what did not fit at once, as the peer reads
  void push_control(const std::shared_ptr<WsLink>& link, Frame frame);  // a WebSocket pong
  void arm_room_timer();
  void expire_waiting();
  void send_direct(const sio::Packet& packet);
};

template <class F>
struct Session::HandedCall final : HandedCallBase {
  explicit HandedCall(F fn) : fn(std::move(fn)) {}
  void run(Session& s) override { fn(s, false); }
  F fn;
};

template <class F>
void Session::hand_over_call(F&& fn) {
  push_handed(new HandedCall<std::decay_t<F>>(std::forward<F>(fn)));
}

template <class F>
bool SocketCore::on_strand(F&& fn) {
  auto s = session.lock();
  if (!s) return false;
  if (s->strand.running_in_this_thread()) return fn(*s, true);
  s->hand_over_call(std::forward<F>(fn));
  return true;
}

// Serves one accepted TCP connection (HTTP requests, then perhaps a WebSocket).
rt::Task<void> serve_connection(std::shared_ptr<ServerCore> server, tcp::socket socket);

}  // namespace vortiq::servers::socketio::detail
