/*
 * Carries one client session from its open packet to its close: outgoing frames are counted,
 * queued and taken by a long poll or the WebSocket, and incoming packets are routed to the sockets
 * of their namespaces. Queues, timers and the socket map belong to the session's strand. Senders
 * on other threads count a frame in atomics, push it on a lock-free line and leave the rest to a
 * take deferred to the strand. Frames beyond the send buffer's limit wait in a second queue, which
 * drains in order as the transport takes what is queued.
 */
#include "vortiq/servers/socketio/detail.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/random.h>

#include <cerrno>

namespace vortiq::servers::socketio::detail {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// 15 random bytes give 120 bits; each group of 3 bytes becomes 4 letters of 6 bits, so the id has
// 5 * 4 = 20 characters and needs no padding.
std::string random_id() {
  unsigned char bytes[15];
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from what
  // it already has.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "getrandom");
  }
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id;
  id.reserve(20);
  for (std::size_t i = 0; i < sizeof bytes; i += 3) {
    const unsigned n = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | unsigned(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) id.push_back(alphabet[(n >> shift) & 63]);
  }
  return id;
}

// Keeps an exception thrown by a handler from unwinding through the session's own steps. The
// caller carries on as if fn had returned, so whatever fn sets through its captures needs a usable
// value beforehand.
void guarded(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    diag::err_stream() << "socket.io: " << what << " failed: " << e.what() << '\n';
  } catch (...) {
    diag::err_stream() << "socket.io: " << what << " failed\n";
  }
}

void spawn_on(const Strand& strand, std::function<rt::Task<void>()> fn) {
  asio::co_spawn(strand, std::move(fn), [](std::exception_ptr e) {
    if (e) rt::report_task_failure(e);
  });
}

// The kind decides who owns the memory. Frame and Call items are separate allocations, while a
// Shared item lives inside its SharedSend and only gives back one reference; deleting it would
// free part of a vector.
void Handoff::Dispose::operator()(Item* item) const noexcept {
  switch (item->kind) {
    case Item::Kind::Frame:
      delete static_cast<HandedFrame*>(item);
      return;
    case Item::Kind::Shared:
      static_cast<SharedSend::Item*>(item)->owner.unref(1);
      return;
    case Item::Kind::Call:
      delete static_cast<HandedCallBase*>(item);
      return;
  }
}

// Items still in line are disposed of without being run or sent: next(true) also hands out calls,
// and dropping the returned owner destroys them.
Handoff::~Handoff() {
  collect();
  while (next(true)) {
  }
}

// May run on many threads at once. Returns true when the pushed stack was empty, which makes that
// one caller responsible for scheduling a take; later pushers rely on the same take. The release
// order publishes the item's contents to the acquire in collect().
bool Handoff::push(Item* item) noexcept {
  Item* newest = pushed_.load(std::memory_order_relaxed);
  // Once pushed the item is the taker's: what was newest is read from the exchange, never from the item.
  do item->next = newest;
  while (!pushed_.compare_exchange_weak(newest, item, std::memory_order_release, std::memory_order_relaxed));
  return newest == nullptr;
}

// Only one taker may run this at a time, as first_ and last_ are plain pointers. The stack is
// detached in one exchange, so the next push finds it empty and schedules again.
void Handoff::collect() {
  if (pushed_.load(std::memory_order_relaxed) == nullptr) return;
  Item* newest = pushed_.exchange(nullptr, std::memory_order_acquire);
  // The stack holds the newest item first, so it is reversed while being walked: pushes A, B, C
  // arrive as C, B, A, are relinked as A, B, C and appended behind what is still in line. C, the
  // newest, becomes the tail.
  Item* const last = newest;
  Item* oldest = nullptr;
  while (newest) oldest = std::exchange(newest, std::exchange(newest->next, oldest));
  (last_ ? last_->next : first_) = oldest;
  last_ = last;
}

// A call at the head stops a taker that may not run calls, and everything behind it stays too, so
// frames never overtake a call handed over before them.
Handoff::Owned Handoff::next(bool calls) {
  if (!first_ || (first_->kind == Item::Kind::Call && !calls)) return nullptr;
  Owned item(first_);
  first_ = item->next;
  // collect() picks the place to append by last_, so it must be null whenever the line is empty;
  // otherwise it would write into a disposed item.
  if (!first_) last_ = nullptr;
  return item;
}

// Starts with one reference per possible target plus one for the emitter. Reserving up front keeps
// the items from moving, since sessions hold raw pointers to them.
SharedSend::SharedSend(Frame frame, std::size_t most) : frame_(std::move(frame)), refs_(most + 1) {
  items_.reserve(most);
}

// Called once by the emitter after the last hand-over. With room for 10 targets and 7 items handed
// out, the count goes from 11 down by 1 + 3 to 7, one for each item still in a session's line.
void SharedSend::done() {
  unref(1 + items_.capacity() - items_.size());  // the emitter's and those never handed out
}

// Whoever drops the last references deletes the object, so a caller must not touch it afterwards.
// The acquire-release order makes all other holders' use of it happen before the delete.
void SharedSend::unref(std::size_t n) noexcept {
  if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
}

// The strand is made from this->server because the parameter of the same name has already been
// moved from. Every timer is bound to the strand, so their handlers never run beside other session
// code.
Session::Session(std::shared_ptr<ServerCore> server, std::string sid,
                 std::shared_ptr<const Handshake> handshake)
    : server(std::move(server)),
      sid(std::move(sid)),
      strand(asio::make_strand(this->server->io)),
      handshake(std::move(handshake)),
      poll_timer(strand),
      ping_timer(strand),
      connect_timer(strand),
      room_timer(strand),
      ack_deadlines(std::make_shared<AckDeadlines>(strand)) {}

std::string Session::open_packet(bool with_upgrades) const {
  const auto& c = server->config;
  Json open = {{"sid", sid},
               {"upgrades", with_upgrades ? Json::array({"websocket"}) : Json::array()},
               {"pingInterval", c.ping_interval.count()},
               {"pingTimeout", c.ping_timeout.count()},
               {"maxPayload", c.max_payload}};
  return "0" + open.dump();
}

void Session::start(TransportKind kind) {
  transport = kind;
  auto self = shared_from_this();
  // The lambda's self keeps the session alive for as long as the coroutine runs; heartbeat()
  // itself holds only this.
  spawn_on(strand, [self] { return self->heartbeat(); });
  connect_timer.expires_after(server->config.connect_timeout);
  connect_timer.async_wait([self](boost::system::error_code ec) {
    // A client that joins no namespace within the connect timeout is dropped. joined is checked as
    // well because the timer may already have fired, with its handler still queued, when the join
    // cancels it.
    if (!ec && !self->joined) self->close(DisconnectReason::TransportClose);
  });
}

// For code on the strand. False means the frame was dropped, because the session is closed or over
// its bound. A control frame still goes behind what is in out, but it passes the senders waiting
// for room and does not use up their room.
bool Session::enqueue(Frame frame, bool control) {
  if (out_closed.load(std::memory_order_relaxed) || !hold(frame)) return false;
  take_handed();  // what was handed over before goes out before it
  place(std::move(frame), control);
  wake();  // an answer to what the peer sent goes out without a trip through the scheduler
  return true;
}

// Queues a batch with a single wake at the end. Unlike enqueue(), it does not first take the
// handed-over line, and it stops at the first frame that is refused.
void Session::enqueue_in_order(std::vector<Frame> frames) {
  for (auto& frame : frames) {
    if (out_closed.load(std::memory_order_relaxed) || !hold(frame)) break;
    place(std::move(frame), false);
  }
  wake();
}

// For any thread. The frame is counted before it is pushed, so the bound also covers what the
// strand has not taken yet. True means accepted, not sent: if the session closes before the take,
// queue_handed() drops the frame.
bool Session::hand_over(Frame frame) {
  if (out_closed.load(std::memory_order_acquire) || !hold(frame)) return false;
  push_handed(new HandedFrame(std::move(frame)));
  return true;
}

bool Session::hand_over(SharedSend& shared) {
  if (out_closed.load(std::memory_order_acquire) || !hold(shared.frame())) return false;
  Handoff::Item* item = shared.item();
  // When the shared send has no item to give, the frame travels in an item of its own.
  push_handed(item ? item : new HandedFrame(shared.frame()));
  return true;
}

void Session::push_handed(Handoff::Item* item) {
  if (handed.push(item)) schedule_take();
}

void Session::schedule_take() {
  // Deferred: from a worker, the take runs once the handler at hand gives the worker back, so a task that
  // keeps its worker through a burst (the live events' task) has what it emitted written then, in one
  // write with the rest, not one write per emit. From any other thread it is posted.
  asio::defer(strand, [self = shared_from_this()] {
    if (self->take_handed(true)) self->wake();
  });
}

// Moves the handed-over line into the queues and tells whether it moved anything. Only the
// scheduled take passes true and runs calls; a take from inside enqueue() or take_all() stops at
// the first call and leaves it to the scheduled one.
bool Session::take_handed(bool calls) {
  // Within a take, what is in the line came after the item running: it waits for its turn.
  if (taking) return false;
  handed.collect();
  bool any = false;
  taking = true;
  // Used as a scope guard: a call's run() may throw, and a flag left set would block every later
  // take.
  const std::unique_ptr<bool, void (*)(bool*)> done_taking(&taking, [](bool* t) { *t = false; });
  while (auto item = handed.next(calls)) {
    switch (item->kind) {
      case Handoff::Item::Kind::Frame:
        queue_handed(std::move(static_cast<HandedFrame&>(*item).frame));
        break;
      case Handoff::Item::Kind::Shared:
        // The frame is copied, not moved, because other sessions' items refer to the same one.
        queue_handed(static_cast<SharedSend::Item&>(*item).owner.frame());
        break;
      case Handoff::Item::Kind::Call:
        static_cast<HandedCallBase&>(*item).run(*this);
        break;
    }
    any = true;
  }
  return any;
}

void Session::queue_handed(Frame frame) {
  if (!out_closed.load(std::memory_order_relaxed))
    place(std::move(frame), false);  // else dropped with the rest
}

void Session::place(Frame frame, bool control) {
  if (!control) {
    // Nothing overtakes a sender waiting for room: the packet queues behind it and goes out with it.
    if (!waiting.empty()) {
      // The caller was already told the frame is accepted, so it has no callback to run and a
      // deadline that expire_waiting() never reaches.
      waiting.push_back(Waiting{std::move(frame), std::chrono::steady_clock::time_point::max(), nullptr});
      return;
    }
    ++queued_user;
  }
  out.push_back(std::move(frame));
}

// Reserves space for one frame; each success must be matched by unhold() when the frame leaves.
// With the defaults, a session holding 8388000 bytes that gets 1000 more passes the 8388608 limit,
// and still accepts them if its transport took something within the last 5 seconds, up to 33554432
// bytes.
bool Session::hold(const Frame& frame) {
  using Clock = std::chrono::steady_clock;
  const auto& c = server->config;
  const std::size_t size = frame->wire().size();
  // Adding first and taking back on refusal means threads sending at the same moment see each
  // other's share. Both values are those from before this frame.
  const std::size_t packets = held_packets.fetch_add(1, std::memory_order_relaxed);
  const std::size_t bytes = held_bytes.fetch_add(size, std::memory_order_relaxed);
  if (packets == 0) took_some();  // a backlog is as old as its first packet
  const auto idle = [&] {
    return Clock::now() - Clock::time_point(Clock::duration(last_taken.load(std::memory_order_relaxed)));
  };
  const bool within = packets + 1 <= c.max_session_packets && bytes + size <= c.max_session_bytes;
  // Past the bound, a burst still goes to a peer that keeps taking what it is sent.
  if (within || (bytes + size <= c.max_session_bytes_reading && idle() < c.stall_timeout)) return true;
  unhold(1, size);
  // The peer does not read what it is sent (or asks for more answers than it reads): it gets nothing more.
  if (out_closed.exchange(true, std::memory_order_acq_rel)) return false;
  diag::err_stream() << "socket.io: session " << sid << " holds " << packets << " packets (" << bytes
                     << " bytes) its peer has not read, over the bound of " << c.max_session_packets
                     << " packets or " << c.max_session_bytes << " bytes, and its peer took nothing for "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(idle()).count()
                     << " ms (or it holds " << c.max_session_bytes_reading
                     << " bytes, the most any peer is held); closed\n";
  // Closed later, never from here: a send queues from under the namespace's lock, which close() takes.
  asio::post(strand, [self = shared_from_this()] {
    self->close(DisconnectReason::TransportError);
    if (self->ws) self->ws->shutdown();  // a close frame would wait behind what the peer does not read
  });
  return false;
}

void Session::unhold(std::size_t packets, std::size_t bytes) {
  // Never below zero: our own close frame goes out uncounted.
  const auto less = [](std::atomic<std::size_t>& held, std::size_t n) {
    auto now = held.load(std::memory_order_relaxed);
    // A failed exchange reloads now, so the clamp is worked out afresh. Without it the unsigned
    // counter would wrap to a huge value and hold() would take the session for overfull.
    while (!held.compare_exchange_weak(now, now - std::min(now, n), std::memory_order_relaxed)) {
    }
  };
  less(held_packets, packets);
  less(held_bytes, bytes);
}

void Session::release(const std::vector<Frame>& sent) {
  std::size_t bytes = 0;
  for (const auto& f : sent) bytes += f->wire().size();
  unhold(sent.size(), bytes);
}

// Restarts the stall clock. It is kept as a plain tick count in an atomic because hold() reads it
// from any sending thread.
void Session::took_some() {
  last_taken.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// Logs only the first refusal of a run; take_all() reports the total and resets the count once
// nobody waits.
void Session::refused() {
  if (dropped++ == 0)
    diag::err_stream() << "socket.io: packets waiting for room in the send buffer of session " << sid
                       << " found none in time; refused until it drains\n";
}

// Runs done exactly where the outcome is known: at once when there is room or the session is gone,
// otherwise when the frame is taken, expires or the session closes. With max_buffer at 128, a
// frame goes straight in while 127 are queued and waits when 128 are, or when anyone is already
// waiting.
void Session::enqueue_when_room(Frame frame, std::chrono::steady_clock::time_point deadline,
                                std::function<void(bool)> done) {
  if (out_closed.load(std::memory_order_relaxed)) return done(false);
  take_handed();  // what was handed over before counts towards the room
  if (waiting.empty() && queued_user < server->config.max_buffer) return done(enqueue(std::move(frame)));
  // A waiting frame counts towards the session's bound like a queued one.
  if (!hold(frame)) return done(false);
  waiting.push_back(Waiting{std::move(frame), deadline, std::move(done)});
  if (!room_timer_armed) {
    room_timer_armed = true;
    arm_room_timer();
  }
}

// Must be called with no wait outstanding: one timer serves all waiters, and expire_waiting() arms
// it again for those that are left.
void Session::arm_room_timer() {
  if (waiting.empty()) {
    room_timer_armed = false;
    return;
  }
  auto first = std::chrono::steady_clock::time_point::max();
  for (const auto& w : waiting) first = std::min(first, w.deadline);
  room_timer.expires_at(first);
  room_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->expire_waiting();
  });
}

void Session::expire_waiting() {
  // Callbacks are collected and run after the loop, since one may send again and change waiting
  // under the iterator.
  std::vector<std::function<void(bool)>> failed;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = waiting.begin(); it != waiting.end();) {
    if (it->deadline <= now) {
      failed.push_back(std::move(it->done));
      refused();
      unhold(1, it->frame->wire().size());
      it = waiting.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& done : failed)
    if (done) done(false);
  arm_room_timer();
}

// Gives the transport everything queued, in order. The frames still count as held until release()
// is called for them.
void Session::take_all(std::vector<Frame>& into) {
  std::vector<std::function<void(bool)>> admitted;
  take_handed();
  if (into.empty()) {
    into.swap(out);
  } else {
    into.insert(into.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    out.clear();
  }
  queued_user = 0;
  if (!into.empty()) took_some();
  // The transport took what was queued: waiting senders get the room, in their order.
  while (!waiting.empty() && admitted.size() < server->config.max_buffer) {
    into.push_back(std::move(waiting.front().frame));
    admitted.push_back(std::move(waiting.front().done));
    waiting.pop_front();
  }
  if (waiting.empty() && dropped > 0) {
    diag::err_stream() << "socket.io: session " << sid << " drained; " << dropped
                       << " packets were refused while its buffer was full\n";
    dropped = 0;
  }
  // Run last, when the queues are consistent again, because a callback may enqueue more.
  for (auto& done : admitted)
    if (done) done(true);
}

void Session::wake() {
  if (poll_active) poll_timer.cancel();  // only a waiting poll waits on it
  pump();
}

void Session::close(DisconnectReason reason) {
  // Handlers called below may close the session again; setting the flag first makes that a no-op.
  if (closed) return;
  closed = true;
  out_closed.store(true, std::memory_order_release);
  // Moved out before anything else can take frames, so that a later take_all() cannot report these
  // senders as sent.
  auto left = std::move(waiting);
  waiting.clear();
  room_timer.cancel();
  connect_timer.cancel();
  wake();
  // The map is emptied before the handlers run, so one that calls back into the session no longer
  // finds these sockets and the loop's iterators stay valid.
  auto leaving = std::move(sockets);
  sockets.clear();
  for (auto& [nsp, socket] : leaving) {
    socket->nsp->remove(socket->id);
    socket->closed(reason);
  }
  server->remove_session(sid);
  // After the sockets left: an acknowledgement waiting for room says its socket went, not that it found none.
  for (auto& w : left)
    if (w.done) w.done(false);
  if (probe_ws) {
    probe_ws->shutdown();
    probe_ws.reset();
  }
  // The writer closes the WebSocket gracefully; a peer that stopped reading gets a hard close.
  ping_timer.expires_after(std::chrono::seconds(2));
  ping_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec && self->ws) self->ws->shutdown();
  });
}

// With the defaults a ping goes out after 25 s. A pong 0.3 s later ends the wait and the next ping
// follows at 50.3 s; with no pong by 45 s the session closes. The timer's error code is ignored
// because expiry and cancellation are told apart by the flags.
rt::Task<void> Session::heartbeat() {
  const auto& c = server->config;
  while (!closed) {
    ping_timer.expires_after(c.ping_interval);
    co_await ping_timer.async_wait(tuple_awaitable);
    if (closed) co_return;
    pong_seen = false;
    awaiting_pong = true;
    enqueue(make_frame("2"), true);
    ping_timer.expires_after(c.ping_timeout);
    co_await ping_timer.async_wait(tuple_awaitable);
    awaiting_pong = false;
    if (closed) co_return;
    if (!pong_seen) {
      close(DisconnectReason::PingTimeout);
      co_return;
    }
  }
}

void Session::on_packet(engine::Packet packet) {
  switch (packet.type) {
    case engine::Type::Pong:
      // A pong nobody waits for is ignored; cancelling the timer then would cut the ping interval
      // short.
      if (awaiting_pong) {
        pong_seen = true;
        ping_timer.cancel();
      }
      return;
    case engine::Type::Ping:
      // The ping's data is echoed, so a ping carrying x is answered with 3x.
      enqueue(make_frame("3" + packet.data), true);
      return;
    case engine::Type::Message:
      if (packet.binary)
        close(DisconnectReason::ParseError);  // binary attachments are not supported
      else
        on_message(packet.data);
      return;
    case engine::Type::Close:
      // Makes poll() end with a noop instead of a close packet, as the client already knows.
      client_closed = true;
      close(DisconnectReason::TransportClose);
      return;
    case engine::Type::Noop:
      return;
    // Neither is valid from a client on this path, so both end in the parse error below.
    case engine::Type::Open:
    case engine::Type::Upgrade:
      break;
  }
  close(DisconnectReason::ParseError);
}

void Session::send_direct(const sio::Packet& packet) {
  enqueue(make_frame(sio::encode_message(packet)), true);
}

void Session::on_message(std::string_view text) {
  auto packet = sio::decode(text);
  if (!packet) {
    close(DisconnectReason::ParseError);
    return;
  }
  switch (packet->type) {
    case sio::Type::Connect:
      on_connect_packet(*packet);
      return;
    case sio::Type::Disconnect: {
      auto it = sockets.find(packet->nsp);
      if (it == sockets.end()) return;
      // The copy keeps the socket alive after it leaves the map, until its handlers have been
      // told.
      auto socket = it->second;
      sockets.erase(it);
      socket->nsp->remove(socket->id);
      socket->closed(DisconnectReason::ClientNamespaceDisconnect);
      return;
    }
    case sio::Type::Event: {
      auto it = sockets.find(packet->nsp);
      if (it == sockets.end()) return;  // not joined: dropped, as the reference server does
      // Relies on sio::decode() returning an event only with a non-empty array that starts with a
      // string. For ["chat","hi",3] the event is chat and the arguments are "hi" and 3, moved out
      // of the packet.
      auto& array = packet->data->get_ref<Json::array_t&>();
      std::string event = std::move(array.front().get_ref<std::string&>());
      Args args(std::make_move_iterator(array.begin() + 1), std::make_move_iterator(array.end()));
      it->second->dispatch_event(std::move(event), std::move(args), packet->id);
      return;
    }
    case sio::Type::Ack: {
      auto it = sockets.find(packet->nsp);
      if (it == sockets.end()) return;
      auto& array = packet->data->get_ref<Json::array_t&>();
      it->second->on_ack(*packet->id,
                         Args(std::make_move_iterator(array.begin()), std::make_move_iterator(array.end())));
      return;
    }
    case sio::Type::ConnectError:
    case sio::Type::BinaryEvent:
    case sio::Type::BinaryAck:
      break;
  }
  close(DisconnectReason::ParseError);
}

void Session::on_connect_packet(sio::Packet& packet) {
  sio::Packet answer;
  answer.nsp = packet.nsp;
  // A repeated CONNECT is answered with the existing id; no second socket is made and the connect
  // handler does not run again.
  if (auto it = sockets.find(packet.nsp); it != sockets.end()) {
    answer.type = sio::Type::Connect;
    answer.data = Json{{"sid", it->second->id}};
    send_direct(answer);
    return;
  }
  auto nsp = packet.nsp == "/" ? nullptr : server->find_namespace(packet.nsp);
  if (!nsp) {
    answer.type = sio::Type::ConnectError;
    answer.data = Json{{"message", "Invalid namespace"}};
    send_direct(answer);
    return;
  }
  // Copied because the session's handshake is shared and read-only, while each namespace gets the
  // auth of its own CONNECT packet.
  auto hs = std::make_shared<Handshake>(*handshake);
  hs->auth = packet.data ? std::move(*packet.data) : Json::object();
  // The socket gets only a weak reference to the session, so handles kept by the application do
  // not keep a closed session alive.
  auto socket = std::make_shared<SocketCore>(random_id(), nsp, weak_from_this(), std::move(hs));
  std::optional<std::string> refusal;
  if (nsp->on_connect) {
    guarded("connect handler", [&] { refusal = nsp->on_connect(socket->handle()); });
  }
  if (refusal) {
    // A refused socket never enters the map or the namespace. The flag tells any handle the
    // connect handler kept, and the connect timer keeps running unless another namespace was
    // joined.
    socket->connected = false;
    answer.type = sio::Type::ConnectError;
    answer.data = Json{{"message", *refusal}};
    send_direct(answer);
    return;
  }
  sockets.emplace(packet.nsp, socket);
  nsp->add(socket);
  joined = true;
  connect_timer.cancel();
  socket->admit(*this);
}

void Session::disconnect_socket(const std::shared_ptr<SocketCore>& socket) {
  auto it = sockets.find(socket->nsp->path);
  // The client may have left and joined again since this handle was made; comparing the sockets
  // keeps an old handle from disconnecting the new one.
  if (it == sockets.end() || it->second != socket) return;
  sockets.erase(it);
  sio::Packet packet;
  packet.type = sio::Type::Disconnect;
  packet.nsp = socket->nsp->path;
  send_direct(packet);
  socket->nsp->remove(socket->id);
  socket->closed(DisconnectReason::ServerNamespaceDisconnect);
}

// Answers one GET: a body to send, or nullopt when the request cannot be served as a poll. It
// loops until there is something to say, sleeping on poll_timer in between.
rt::Task<std::optional<std::string>> Session::poll() {
  if (closed) co_return std::string(client_closed ? "6" : "1");
  if (transport != TransportKind::Polling) co_return std::nullopt;
  if (poll_active) {  // overlapping GETs
    close(DisconnectReason::TransportError);
    co_return std::nullopt;
  }
  poll_active = true;
  std::string body;
  std::vector<Frame> frames;
  for (;;) {
    // During the upgrade a poll only ends with a noop: what is queued waits for the new transport, in order.
    if (!closed && ((probe_ws && probe_ws->probed) || transport != TransportKind::Polling)) {
      body = "6";
      noop_pending = false;
      break;
    }
    // Taken before closed is looked at, so packets queued ahead of a close still reach the client.
    take_all(frames);
    if (!frames.empty()) {
      release(frames);  // the answer's body holds them from here
      // Starting from the frame count leaves one byte per frame for separators, one more than
      // needed: frames of 1 and 10 bytes reserve 13 and use 12.
      std::size_t size = frames.size();
      for (const auto& f : frames) size += f->text().size();
      body.reserve(size);
      for (const auto& f : frames) {
        if (!body.empty()) body.push_back(engine::kRecordSeparator);
        body.append(f->text());
      }
      break;
    }
    if (closed) {
      body = client_closed ? "6" : "1";  // after the client's own close packet, the waiting poll is released
      break;
    }
    if (noop_pending || transport != TransportKind::Polling) {
      noop_pending = false;
      body = "6";
      break;
    }
    // The timer serves as a signal: it never expires by itself, and wake() cancels it to send the
    // loop round again. No wake can be lost between the checks and the wait, as both run on the
    // strand without a suspension.
    poll_timer.expires_at(asio::steady_timer::time_point::max());
    co_await poll_timer.async_wait(tuple_awaitable);
  }
  poll_active = false;
  co_return body;
}

// False means the body was not accepted. Once it decodes, the result is true even if one of its
// packets closes the session; the packets after that one are dropped.
rt::Task<bool> Session::post(std::string body) {
  if (closed || transport != TransportKind::Polling) co_return false;
  auto packets = engine::valid_utf8(body) ? engine::decode_payload(body) : std::nullopt;
  if (!packets) {
    close(DisconnectReason::ParseError);
    co_return false;
  }
  for (auto& packet : *packets) {
    on_packet(std::move(packet));
    if (closed) break;
  }
  co_return true;
}

}  // namespace vortiq::servers::socketio::detail
