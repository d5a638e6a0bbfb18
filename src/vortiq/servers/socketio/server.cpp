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

void AckDeadlines::add(const std::shared_ptr<AckCollector>& collector, Clock::time_point deadline) {
  std::lock_guard lock(mu);
  collector->deadline = entries.emplace(deadline, collector);
  if (armed && *armed <= deadline) return;
  armed = deadline;
  timer.expires_at(deadline);  // an earlier deadline than the wait's: that wait ends as aborted
  timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (auto self = weak.lock()) self->fire(ec);
  });
}

void AckDeadlines::remove(AckCollector& collector) {
  std::lock_guard lock(mu);
  if (!collector.deadline) return;
  entries.erase(*collector.deadline);
  collector.deadline.reset();
}

void AckDeadlines::fire(boost::system::error_code ec) {
  if (ec) return;  // replaced by an earlier deadline, or shut down
  std::vector<std::shared_ptr<AckCollector>> expired;
  {
    std::lock_guard lock(mu);
    const auto now = Clock::now();
    const auto end = entries.upper_bound(now);
    for (auto it = entries.begin(); it != end; ++it) {
      if (auto collector = it->second.lock()) {
        collector->deadline.reset();
        expired.push_back(std::move(collector));
      }
    }
    entries.erase(entries.begin(), end);
    armed.reset();
    if (!entries.empty()) {
      armed = entries.begin()->first;
      timer.expires_at(*armed);
      timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (auto self = weak.lock()) self->fire(ec);
      });
    }
  }
  for (auto& collector : expired) collector->on_timeout();
}

AckCollector::AckCollector(asio::io_context& io, std::shared_ptr<AckDeadlines> deadlines, std::uint64_t id,
                           std::size_t n, std::function<void(std::vector<AckReply>)> done)
    : io(io),
      deadlines(std::move(deadlines)),
      id(id),
      replies(n),
      resolved(n, false),
      sockets(n),
      remaining(n),
      done(std::move(done)) {}

void AckCollector::resolve(std::size_t index, AckStatus status, Args args, bool here) {
  std::vector<AckReply> result;
  std::function<void(std::vector<AckReply>)> callback;
  {
    std::lock_guard lock(mu);
    if (resolved[index]) return;
    resolved[index] = true;
    replies[index].status = status;
    replies[index].args = std::move(args);
    if (--remaining != 0) return;
    result = std::move(replies);
    callback = std::move(done);
  }
  deadlines->remove(*this);
  if (!callback) return;
  if (here) {
    guarded("acknowledgement callback", [&] { callback(std::move(result)); });
    return;
  }
  // defer: the callback follows the work at hand on this worker, without waking another.
  asio::defer(io, [callback = std::move(callback), result = std::move(result)]() mutable {
    guarded("acknowledgement callback", [&] { callback(std::move(result)); });
  });
}

void AckCollector::arm(std::chrono::milliseconds timeout) {
  if (timeout == kNoTimeout) return;
  deadlines->add(shared_from_this(), AckDeadlines::Clock::now() + timeout);
}

void AckCollector::on_timeout() {
  std::vector<std::pair<std::size_t, std::weak_ptr<SocketCore>>> left;
  {
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < resolved.size(); ++i)
      if (!resolved[i]) left.emplace_back(i, sockets[i]);
  }
  for (auto& [i, weak] : left) {
    if (auto socket = weak.lock()) socket->drop_pending(id);
    resolve(i, AckStatus::TimedOut, {});
  }
}

namespace {

void emit_with_ack_to(NamespaceCore& nsp, const std::vector<std::shared_ptr<SocketCore>>& targets,
                      std::string_view event, const Args& args, std::chrono::milliseconds timeout,
                      std::function<void(std::vector<AckReply>)> done) {
  if (targets.empty()) {
    asio::post(nsp.io, [done = std::move(done)] {
      if (done) guarded("acknowledgement callback", [&] { done({}); });
    });
    return;
  }
  const std::uint64_t id = nsp.next_ack.fetch_add(1);
  auto frame = make_frame(sio::encode_event(nsp.path, id, event, args));
  auto collector =
      std::make_shared<AckCollector>(nsp.io, nsp.ack_deadlines, id, targets.size(), std::move(done));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    collector->replies[i].socket = targets[i]->id;
    collector->sockets[i] = targets[i];
  }
  collector->arm(timeout);
  // A full buffer is waited on for as long as the answer would be; what still finds no room is reported
  // as not sent at that moment.
  const auto deadline =
      std::chrono::steady_clock::now() + (timeout == kNoTimeout ? nsp.ack_timeout : timeout);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i]->add_pending(id, PendingAck{collector, i})) {
      collector->resolve(i, AckStatus::Disconnected, {});
      continue;
    }
    auto not_sent = [collector, i, socket = std::weak_ptr<SocketCore>(targets[i]), id](bool sent) {
      if (sent) return;
      if (auto s = socket.lock()) s->drop_pending(id);
      collector->resolve(i, AckStatus::NotSent, {});
    };
    if (targets[i]->send_when_room(frame, deadline, not_sent) == Room::Refused) not_sent(false);
  }
}

// Resumes an awaiting coroutine on its own executor with the callback's value.
// Lambdas are named before co_await: g++ 12 destroys a temporary's captures twice there.
template <class T, class Start>
rt::Task<T> await_callback(Start start) {
  auto initiate = [start = std::move(start)](auto handler) mutable {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    start([shared](T value) mutable {
      auto ex = asio::get_associated_executor(*shared);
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

bool SocketCore::send(const Frame& frame) {
  if (!connected.load(std::memory_order_acquire)) return false;
  if (!admitted.load(std::memory_order_acquire)) {
    std::lock_guard lock(mu);
    if (!connected) return false;
    if (!admitted) {
      auto s = session.lock();
      if (!s || early.size() >= s->server->config.max_buffer) return false;
      early.push_back(frame);
      return true;
    }
  }
  auto s = session.lock();
  return s && s->enqueue(frame);
}

Room SocketCore::send_when_room(const Frame& frame, std::chrono::steady_clock::time_point deadline,
                                std::function<void(bool)> done) {
  // Before admission the early queue takes what fits; waiting applies to the session's buffer.
  auto s = session.lock();
  if (!s || !connected.load(std::memory_order_acquire) || !admitted.load(std::memory_order_acquire))
    return send(frame) ? Room::Queued : Room::Refused;
  return s->enqueue_when_room(frame, deadline, std::move(done));
}

void SocketCore::admit() {
  auto s = session.lock();
  if (!s) return;
  sio::Packet answer;
  answer.type = sio::Type::Connect;
  answer.nsp = nsp->path;
  answer.data = Json{{"sid", id}};
  std::lock_guard lock(mu);
  s->enqueue(make_frame(sio::encode_message(answer)), true);
  for (auto& frame : early) s->enqueue(std::move(frame));
  early.clear();
  admitted.store(true, std::memory_order_release);
}

void SocketCore::closed(DisconnectReason reason) {
  std::unordered_map<std::uint64_t, PendingAck> left;
  std::vector<DisconnectHandler> handlers_on_close;
  {
    std::lock_guard lock(mu);
    if (!connected) return;
    connected = false;
    left.swap(pending);
    handlers_on_close.swap(disconnect_handlers);
    handlers.clear();
    early.clear();
  }
  for (auto& [ack_id, p] : left) p.collector->resolve(p.index, AckStatus::Disconnected, {});
  if (handlers_on_close.empty()) return;
  // After the handlers of every event that came before.
  asio::post(events, [self = shared_from_this(), handlers_on_close = std::move(handlers_on_close), reason] {
    for (auto& handler : handlers_on_close)
      guarded("disconnect handler", [&] { handler(self->handle(), reason); });
  });
}

void SocketCore::dispatch_event(std::string event, Args args, std::optional<std::uint64_t> ack_id) {
  EventHandler handler;
  {
    std::lock_guard lock(mu);
    auto it = handlers.find(event);
    if (it == handlers.end()) return;
    handler = it->second;
  }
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
  PendingAck p;
  {
    std::lock_guard lock(mu);
    auto it = pending.find(ack_id);
    if (it == pending.end()) return;
    p = std::move(it->second);
    pending.erase(it);
  }
  p.collector->resolve(p.index, AckStatus::Answered, std::move(args), true);  // read on the session's strand
}

bool SocketCore::add_pending(std::uint64_t ack_id, PendingAck p) {
  std::lock_guard lock(mu);
  if (!connected) return false;
  pending.emplace(ack_id, std::move(p));
  return true;
}

void SocketCore::drop_pending(std::uint64_t ack_id) {
  std::lock_guard lock(mu);
  pending.erase(ack_id);
}

// ---- namespaces ----

template <class F>
void NamespaceCore::for_each(const Targets& targets, F&& fn) const {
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
  index.emplace(socket->id, std::prev(ordered.end()));
}

void NamespaceCore::remove(const SocketId& id) {
  std::unique_lock lock(mu);
  auto it = index.find(id);
  if (it == index.end()) return;
  ordered.erase(it->second);
  index.erase(it);
}

// ---- server ----

ServerCore::ServerCore(asio::io_context& io, Config config)
    : io(io), config(std::move(config)), acceptor(asio::make_strand(io)) {}

std::shared_ptr<NamespaceCore> ServerCore::find_namespace(const std::string& path) const {
  std::shared_lock lock(ns_mu);
  auto it = namespaces.find(path);
  return it == namespaces.end() ? nullptr : it->second;
}

std::shared_ptr<Session> ServerCore::find_session(const std::string& sid) const {
  std::lock_guard lock(sessions_mu);
  auto it = sessions.find(sid);
  return it == sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Session> ServerCore::create_session(std::shared_ptr<const Handshake> handshake) {
  auto session = std::make_shared<Session>(shared_from_this(), random_id(), std::move(handshake));
  std::lock_guard lock(sessions_mu);
  sessions.emplace(session->sid, session);
  return session;
}

void ServerCore::remove_session(const std::string& sid) {
  std::lock_guard lock(sessions_mu);
  sessions.erase(sid);
}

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
          auto [ec, socket] = co_await self->acceptor.async_accept(asio::make_strand(self->io),
                                                                   asio::as_tuple(asio::use_awaitable));
          if (self->stopped) co_return;
          if (ec) {
            if (!co_await rt::retry_after_failed_accept(self->acceptor, ec)) co_return;
            continue;
          }
          rt::keep_from_started_programs(socket);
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

void ServerCore::close_all() {
  if (stopped.exchange(true)) return;
  asio::post(acceptor.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(sessions_mu);
    for (auto& [sid, s] : sessions) all.push_back(s);
  }
  for (auto& s : all) asio::post(s->strand, [s] { s->close(DisconnectReason::ServerShuttingDown); });
}

}  // namespace detail

// ---- public handles ----

void Ack::operator()(Args args) const {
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

void Socket::on(std::string event, EventHandler handler) const {
  std::lock_guard lock(core_->mu);
  core_->handlers[std::move(event)] = std::move(handler);
}

void Socket::on_disconnect(DisconnectHandler handler) const {
  std::lock_guard lock(core_->mu);
  if (core_->connected) core_->disconnect_handlers.push_back(std::move(handler));
}

bool Socket::emit(std::string_view event, const Args& args) const {
  return core_->send(detail::make_frame(sio::encode_event(core_->nsp->path, std::nullopt, event, args)));
}

rt::Task<bool> Socket::emit_waiting(std::string event, Args args,
                                    std::optional<std::chrono::milliseconds> limit) const {
  auto core = core_;
  auto frame = detail::make_frame(sio::encode_event(core->nsp->path, std::nullopt, event, args));
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(core->nsp->ack_timeout);
  auto start = [core, frame, deadline](auto done) {
    if (const auto room = core->send_when_room(frame, deadline, done); room != detail::Room::Waiting)
      done(room == detail::Room::Queued);
  };
  co_return co_await detail::await_callback<bool>(std::move(start));
}

void Socket::emit_with_ack(std::string_view event, const Args& args, std::chrono::milliseconds timeout,
                           std::function<void(AckReply)> done) const {
  detail::emit_with_ack_to(*core_->nsp, {core_}, event, args, timeout,
                           [done = std::move(done)](std::vector<AckReply> replies) {
                             if (done) done(std::move(replies.front()));
                           });
}

rt::Task<AckReply> Socket::emit_with_ack(std::string_view event, Args args,
                                         std::optional<std::chrono::milliseconds> timeout) const {
  auto core = core_;
  const auto limit = timeout.value_or(core->nsp->ack_timeout);
  std::string name(event);
  auto start = [core, limit, name, args = std::move(args)](auto done) {
    Socket(core).emit_with_ack(name, args, limit, std::move(done));
  };
  co_return co_await detail::await_callback<AckReply>(std::move(start));
}

void Socket::disconnect() const {
  auto s = core_->session.lock();
  if (!s) return;
  asio::post(s->strand, [s, core = core_] { s->disconnect_socket(core); });
}

const std::string& Namespace::path() const {
  return core_->path;
}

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

EmitResult Namespace::emit(const Targets& targets, std::string_view event, const Args& args) const {
  auto frame = detail::make_frame(sio::encode_event(core_->path, std::nullopt, event, args));
  EmitResult result;
  core_->for_each(targets, [&](const std::shared_ptr<detail::SocketCore>& s) {
    if (s->send(frame))
      ++result.sent;
    else
      result.failed.push_back(s->id);
  });
  return result;
}

rt::Task<EmitResult> Namespace::emit_waiting(Targets targets, std::string event, Args args,
                                             std::optional<std::chrono::milliseconds> limit) const {
  auto core = core_;
  auto frame = detail::make_frame(sio::encode_event(core->path, std::nullopt, event, args));
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(core->ack_timeout);
  auto start = [core, frame, deadline, targets = std::move(targets)](auto done) {
    auto sockets = core->select(targets);
    struct Gather {
      std::mutex mu;
      EmitResult result;
      std::size_t left = 0;
      std::function<void(EmitResult)> finish;
    };
    auto gather = std::make_shared<Gather>();
    gather->left = sockets.size();
    gather->finish = std::move(done);
    if (sockets.empty()) return gather->finish(EmitResult{});
    for (auto& s : sockets) {
      auto count = [gather, id = s->id](bool sent) {
        std::unique_lock lock(gather->mu);
        if (sent)
          ++gather->result.sent;
        else
          gather->result.failed.push_back(id);
        if (--gather->left != 0) return;
        auto result = std::move(gather->result);
        lock.unlock();
        gather->finish(std::move(result));
      };
      if (const auto room = s->send_when_room(frame, deadline, count); room != detail::Room::Waiting)
        count(room == detail::Room::Queued);
    }
  };
  co_return co_await detail::await_callback<EmitResult>(std::move(start));
}

void Namespace::emit_with_ack(const Targets& targets, std::string_view event, const Args& args,
                              std::chrono::milliseconds timeout,
                              std::function<void(std::vector<AckReply>)> done) const {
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

Server::~Server() {
  stop();
}

Namespace Server::add_namespace(std::string path, ConnectHandler on_connect) {
  std::unique_lock lock(core_->ns_mu);
  auto& slot = core_->namespaces[path];
  if (!slot)
    slot = std::make_shared<detail::NamespaceCore>(core_->io, core_->config.ack_timeout, path,
                                                   std::move(on_connect));
  return Namespace(slot);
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
  core_->bound_port = acceptor.local_endpoint(ec).port();
  return ec;
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  const auto endpoint = core_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Server::open_gate() {
  if (!core_->acceptor.is_open() || core_->gate_open.exchange(true)) return;
  if (core_->config.announce) diag::out("server online");
  core_->accept_loop();
}

void Server::stop() {
  core_->close_all();
}

}  // namespace vortiq::servers::socketio
