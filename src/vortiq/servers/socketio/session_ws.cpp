// A session's WebSocket transport. Beast answers the handshake; after it we frame ourselves, so the
// session is the connection's one writer and a single write carries everything queued for the peer.
#include "vortiq/servers/socketio/detail.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace vortiq::servers::socketio::detail {

namespace http = beast::http;
namespace websocket = beast::websocket;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

// Drops the first n bytes of a buffer sequence.
void consume(std::vector<asio::const_buffer>& buffers, std::size_t n) {
  auto it = buffers.begin();
  for (; it != buffers.end() && n >= it->size(); ++it) n -= it->size();
  if (it != buffers.end()) *it += n;
  buffers.erase(buffers.begin(), it);
}

}  // namespace

void WsLink::shutdown() {
  dead = true;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

rt::Task<void> Session::run_websocket(std::shared_ptr<WsLink> link, Request request, bool is_handshake) {
  auto self = shared_from_this();
  if (!is_handshake && !closed && (transport != TransportKind::Polling || probe_ws)) {
    // Another WebSocket for a session that has (or is getting) one: opened, then closed at once.
    websocket::stream<tcp::socket&> extra(link->socket);
    extra.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [ec] = co_await extra.async_accept(request, tuple_awaitable);
    if (!ec) {
      auto bye = make_frame(ws::close_payload(ws::kCloseNormal), ws::Opcode::Close);
      co_await asio::async_write(link->socket, bye->wire(), tuple_awaitable);
    }
    link->shutdown();
    co_return;
  }
  if (!is_handshake && closed) {
    http::response<http::string_body> res{http::status::bad_request, request.version()};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"code":3,"message":"Bad request"})";
    res.prepare_payload();
    co_await http::async_write(link->socket, res, tuple_awaitable);
    co_return;
  }
  if (!is_handshake) probe_ws = link;
  {
    websocket::stream<tcp::socket&> handshake(link->socket);
    handshake.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [ec] = co_await handshake.async_accept(request, tuple_awaitable);
    if (ec) {
      if (is_handshake)
        close(DisconnectReason::TransportError);
      else if (probe_ws == link)
        probe_ws.reset();
      co_return;
    }
  }
  boost::system::error_code ignored;
  link->socket.set_option(tcp::no_delay(true), ignored);  // we gather frames ourselves
  link->socket.non_blocking(true, ignored);               // pump() writes what fits at once
  if (is_handshake) {
    ws = link;
    enqueue(make_frame(open_packet(false)), true);
    start(TransportKind::WebSocket);
  } else {
    spawn_on(strand, [self, link]() -> rt::Task<void> {
      asio::steady_timer timer(self->strand, self->server->config.upgrade_timeout);
      co_await timer.async_wait(tuple_awaitable);
      if (self->probe_ws == link) {
        self->probe_ws.reset();
        link->shutdown();
      }
    });
  }
  co_await read_websocket(std::move(link));
}

rt::Task<void> Session::read_websocket(std::shared_ptr<WsLink> link) {
  for (;;) {
    auto [ec, n] = co_await link->socket.async_read_some(
        asio::buffer(link->reader.prepare(kReadChunk), kReadChunk), tuple_awaitable);
    if (ec) {
      if (link == ws) {
        link->shutdown();
        close(ec == asio::error::eof ? DisconnectReason::TransportClose : DisconnectReason::TransportError);
      } else if (link == probe_ws) {
        probe_ws.reset();  // the upgrade failed; polling goes on
        link->shutdown();
      }
      co_return;
    }
    link->reader.commit(n);
    while (auto message = link->reader.next()) {
      if (!co_await on_ws_message(link, std::move(*message))) co_return;
    }
    if (auto error = link->reader.error()) {
      fail_websocket(link, *error);
      co_return;
    }
  }
}

// False when the link reads no further.
rt::Task<bool> Session::on_ws_message(const std::shared_ptr<WsLink>& link, ws::Message message) {
  const bool active = link == ws;
  switch (message.op) {
    case ws::Opcode::Close:
      if (!active) {
        if (probe_ws == link) probe_ws.reset();
        link->shutdown();
        co_return false;
      }
      if (!closed) link->close_code = ws::close_answer(message.payload);
      close(DisconnectReason::TransportClose);  // our close frame answers it
      peer_finished(link);
      co_return false;
    case ws::Opcode::Ping:
      if (active) {
        push_control(link, make_frame(message.payload, ws::Opcode::Pong));
      } else {
        // A probe has no other writer yet.
        auto pong = make_frame(message.payload, ws::Opcode::Pong);
        auto [ec, n] = co_await asio::async_write(link->socket, pong->wire(), tuple_awaitable);
        co_return !ec;
      }
      co_return true;
    case ws::Opcode::Pong:
      co_return true;
    default:
      break;
  }
  if (closed) co_return true;  // after our close frame, only the peer's close matters
  const bool text = message.op == ws::Opcode::Text;
  if (!active) {
    // Upgrade: "2probe" -> "3probe" and a noop to release the paused poll; then "5".
    if (probe_ws != link) co_return false;
    if (text && message.payload == "2probe") {
      link->probed = true;
      auto probe = make_frame("3probe");
      auto [ec, n] = co_await asio::async_write(link->socket, probe->wire(), tuple_awaitable);
      if (ec || closed) co_return false;
      noop_pending = true;
      wake();
      co_return true;
    }
    if (text && message.payload == "5") {
      probe_ws.reset();
      ws = link;
      transport = TransportKind::WebSocket;
      noop_pending = false;
      wake();  // a poll still waiting answers a noop; what was queued goes out here
      co_return true;
    }
    probe_ws.reset();
    link->shutdown();
    co_return false;
  }
  if (!text) {
    close(DisconnectReason::ParseError);  // binary attachments are not supported
    co_return true;
  }
  if (!engine::valid_utf8(message.payload)) {
    link->close_code = ws::kCloseInvalidPayload;
    close(DisconnectReason::ParseError);
    peer_finished(link);
    co_return false;
  }
  auto packet = engine::decode(message.payload);
  if (!packet) {
    close(DisconnectReason::ParseError);
    co_return true;
  }
  on_packet(std::move(*packet));
  co_return true;
}

void Session::fail_websocket(const std::shared_ptr<WsLink>& link, ws::Error error) {
  if (link != ws) {
    if (probe_ws == link) probe_ws.reset();
    link->shutdown();
    return;
  }
  const bool too_big = error == ws::Error::TooBig;
  if (!closed) link->close_code = too_big ? ws::kCloseTooBig : ws::kCloseProtocolError;
  close(too_big ? DisconnectReason::ParseError : DisconnectReason::TransportError);
  peer_finished(link);
}

void Session::peer_finished(const std::shared_ptr<WsLink>& link) {
  link->peer_done = true;
  if (link->close_sent && !link->writing) link->shutdown();
}

void Session::push_control(const std::shared_ptr<WsLink>& link, Frame frame) {
  if (out_closed.load(std::memory_order_relaxed) || !hold(frame)) return;
  link->control.push_back(std::move(frame));
  pump();
}

bool Session::take_batch(WsLink& link) {
  auto& batch = link.inflight;
  batch.swap(link.control);
  take_all(batch);
  if (batch.empty()) {
    if (!closed) return false;
    batch.push_back(make_frame(ws::close_payload(link.close_code), ws::Opcode::Close));
    link.close_sent = true;
  }
  link.buffers.clear();
  for (const auto& frame : batch) link.buffers.push_back(frame->wire());
  return true;
}

void Session::pump() {
  for (const auto link = ws; link && !link->writing && !link->dead && !link->close_sent;) {
    if (!take_batch(*link)) return;
    // A batch mostly fits in the socket's send buffer: written now, it needs no completion from
    // the scheduler (and no other thread woken for it); only a remainder waits for the socket.
    boost::system::error_code ec;
    while (!link->buffers.empty() && !ec) consume(link->buffers, link->socket.write_some(link->buffers, ec));
    if (ec == asio::error::would_block) {
      link->writing = true;
      write_rest(link);
      return;
    }
    if (!batch_done(link, ec)) return;
  }
}

// Piece by piece rather than one async_write: each piece the peer reads shows that it reads, which keeps a
// large backlog from counting as one that its peer leaves unread.
void Session::write_rest(const std::shared_ptr<WsLink>& link) {
  link->socket.async_write_some(
      link->buffers, [self = shared_from_this(), link](boost::system::error_code ec, std::size_t n) {
        if (!ec) {
          consume(link->buffers, n);
          if (!link->buffers.empty()) {
            self->took_some();
            self->write_rest(link);
            return;
          }
        }
        self->written(link, ec);
      });
}

void Session::written(const std::shared_ptr<WsLink>& link, boost::system::error_code ec) {
  link->writing = false;
  if (batch_done(link, ec)) pump();
}

bool Session::batch_done(const std::shared_ptr<WsLink>& link, boost::system::error_code ec) {
  release(link->inflight);
  link->inflight.clear();
  if (ec) {
    link->shutdown();
    // Closed later, never from here: pump() runs inside enqueue(), whose callers may hold the
    // namespace's lock, which close() takes.
    if (link == ws)
      asio::post(strand, [self = shared_from_this()] { self->close(DisconnectReason::TransportError); });
    return false;
  }
  if (link->close_sent) {
    if (link->peer_done) link->shutdown();  // the close handshake is complete
    return false;
  }
  return true;
}

}  // namespace vortiq::servers::socketio::detail
