/*
 * Sends events to connected sockets, gathers their acknowledgements and starts and stops the
 * server. The public handles encode a packet once into a frame and pass it to each SocketCore,
 * which gives it to its session or holds it back until the socket is admitted. Pending
 * acknowledgements and early frames are handled on the session's strand, while namespace
 * membership and the server's maps are guarded by mutexes. Event and disconnect handlers go
 * through a second strand per socket, which keeps them in order. Call listen before open_gate,
 * which starts accepting; stop ends both the acceptor and the sessions.
 */
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/rt/accept.hpp"
#include "vortiq/servers/socketio/detail.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vortiq::servers::socketio {

namespace asio = boost::asio;

// Only the name asked for is lowered, so the stored keys must already be lower case to match. The
// first match wins, and the view points into this handshake, so it must not outlive it.
std::optional<std::string_view> Handshake::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view to_string(DisconnectReason reason) {
  switch (reason) {
    case DisconnectReason::TransportClose:
      return "transport close";
    case DisconnectReason::TransportError:
      return "transport error";
    case DisconnectReason::PingTimeout:
      return "ping timeout";
    case DisconnectReason::ParseError:
      return "parse error";
    case DisconnectReason::ClientNamespaceDisconnect:
      return "client namespace disconnect";
    case DisconnectReason::ServerNamespaceDisconnect:
      return "server namespace disconnect";
    case DisconnectReason::ServerShuttingDown:
      return "server shutting down";
  }
  return "unknown";
}

namespace detail {

// ---- acknowledgements the server asked for ----

AckDeadlines::Entries::iterator AckDeadlines::add(Clock::time_point deadline, Entry entry) {
  // Several entries may share one deadline. The returned iterator is what the pending
  // acknowledgement keeps, so that an answer can remove its entry without a search.
  auto it = entries.emplace(deadline, std::move(entry));
  if (!armed || deadline < *armed) wait_until(deadline);  // an earlier one: the pending wait ends as aborted
  return it;
}

// Setting a new expiry cancels the wait in progress, whose handler then reaches fire with an error
// and does nothing. The handler holds only a weak pointer, so a pending timer does not keep this
// object alive.
void AckDeadlines::wait_until(Clock::time_point deadline) {
  armed = deadline;
  timer.expires_at(deadline);
  timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (auto self = weak.lock()) self->fire(ec);
  });
}

void AckDeadlines::fire(boost::system::error_code ec) {
  if (ec) return;  // replaced by an earlier deadline, or shut down
  std::vector<Entry> expired;
  // Expiry is judged by the clock, not by the deadline that was armed, so one firing collects all
  // that is due. With deadlines at 10, 20 and 30 ms and a wake-up at 20 ms, the first two go and
  // 30 is armed next.
  const auto end = entries.upper_bound(Clock::now());
  for (auto it = entries.begin(); it != end; ++it) expired.push_back(std::move(it->second));
  // The due entries are erased and the timer is armed again before any socket is told, so the list
  // is already consistent when ack_timed_out runs.
  entries.erase(entries.begin(), end);
  armed.reset();
  if (!entries.empty()) wait_until(entries.begin()->first);
  for (auto& entry : expired)
    if (auto socket = entry.socket.lock()) socket->ack_timed_out(entry.id);
}

void AckCollector::resolve(std::size_t index, AckStatus status, Args args, bool here) {
  const bool last = replies.fill(index, [&](AckReply& reply) {
    reply.status = status;
    reply.args = std::move(args);
  });
  if (!last || !done) return;
  // Moving the callback out of the collector leaves done empty, so it cannot run a second time,
  // and what it captured is freed with the call rather than with the collector.
  auto callback = std::move(done);
  auto result = replies.take();
  if (here) {
    guarded("acknowledgement callback", [&] { callback(std::move(result)); });
    return;
  }
  // defer: the callback follows the work at hand on this worker, without waking another.
  asio::defer(io, [callback = std::move(callback), result = std::move(result)]() mutable {
    guarded("acknowledgement callback", [&] { callback(std::move(result)); });
  });
}

namespace {

// Asks every target the same question with one frame and one id. Each socket keeps its own pending
// entry under that id, and the shared collector has one slot per target, so replies come in target
// order whatever order the answers arrive in.
void emit_with_ack_to(NamespaceCore& nsp, const std::vector<std::shared_ptr<SocketCore>>& targets,
                      std::string_view event, const Args& args, std::chrono::milliseconds timeout,
                      std::function<void(std::vector<AckReply>)> done) {
  if (targets.empty()) {
    // With no targets no slot would ever be filled, so the empty result is posted here. Posting
    // also keeps the callback from running inside the caller.
    asio::post(nsp.io, [done = std::move(done)] {
      if (done) guarded("acknowledgement callback", [&] { done({}); });
    });
    return;
  }
  // The counter belongs to the namespace, so two questions to one socket do not share an id, even
  // when both are open at once.
  const std::uint64_t id = nsp.next_ack.fetch_add(1);
  auto frame = make_frame(sio::encode_event(nsp.path, id, event, args));
  std::vector<AckReply> replies(targets.size());
  // The ids are set beforehand, so a reply names its socket even when that socket timed out or was
  // gone.
  for (std::size_t i = 0; i < targets.size(); ++i) replies[i].socket = targets[i]->id;
  auto collector = std::make_shared<AckCollector>(nsp.io, std::move(replies), std::move(done));
  const auto now = SocketCore::Clock::now();
  // Left empty for kNoTimeout: no deadline is registered then, and the slot is filled by an
  // answer, a failed send or a disconnect. With a timeout of 5 s, both the wait for room and the
  // wait for the answer end 5 s from now.
  std::optional<SocketCore::Clock::time_point> answer_by;
  if (timeout != kNoTimeout) answer_by = now + timeout;
  // A full buffer is waited on for as long as the answer would be; what still finds no room is reported
  // as not sent at that moment.
  const auto room_by = now + (timeout == kNoTimeout ? nsp.ack_timeout : timeout);
  for (std::size_t i = 0; i < targets.size(); ++i)
    targets[i]->ask(frame, id, collector, i, room_by, answer_by);
}

// Resumes an awaiting coroutine on its own executor with the callback's value.
// Lambdas are named before co_await: g++ 12 destroys a temporary's captures twice there.
template <class T, class Start>
rt::Task<T> await_callback(Start start) {
  auto initiate = [start = std::move(start)](auto handler) mutable {
    // The coroutine's handler can only be moved, while a std::function must be copyable, so the
    // handler sits behind a shared pointer. It is used up by the first call: start must call back
    // exactly once, or the coroutine stays suspended or is resumed twice.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    start([shared](T value) mutable {
      auto ex = asio::get_associated_executor(*shared);
      // Deferring matters when start calls back at once: the coroutine is then resumed from its
      // executor, not from inside its own initiation.
      asio::defer(ex,
                  [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(std::move(initiate),
                                                                                  asio::use_awaitable);
}

}  // namespace

// ---- sockets ----

SocketCore::SocketCore(SocketId id, std::shared_ptr<NamespaceCore> nsp, std::weak_ptr<Session> session,
                       std::shared_ptr<const Handshake> handshake)
    : id(std::move(id)),
      nsp(std::move(nsp)),
      session(std::move(session)),
      handshake(std::move(handshake)),
      events(asio::make_strand(this->nsp->io)) {}

// Common path of both send overloads, which differ only in how they hand a frame to another
// strand. True means the frame was accepted for queueing, not that the peer got it. On the
// session's own strand the frame goes straight to queue, and only there does a full buffer show in
// the result before admission.
template <class Send>
bool SocketCore::send_by(const Frame& frame, Send&& hand_over) {
  if (!connected.load(std::memory_order_acquire)) return false;
  auto s = session.lock();
  if (!s) return false;
  if (s->strand.running_in_this_thread()) return queue(*s, frame);
  if (admitted.load(std::memory_order_acquire)) return hand_over(*s);
  // While its connect handler runs, on the strand: the packet waits for the CONNECT answer, behind what
  // was sent before it.
  if (s->out_closed.load(std::memory_order_acquire)) return false;
  s->hand_over_call([self = shared_from_this(), frame](Session& s, bool) { self->queue_early(s, frame); });
  return true;
}

bool SocketCore::send(const Frame& frame) {
  return send_by(frame, [&](Session& s) { return s.hand_over(frame); });
}

bool SocketCore::send(SharedSend& shared) {
  return send_by(shared.frame(), [&](Session& s) { return s.hand_over(shared); });
}

// Checks the state again, because the socket may have been admitted or closed between the call to
// send_by and this one.
void SocketCore::queue_early(Session& s, Frame frame) {
  if (!connected.load(std::memory_order_relaxed)) return;
  if (admitted.load(std::memory_order_relaxed))
    s.enqueue(std::move(frame));
  else
    early.push_back(std::move(frame));  // no cap: the sender was told it was queued
}

bool SocketCore::queue(Session& s, Frame frame) {
  if (!connected.load(std::memory_order_relaxed)) return false;
  if (admitted.load(std::memory_order_relaxed)) return s.enqueue(std::move(frame));
  // The bound counts frames, not bytes: with max_buffer at 2, the third early frame is refused.
  if (early.size() >= s.server->config.max_buffer) return false;
  early.push_back(std::move(frame));
  return true;
}

void SocketCore::send_when_room(const Frame& frame, Clock::time_point deadline,
                                std::function<void(bool)> done) {
  if (!connected.load(std::memory_order_acquire)) return done(false);
  // done is copied into run rather than moved, because the original is still needed below when run
  // cannot be delivered.
  auto run = [self = shared_from_this(), frame, deadline, done](Session& s, bool) mutable {
    self->offer(s, frame, deadline, std::move(done));
    return true;
  };
  // A session that is gone dropped `run`, and with it its copy of done.
  if (!on_strand(std::move(run))) done(false);
}

void SocketCore::offer(Session& s, const Frame& frame, Clock::time_point deadline,
                       std::function<void(bool)> done) {
  // Before admission the early queue takes what fits; waiting applies to the session's buffer.
  if (!connected.load(std::memory_order_relaxed) || !admitted.load(std::memory_order_relaxed))
    return done(queue(s, frame));
  s.enqueue_when_room(frame, deadline, std::move(done));
}

// Turns one target's share of a question into exactly one kind of outcome for slot index:
// answered, timed out, not sent or disconnected. The work runs on the session's strand, where the
// pending map is also read when answers come in.
void SocketCore::ask(const Frame& frame, std::uint64_t ack_id, std::shared_ptr<AckCollector> collector,
                     std::size_t index, Clock::time_point room_by,
                     std::optional<Clock::time_point> answer_by) {
  auto run = [self = shared_from_this(), frame, ack_id, collector, index, room_by, answer_by](Session& s,
                                                                                              bool) {
    if (!self->connected.load(std::memory_order_relaxed)) {
      collector->resolve(index, AckStatus::Disconnected, {});
      return true;
    }
    PendingAck p{collector, index, std::nullopt};
    if (answer_by) p.deadline = s.ack_deadlines->add(*answer_by, {self, ack_id});
    // The entry must be in place before the frame is offered: offer may report failure at once,
    // and not_sent then has to find the entry to take it out together with its deadline.
    self->pending.emplace(ack_id, std::move(p));
    auto not_sent = [collector, index, socket = std::weak_ptr<SocketCore>(self), ack_id](bool sent) {
      if (sent) return;
      if (auto me = socket.lock()) (void)me->take_pending(ack_id);
      collector->resolve(index, AckStatus::NotSent, {});
    };
    self->offer(s, frame, room_by, std::move(not_sent));
    return true;
  };
  // collector is still valid here because run captured a copy. A session that can no longer be
  // reached counts as a disconnect.
  if (!connected.load(std::memory_order_acquire) || !on_strand(std::move(run)))
    collector->resolve(index, AckStatus::Disconnected, {});
}

// Removes the pending entry and its deadline together, so the timer does not fire for a question
// already settled. An unknown id gives nullopt, which is how a late or repeated answer ends up
// ignored.
std::optional<PendingAck> SocketCore::take_pending(std::uint64_t ack_id) {
  auto it = pending.find(ack_id);
  if (it == pending.end()) return std::nullopt;
  auto p = std::move(it->second);
  pending.erase(it);
  if (p.deadline)
    if (auto s = session.lock()) s->ack_deadlines->remove(*p.deadline);
  return p;
}

void SocketCore::admit(Session& s) {
  sio::Packet answer;
  answer.type = sio::Type::Connect;
  answer.nsp = nsp->path;
  answer.data = Json{{"sid", id}};
  s.enqueue(make_frame(sio::encode_message(answer)), true);
  // Frames sent while the connect handler ran follow the CONNECT answer: answer, A, B. The list is
  // emptied before admitted is set, because from then on new frames go to the session and nothing
  // would drain early again.
  auto sent_before = std::exchange(early, {});
  admitted.store(true, std::memory_order_release);
  s.enqueue_in_order(std::move(sent_before));
}

// Only the first call has an effect, so the first reason is the one the handlers see. connected is
// cleared before anything is torn down, which makes later sends fail early.
void SocketCore::closed(DisconnectReason reason) {
  if (!connected.load(std::memory_order_relaxed)) return;
  connected.store(false, std::memory_order_release);
  // The entries are moved to a local first, so pending is already empty while the collectors are
  // told. The clear after each move is needed because a moved-from container may still hold
  // elements.
  auto left = std::move(pending);
  pending.clear();
  auto handlers_on_close = std::move(disconnect_handlers);
  disconnect_handlers.clear();
  // Frees what the handlers captured. A handler that holds its own Socket would otherwise keep
  // this core alive through a cycle.
  handlers.clear();
  early.clear();
  auto s = session.lock();
  for (auto& [ack_id, p] : left) {
    if (p.deadline && s) s->ack_deadlines->remove(*p.deadline);
    p.collector->resolve(p.index, AckStatus::Disconnected, {});
  }
  if (handlers_on_close.empty()) return;
  // After the handlers of every event that came before.
  asio::post(events, [self = shared_from_this(), handlers_on_close = std::move(handlers_on_close), reason] {
    for (auto& handler : handlers_on_close)
      guarded("disconnect handler", [&] { handler(self->handle(), reason); });
  });
}

void SocketCore::dispatch_event(std::string event, Args args, std::optional<std::uint64_t> ack_id) {
  auto it = handlers.find(event);
  // An event without a handler is dropped, even when the peer asked for an acknowledgement; no
  // answer is sent for it.
  if (it == handlers.end()) return;
  // Copied, because Socket::on may replace the map's handler while this call still waits on the
  // events strand. Without an ack id, ack stays empty and calling it does nothing.
  EventHandler handler = it->second;
  Ack ack;
  if (ack_id) {
    auto state = std::make_shared<AckState>();
    state->socket = weak_from_this();
    state->id = *ack_id;
    ack = Ack(std::move(state));
  }
  // One socket's handlers start in arrival order: a canvas drag must never end on an older position.
  // dispatch: when no earlier handler of this socket is still running, this one runs here and now, inside
  // the read on the session's strand, so its answer is queued and written on this thread with no trip
  // through the scheduler (each such trip can wake another worker); otherwise it queues behind them.
  asio::dispatch(events, [self = shared_from_this(), handler = std::move(handler), args = std::move(args),
                          ack = std::move(ack), event = std::move(event)]() mutable {
    guarded("event handler", [&] { handler(self->handle(), std::move(args), std::move(ack)); });
  });
}

void SocketCore::on_ack(std::uint64_t ack_id, Args args) {
  // An id that is no longer pending, such as an answer after the timeout, finds nothing and its
  // arguments are discarded.
  if (auto p = take_pending(ack_id))
    p->collector->resolve(p->index, AckStatus::Answered, std::move(args),
                          true);  // read on the session's strand
}

// Called from AckDeadlines::fire, which has already erased the deadline. It therefore does not use
// take_pending, which would remove the entry again through a stale iterator.
void SocketCore::ack_timed_out(std::uint64_t ack_id) {
  auto it = pending.find(ack_id);
  if (it == pending.end()) return;
  auto p = std::move(it->second);
  pending.erase(it);
  p.collector->resolve(p.index, AckStatus::TimedOut, {});
}

// ---- namespaces ----

template <class F>
void NamespaceCore::for_each(const Targets& targets, F&& fn) const {
  // The lock is held while fn runs, so fn must not add or remove members of this namespace. All
  // and Except visit in joining order, Only in the order of the given ids: unknown ids are skipped
  // and an id listed twice is visited twice.
  std::shared_lock lock(mu);
  switch (targets.kind) {
    case Targets::Kind::All:
      for (const auto& s : ordered) fn(s);
      return;
    case Targets::Kind::Only:
      for (const auto& id : targets.ids)
        if (auto it = index.find(id); it != index.end()) fn(*it->second);
      return;
    case Targets::Kind::Except:
      for (const auto& s : ordered)
        if (std::find(targets.ids.begin(), targets.ids.end(), s->id) == targets.ids.end()) fn(s);
      return;
  }
}

// The shared pointers keep the chosen sockets alive after the lock is released, so callers can
// work on them without blocking joins and leaves.
std::vector<std::shared_ptr<SocketCore>> NamespaceCore::select(const Targets& targets) const {
  std::vector<std::shared_ptr<SocketCore>> out;
  for_each(targets, [&](const std::shared_ptr<SocketCore>& s) {
    // Sized at the first member, under for_each's lock: the most the targets can select.
    if (out.empty()) out.reserve(targets.kind == Targets::Kind::Only ? targets.ids.size() : ordered.size());
    out.push_back(s);
  });
  return out;
}

void NamespaceCore::add(const std::shared_ptr<SocketCore>& socket) {
  std::unique_lock lock(mu);
  ordered.push_back(socket);
  // The index stores the socket's position in ordered, which stays valid while other members come
  // and go, so remove needs no search through the list.
  index.emplace(socket->id, std::prev(ordered.end()));
}

void NamespaceCore::remove(const SocketId& id) {
  std::unique_lock lock(mu);
  auto it = index.find(id);
  if (it == index.end()) return;
  // Erasing from the list may release the last reference to the socket, and with it the string
  // behind id. The next line uses the iterator and does not read id again.
  ordered.erase(it->second);
  index.erase(it);
}

// ---- server ----

ServerCore::ServerCore(asio::io_context& io, Config config)
    : io(io), config(std::move(config)), acceptor(asio::make_strand(io)) {}

std::shared_ptr<NamespaceCore> ServerCore::add_namespace(const std::string& path, ConnectHandler on_connect) {
  std::lock_guard lock(mu);
  auto& slot = namespaces[path];
  // An existing namespace is returned as it is: a second call with the same path keeps the first
  // on_connect and drops the new one.
  if (!slot) slot = std::make_shared<NamespaceCore>(io, config.ack_timeout, path, std::move(on_connect));
  return slot;
}

std::shared_ptr<NamespaceCore> ServerCore::find_namespace(const std::string& path) const {
  std::lock_guard lock(mu);
  auto it = namespaces.find(path);
  return it == namespaces.end() ? nullptr : it->second;
}

std::shared_ptr<Session> ServerCore::find_session(const std::string& sid) const {
  std::lock_guard lock(mu);
  auto it = sessions.find(sid);
  return it == sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Session> ServerCore::create_session(std::shared_ptr<const Handshake> handshake) {
  // Built before the lock is taken, so other lookups do not wait for it. The map's reference keeps
  // the session alive until remove_session.
  auto session = std::make_shared<Session>(shared_from_this(), random_id(), std::move(handshake));
  std::lock_guard lock(mu);
  sessions.emplace(session->sid, session);
  return session;
}

void ServerCore::remove_session(const std::string& sid) {
  std::lock_guard lock(mu);
  sessions.erase(sid);
}

// Exact text comparison: another scheme, port or letter case is a different origin, and an empty
// list allows none.
bool ServerCore::origin_allowed(std::string_view origin) const {
  return std::find(config.allowed_origins.begin(), config.allowed_origins.end(), origin) !=
         config.allowed_origins.end();
}

void ServerCore::accept_loop() {
  auto self = shared_from_this();
  asio::co_spawn(
      acceptor.get_executor(),
      [self]() -> rt::Task<void> {
        for (;;) {
          // Each connection gets a strand of its own, so connections run in parallel while the
          // work on any one of them stays in sequence. as_tuple delivers failures as a value
          // instead of an exception.
          auto [ec, socket] = co_await self->acceptor.async_accept(asio::make_strand(self->io),
                                                                   asio::as_tuple(asio::use_awaitable));
          // Tested before ec, because close_all ends the pending accept with an error that must
          // not lead to a retry.
          if (self->stopped) co_return;
          if (ec) {
            if (!co_await rt::retry_after_failed_accept(self->acceptor, ec)) co_return;
            continue;
          }
          rt::keep_from_started_programs(socket);
          // Fetched in its own statement: arguments may be evaluated in any order, and the socket
          // is moved from in the call below.
          auto ex = socket.get_executor();
          asio::co_spawn(ex, serve_connection(self, std::move(socket)), [](std::exception_ptr e) {
            if (e) rt::report_task_failure(e);
          });
        }
      },
      [](std::exception_ptr e) {
        if (e) rt::report_task_failure(e);
      });
}

// The exchange makes repeated calls harmless, such as stop followed by the destructor. The
// acceptor is closed on its own strand because the accept loop uses it there.
void ServerCore::close_all() {
  if (stopped.exchange(true)) return;
  asio::post(acceptor.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<Session>> all;
  {
    // The sessions are copied so that the lock is not held while the closes are posted. Each close
    // runs on its session's strand, and the captured pointer keeps the session alive until then.
    std::lock_guard lock(mu);
    for (auto& [sid, s] : sessions) all.push_back(s);
  }
  for (auto& s : all) asio::post(s->strand, [s] { s->close(DisconnectReason::ServerShuttingDown); });
}

}  // namespace detail

// ---- public handles ----

void Ack::operator()(Args args) const {
  // The state is shared by all copies of this Ack, so only the first call on any of them answers;
  // later ones return here. An answer after the socket is gone is dropped.
  if (!state_ || state_->answered.exchange(true)) return;
  auto socket = state_->socket.lock();
  if (!socket) return;
  // Queued at once, behind anything waiting for room; it counts towards the session's bound.
  (void)socket->send(detail::make_frame(sio::encode_ack(socket->nsp->path, state_->id, args)));
}

const SocketId& Socket::id() const {
  return core_->id;
}
const std::string& Socket::nsp() const {
  return core_->nsp->path;
}
const Handshake& Socket::handshake() const {
  return *core_->handshake;
}
bool Socket::connected() const {
  return core_->connected;
}

// The handler is stored on the session's strand, where dispatch_event looks it up without a lock.
// A second handler for the same event replaces the first.
void Socket::on(std::string event, EventHandler handler) const {
  core_->on_strand(
      [core = core_, event = std::move(event), handler = std::move(handler)](detail::Session&, bool) mutable {
        core->handlers[std::move(event)] = std::move(handler);
        return true;
      });
}

void Socket::on_disconnect(DisconnectHandler handler) const {
  core_->on_strand([core = core_, handler = std::move(handler)](detail::Session&, bool) mutable {
    // After closed has run nothing would call the handler, so it is dropped instead of being kept.
    // Unlike on, repeated calls add handlers.
    if (core->connected.load(std::memory_order_relaxed))
      core->disconnect_handlers.push_back(std::move(handler));
    return true;
  });
}

bool Socket::emit(std::string_view event, const Args& args) const {
  return core_->send(detail::make_frame(sio::encode_event(core_->nsp->path, std::nullopt, event, args)));
}

rt::Task<bool> Socket::emit_waiting(std::string event, Args args,
                                    std::optional<std::chrono::milliseconds> limit) const {
  // A copy, because the Socket this was called on may be gone by the time the suspended coroutine
  // resumes.
  auto core = core_;
  auto frame = detail::make_frame(sio::encode_event(core->nsp->path, std::nullopt, event, args));
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(core->nsp->ack_timeout);
  auto start = [core, frame, deadline](auto done) { core->send_when_room(frame, deadline, std::move(done)); };
  co_return co_await detail::await_callback<bool>(std::move(start));
}

void Socket::emit_with_ack(std::string_view event, const Args& args, std::chrono::milliseconds timeout,
                           std::function<void(AckReply)> done) const {
  // One target means one slot, so front always has an element. The reply reaches done through the
  // same path as a group's.
  detail::emit_with_ack_to(*core_->nsp, {core_}, event, args, timeout,
                           [done = std::move(done)](std::vector<AckReply> replies) {
                             if (done) done(std::move(replies.front()));
                           });
}

rt::Task<AckReply> Socket::emit_with_ack(std::string_view event, Args args,
                                         std::optional<std::chrono::milliseconds> timeout) const {
  auto core = core_;
  const auto limit = timeout.value_or(core->nsp->ack_timeout);
  // The view's text belongs to the caller, so start carries its own copy.
  std::string name(event);
  auto start = [core, limit, name, args = std::move(args)](auto done) {
    Socket(core).emit_with_ack(name, args, limit, std::move(done));
  };
  co_return co_await detail::await_callback<AckReply>(std::move(start));
}

void Socket::disconnect() const {
  auto s = core_->session.lock();
  if (!s) return;
  // Posted, not run in place, so a handler that disconnects its own socket finishes its current
  // work first.
  asio::post(s->strand, [s, core = core_] { s->disconnect_socket(core); });
}

const std::string& Namespace::path() const {
  return core_->path;
}

// A snapshot: sockets may join or leave as soon as the lock is released.
std::vector<SocketId> Namespace::sockets() const {
  std::vector<SocketId> ids;
  core_->for_each(Targets::all(), [&](const auto& s) { ids.push_back(s->id); });
  return ids;
}

std::size_t Namespace::count() const {
  std::shared_lock lock(core_->mu);
  return core_->ordered.size();
}

std::optional<Socket> Namespace::socket(const SocketId& id) const {
  std::optional<Socket> found;
  core_->for_each(Targets::only({id}), [&](const auto& s) { found = Socket(s); });
  return found;
}

// Sends without waiting, under the namespace's shared lock, with one encoded frame for all
// targets. Each visited socket is counted once: of three targets with one closed, sent is 2 and
// failed holds the third id.
EmitResult Namespace::emit(const Targets& targets, std::string_view event, const Args& args) const {
  auto frame = detail::make_frame(sio::encode_event(core_->path, std::nullopt, event, args));
  EmitResult result;
  detail::SharedSend* shared = nullptr;
  core_->for_each(targets, [&](const std::shared_ptr<detail::SocketCore>& s) {
    // Sized at the first member, under for_each's lock: the most the targets can reach.
    if (!shared)
      shared = new detail::SharedSend(
          frame, targets.kind == Targets::Kind::Only ? targets.ids.size() : core_->ordered.size());
    if (s->send(*shared))
      ++result.sent;
    else
      result.failed.push_back(s->id);
  });
  // shared exists only when at least one socket was visited, so an emit that reaches nobody skips
  // this.
  if (shared) shared->done();
  return result;
}

rt::Task<EmitResult> Namespace::emit_waiting(Targets targets, std::string event, Args args,
                                             std::optional<std::chrono::milliseconds> limit) const {
  auto core = core_;
  auto frame = detail::make_frame(sio::encode_event(core->path, std::nullopt, event, args));
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(core->ack_timeout);
  auto start = [core, frame, deadline, targets = std::move(targets)](auto done) {
    auto sockets = core->select(targets);
    if (sockets.empty()) return done(EmitResult{});
    // One slot per target, whether it was queued: the last outcome reports them all, in target order.
    struct Outcomes {
      explicit Outcomes(std::size_t n) : queued(std::vector<char>(n, 0)) {}
      std::vector<SocketId> ids;
      // char and not bool: vector<bool> packs its elements into bits, which gives no reference to
      // a slot and would make writes to neighbouring slots from different threads collide.
      detail::Gather<char> queued;
      std::function<void(EmitResult)> finish;
    };
    auto outcomes = std::make_shared<Outcomes>(sockets.size());
    outcomes->ids.reserve(sockets.size());
    for (const auto& s : sockets) outcomes->ids.push_back(s->id);
    // The ids and finish must be complete before the first send_when_room, because its callback
    // may run at once.
    outcomes->finish = std::move(done);
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      sockets[i]->send_when_room(frame, deadline, [outcomes, i](bool queued) {
        // Only the call that completes the set goes on. Slots 1, 0, 1 then give sent 2 and the
        // second socket's id in failed.
        if (!outcomes->queued.fill(i, [queued](char& slot) { slot = queued; })) return;
        EmitResult result;
        const auto all = outcomes->queued.take();
        for (std::size_t j = 0; j < all.size(); ++j) {
          if (all[j])
            ++result.sent;
          else
            result.failed.push_back(outcomes->ids[j]);
        }
        outcomes->finish(std::move(result));
      });
    }
  };
  co_return co_await detail::await_callback<EmitResult>(std::move(start));
}

void Namespace::emit_with_ack(const Targets& targets, std::string_view event, const Args& args,
                              std::chrono::milliseconds timeout,
                              std::function<void(std::vector<AckReply>)> done) const {
  // The targets are chosen now, so a socket that joins later is not asked and has no slot in the
  // replies.
  detail::emit_with_ack_to(*core_, core_->select(targets), event, args, timeout, std::move(done));
}

rt::Task<std::vector<AckReply>> Namespace::emit_with_ack(
    Targets targets, std::string_view event, Args args,
    std::optional<std::chrono::milliseconds> timeout) const {
  auto core = core_;
  const auto limit = timeout.value_or(core->ack_timeout);
  std::string name(event);
  auto start = [core, limit, name, targets = std::move(targets), args = std::move(args)](auto done) {
    detail::emit_with_ack_to(*core, core->select(targets), name, args, limit, std::move(done));
  };
  co_return co_await detail::await_callback<std::vector<AckReply>>(std::move(start));
}

Server::Server(boost::asio::io_context& io, Config config)
    : core_(std::make_shared<detail::ServerCore>(io, std::move(config))) {}

// The destructor does not wait: stop only posts the closing work, which holds its own references
// to the core and sessions. The io_context must go on running for that work to happen.
Server::~Server() {
  stop();
}

Namespace Server::add_namespace(std::string path, ConnectHandler on_connect) {
  return Namespace(core_->add_namespace(path, std::move(on_connect)));
}

std::optional<Namespace> Server::find_namespace(const std::string& path) const {
  auto core = core_->find_namespace(path);
  if (!core) return std::nullopt;
  return Namespace(core);
}

std::error_code Server::listen() {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(core_->config.address, ec);
  if (ec) return ec;
  const detail::tcp::endpoint endpoint(address, core_->config.port);
  auto& acceptor = core_->acceptor;
  ec = rt::open_listener(acceptor, endpoint, core_->config.backlog);
  if (ec) return ec;
  // Read back from the acceptor, because with port 0 in the config the system picks the port.
  core_->bound_port = acceptor.local_endpoint(ec).port();
  return ec;
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  const auto endpoint = core_->acceptor.local_endpoint(ec);
  // Returns 0 while the acceptor is not bound, since asking for its endpoint then fails.
  return ec ? 0 : endpoint.port();
}

void Server::open_gate() {
  // The open check comes first, so a call before listen does not use up the gate. The exchange
  // lets only one caller start the accept loop.
  if (!core_->acceptor.is_open() || core_->gate_open.exchange(true)) return;
  if (core_->config.announce) diag::out("server online");
  core_->accept_loop();
}

void Server::stop() {
  core_->close_all();
}

}  // namespace vortiq::servers::socketio
