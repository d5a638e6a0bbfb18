#include "vortiq/servers/socketio/detail.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/random.h>

#include <cerrno>
#include <iostream>

namespace vortiq::servers::socketio::detail {

namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::string random_id() {
  unsigned char bytes[15];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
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

void guarded(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::cerr << "socket.io: " << what << " failed: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "socket.io: " << what << " failed\n";
  }
}

namespace {

void spawn_on(const Strand& strand, std::function<rt::Task<void>()> fn) {
  asio::co_spawn(strand, std::move(fn), [](std::exception_ptr e) {
    if (e) rt::report_task_failure(e);
  });
}

}  // namespace

Session::Session(std::shared_ptr<ServerCore> server, std::string sid, std::shared_ptr<const Handshake> handshake)
    : server(std::move(server)),
      sid(std::move(sid)),
      strand(asio::make_strand(this->server->io)),
      handshake(std::move(handshake)),
      poll_timer(strand),
      write_timer(strand),
      ping_timer(strand),
      connect_timer(strand) {}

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
  spawn_on(strand, [self] { return self->heartbeat(); });
  connect_timer.expires_after(server->config.connect_timeout);
  connect_timer.async_wait([self](boost::system::error_code ec) {
    if (!ec && !self->joined) self->close(DisconnectReason::TransportClose);
  });
}

bool Session::enqueue(Frame frame, bool control) {
  bool notify = false;
  {
    std::lock_guard lock(out_mu);
    if (out_closed) return false;
    if (!control) {
      if (queued_user >= server->config.max_buffer) return false;
      ++queued_user;
    }
    out.push_back(std::move(frame));
    notify = !wake_posted;
    wake_posted = true;
  }
  if (notify) {
    asio::post(strand, [self = shared_from_this()] {
      {
        std::lock_guard lock(self->out_mu);
        self->wake_posted = false;
      }
      self->wake();
    });
  }
  return true;
}

std::deque<Frame> Session::take_all() {
  std::deque<Frame> frames;
  std::lock_guard lock(out_mu);
  frames.swap(out);
  queued_user = 0;
  return frames;
}

void Session::wake() {
  poll_timer.cancel();
  write_timer.cancel();
}

void Session::close(DisconnectReason reason) {
  if (closed) return;
  closed = true;
  {
    std::lock_guard lock(out_mu);
    out_closed = true;
  }
  connect_timer.cancel();
  wake();
  auto leaving = std::move(sockets);
  sockets.clear();
  for (auto& [nsp, socket] : leaving) {
    socket->nsp->remove(socket->id);
    socket->closed(reason);
  }
  server->remove_session(sid);
  if (probe_ws) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*probe_ws).socket().close(ignored);
    probe_ws.reset();
  }
  // The writer closes the WebSocket gracefully; a peer that stopped reading gets a hard close.
  ping_timer.expires_after(std::chrono::seconds(2));
  ping_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || !self->ws) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*self->ws).socket().close(ignored);
  });
}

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
      if (awaiting_pong) {
        pong_seen = true;
        ping_timer.cancel();
      }
      return;
    case engine::Type::Ping:
      enqueue(make_frame("3" + packet.data), true);
      return;
    case engine::Type::Message:
      if (packet.binary) close(DisconnectReason::ParseError);  // binary attachments are not supported
      else on_message(packet.data);
      return;
    case engine::Type::Close:
      close(DisconnectReason::TransportClose);
      return;
    case engine::Type::Noop:
      return;
    case engine::Type::Open:
    case engine::Type::Upgrade:
      break;
  }
  close(DisconnectReason::ParseError);
}

void Session::send_direct(const sio::Packet& packet) { enqueue(make_frame(sio::encode_message(packet)), true); }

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
      auto socket = it->second;
      sockets.erase(it);
      socket->nsp->remove(socket->id);
      socket->closed(DisconnectReason::ClientNamespaceDisconnect);
      return;
    }
    case sio::Type::Event: {
      auto it = sockets.find(packet->nsp);
      if (it == sockets.end()) return;  // not joined: dropped, as the reference server does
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
      it->second->on_ack(*packet->id, Args(std::make_move_iterator(array.begin()), std::make_move_iterator(array.end())));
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
  auto hs = std::make_shared<Handshake>(*handshake);
  if (packet.data) hs->auth = std::move(*packet.data);
  auto socket = std::make_shared<SocketCore>(random_id(), nsp, weak_from_this(), std::move(hs));
  std::optional<std::string> refusal;
  if (nsp->on_connect) {
    guarded("connect handler", [&] { refusal = nsp->on_connect(socket->handle()); });
  }
  if (refusal) {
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
  socket->admit();
}

void Session::disconnect_socket(const std::shared_ptr<SocketCore>& socket) {
  auto it = sockets.find(socket->nsp->path);
  if (it == sockets.end() || it->second != socket) return;
  sockets.erase(it);
  sio::Packet packet;
  packet.type = sio::Type::Disconnect;
  packet.nsp = socket->nsp->path;
  send_direct(packet);
  socket->nsp->remove(socket->id);
  socket->closed(DisconnectReason::ServerNamespaceDisconnect);
}

rt::Task<std::optional<std::string>> Session::poll() {
  if (closed) co_return std::string("1");
  if (transport != TransportKind::Polling) co_return std::nullopt;
  if (poll_active) {  // overlapping GETs
    close(DisconnectReason::TransportError);
    co_return std::nullopt;
  }
  poll_active = true;
  std::string body;
  for (;;) {
    auto frames = take_all();
    if (!frames.empty()) {
      std::size_t size = frames.size();
      for (const auto& f : frames) size += f->size();
      body.reserve(size);
      for (const auto& f : frames) {
        if (!body.empty()) body.push_back(engine::kRecordSeparator);
        body.append(*f);
      }
      break;
    }
    if (closed) {
      body = "1";
      break;
    }
    if (noop_pending || transport != TransportKind::Polling) {
      noop_pending = false;
      body = "6";
      break;
    }
    poll_timer.expires_at(asio::steady_timer::time_point::max());
    co_await poll_timer.async_wait(tuple_awaitable);
  }
  poll_active = false;
  co_return body;
}

rt::Task<bool> Session::post(std::string body) {
  if (closed || transport != TransportKind::Polling) co_return false;
  auto packets = engine::decode_payload(body);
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

rt::Task<void> Session::ws_writer(std::shared_ptr<WebSocket> socket) {
  for (;;) {
    auto frames = take_all();
    if (frames.empty()) {
      if (closed) break;
      write_timer.expires_at(asio::steady_timer::time_point::max());
      co_await write_timer.async_wait(tuple_awaitable);
      continue;
    }
    for (const auto& frame : frames) {
      auto [ec, n] = co_await socket->async_write(asio::buffer(*frame), tuple_awaitable);
      if (ec) {
        close(DisconnectReason::TransportError);
        co_return;
      }
    }
  }
  co_await socket->async_close(websocket::close_code::normal, tuple_awaitable);
}

rt::Task<void> Session::run_websocket(std::shared_ptr<WebSocket> socket, Request request, bool is_handshake) {
  auto self = shared_from_this();
  if (!is_handshake && (closed || transport != TransportKind::Polling || probe_ws)) {
    http::response<http::string_body> res{http::status::bad_request, request.version()};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"code":3,"message":"Bad request"})";
    res.prepare_payload();
    co_await http::async_write(socket->next_layer(), res, tuple_awaitable);
    co_return;
  }
  if (!is_handshake) probe_ws = socket;
  socket->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  socket->read_message_max(server->config.max_payload);
  auto [aec] = co_await socket->async_accept(request, tuple_awaitable);
  if (aec) {
    if (is_handshake) close(DisconnectReason::TransportError);
    else if (probe_ws == socket) probe_ws.reset();
    co_return;
  }
  if (is_handshake) {
    ws = socket;
    enqueue(make_frame(open_packet(false)), true);
    start(TransportKind::WebSocket);
    spawn_on(strand, [self, socket] { return self->ws_writer(socket); });
  } else {
    spawn_on(strand, [self, socket]() -> rt::Task<void> {
      asio::steady_timer timer(self->strand, self->server->config.upgrade_timeout);
      co_await timer.async_wait(tuple_awaitable);
      if (self->probe_ws == socket) {
        self->probe_ws.reset();
        boost::system::error_code ignored;
        beast::get_lowest_layer(*socket).socket().close(ignored);
      }
    });
  }
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await socket->async_read(buffer, tuple_awaitable);
    if (closed) break;
    const bool active = socket == ws;
    if (ec) {
      if (active) {
        close(ec == websocket::error::message_too_big ? DisconnectReason::ParseError
              : ec == websocket::error::closed       ? DisconnectReason::TransportClose
                                                     : DisconnectReason::TransportError);
      } else if (probe_ws == socket) {
        probe_ws.reset();  // the upgrade failed; polling goes on
      }
      break;
    }
    const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (!active) {
      // Upgrade: "2probe" -> "3probe" and a noop to release the paused poll; then "5".
      if (probe_ws != socket) break;
      if (socket->got_text() && text == "2probe") {
        auto [wec, wn] = co_await socket->async_write(asio::buffer(std::string_view("3probe")), tuple_awaitable);
        if (wec || closed) break;
        noop_pending = true;
        wake();
        continue;
      }
      if (socket->got_text() && text == "5") {
        probe_ws.reset();
        ws = socket;
        transport = TransportKind::WebSocket;
        noop_pending = false;
        wake();  // a poll still waiting answers a noop
        spawn_on(strand, [self, socket] { return self->ws_writer(socket); });
        continue;
      }
      probe_ws.reset();
      boost::system::error_code ignored;
      beast::get_lowest_layer(*socket).socket().close(ignored);
      break;
    }
    if (!socket->got_text()) {
      close(DisconnectReason::ParseError);  // binary attachments are not supported
      break;
    }
    auto packet = engine::decode(text);
    if (!packet) {
      close(DisconnectReason::ParseError);
      break;
    }
    on_packet(std::move(*packet));
    if (closed) break;
  }
}

}  // namespace vortiq::servers::socketio::detail
