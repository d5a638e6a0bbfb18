/*
 * Keeps one WebSocket conversation with the service: four opening frames go out, then received
 * frames are read and answered one after another. livepix_init takes the address apart and picks
 * the TLS or the plain path, and both paths end in the shared loop in converse. That loop has no
 * exit of its own, so a close, an error or a time-out leaves it as a thrown system_error, which
 * livepix_init takes as the end of the connection. The functions that build frames and payloads
 * work on JSON alone and keep no state.
 */
#include "vortiq/live/livepix/push_socket.hpp"
#include "vortiq/rt/accept.hpp"

#include "vortiq/json/access.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/rt/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <optional>

namespace vortiq::live::livepix {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using nlohmann::json;
using vortiq::json::member_or_null;

namespace {

// Serialized compactly with the replace handler: text that is not valid UTF-8 gets substitute
// characters. The strict default would throw a json exception, which the system_error handler in
// livepix_init does not catch. With time 100, a "subscribe" to "widget:abc" becomes
// {"message":{"event":"subscribe","payload":"widget:abc","time":100,"type":1}}.
std::string frame(std::string_view event, json payload, json time) {
  json message = {{"event", event}, {"payload", std::move(payload)}, {"time", std::move(time)}, {"type", 1}};
  return json{{"message", std::move(message)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct Target {
  bool secure = false;
  std::string host;
  std::string port;
  std::string resource;  // path and query
  // Carries the port only when it differs from the scheme's default: 8443 is appended, while 443
  // on a wss address is not.
  std::string host_header;
};

// Gives nothing for text that is no URI, for a scheme other than ws or wss, and for an empty host.
std::optional<Target> parse_target(std::string_view address) {
  auto url = boost::urls::parse_uri(address);
  if (!url) return std::nullopt;
  Target target;
  const auto scheme = url->scheme();
  if (scheme == "wss") {
    target.secure = true;
  } else if (scheme != "ws") {
    return std::nullopt;
  }
  // An IPv6 host comes out without its brackets here, as the resolver needs it; the encoded host
  // used for the header keeps them.
  target.host = std::string(url->host_address());
  if (target.host.empty()) return std::nullopt;
  const std::string default_port = target.secure ? "443" : "80";
  target.port = url->has_port() ? std::string(url->port()) : default_port;
  target.resource = std::string(url->encoded_path());
  if (target.resource.empty()) target.resource = "/";
  if (url->has_query()) target.resource += "?" + std::string(url->encoded_query());
  target.host_header = std::string(url->encoded_host());
  if (target.port != default_port) target.host_header += ":" + target.port;
  return target;
}

// Runs the exchange after the handshake: opening frames, then the receive loop.
template <class Stream>
rt::Task<void> converse(websocket::stream<Stream>& ws, const SocketOptions& options, const json& token_answer,
                        const json& widget_answer, const std::string& widget_id) {
  // Stays in force for every later write on this stream, the answers in the receive loop included.
  ws.binary(true);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The returned vector lives as long as the loop, so each buffer stays valid while its write is
  // suspended.
  for (const auto& opening : livepix_opening_frames(token_answer, widget_answer, widget_id, now.count())) {
    co_await ws.async_write(asio::buffer(opening), asio::use_awaitable);
  }
  // Tells that the frames were sent, not that the service accepted them: nothing has been read
  // yet.
  if (options.on_subscribed) options.on_subscribed();
  beast::flat_buffer buffer;
  for (;;) {
    co_await ws.async_read(buffer, asio::use_awaitable);
    const bool binary = ws.got_binary();
    const std::string text = beast::buffers_to_string(buffer.data());
    // Emptied before any skip below, because async_read appends: a frame left in place would run
    // into the next one.
    buffer.consume(buffer.size());
    if (!binary) continue;
    // The depth-limited reader: parts of the frame are copied into the answer and written out again.
    auto parsed = vortiq::json::parse_value(text);
    if (!parsed) continue;
    const json received = std::move(*parsed);
    const json& message = member_or_null(received, "message");
    const json& event = member_or_null(message, "event");
    if (event == "notification:show") {
      const json& donation =
          member_or_null(member_or_null(member_or_null(message, "payload"), "data"), "data");
      // Spawned rather than awaited, so a slow donation handler holds up neither the confirmation
      // nor the answers to later pings. A notification whose data is no object is still confirmed
      // below.
      if (donation.is_object() && options.on_donation)
        rt::spawn(options.on_donation(livepix_pix_payload(donation)));
    }
    // Beast allows one outstanding message write per stream. Writing only from this coroutine,
    // each write awaited, keeps to that; a write from the donation task would break it.
    if (auto answer = livepix_answer_frame(received)) {
      co_await ws.async_write(asio::buffer(*answer), asio::use_awaitable);
    }
  }
}

rt::Task<void> connect_plain(const Target& target, const SocketOptions& options, const json& token_answer,
                             const json& widget_answer, const std::string& widget_id) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  websocket::stream<beast::tcp_stream> ws(executor);
  // The deadline is a point in time, so what the name lookup uses up is taken from the time left
  // for the connect.
  beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
  const auto endpoints = co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
  rt::keep_from_started_programs(beast::get_lowest_layer(ws).socket());
  beast::get_lowest_layer(ws).expires_never();  // the WebSocket's own time-outs from here on
  // The last value turns on keep-alive pings: Beast sends one after half the idle time without
  // traffic, 30 seconds for an idle time-out of 60, so a quiet but living peer is not dropped.
  ws.set_option(websocket::stream_base::timeout{options.handshake_timeout, options.idle_timeout, true});
  co_await ws.async_handshake(target.host_header, target.resource, asio::use_awaitable);
  auto conversation = converse(ws, options, token_answer, widget_answer, widget_id);
  co_await std::move(conversation);
}

rt::Task<void> connect_secure(const Target& target, const SocketOptions& options, const json& token_answer,
                              const json& widget_answer, const std::string& widget_id) {
  auto executor = co_await asio::this_coro::executor;
  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(ssl::verify_peer);
  tcp::resolver resolver(executor);
  websocket::stream<ssl::stream<beast::tcp_stream>> ws(executor, tls);
  auto& tls_stream = ws.next_layer();
  // Verifying the chain shows only that some trusted authority signed the certificate; this check
  // ties it to the host that was asked for.
  tls_stream.set_verify_callback(ssl::host_name_verification(target.host));
  // The server name travels in the first TLS message, so it has to be set before the handshake.
  // Servers with several names on one address choose their certificate by it.
  if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), target.host.c_str())) co_return;
  beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
  const auto endpoints = co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
  rt::keep_from_started_programs(beast::get_lowest_layer(ws).socket());
  // Set afresh so that the TLS handshake gets its full time, whatever the lookup and connect took.
  beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
  co_await tls_stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
  // The TCP layer's deadline must be off before the WebSocket's own time-outs take over, or it
  // would later cut a working connection.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout{options.handshake_timeout, options.idle_timeout, true});
  co_await ws.async_handshake(target.host_header, target.resource, asio::use_awaitable);
  auto conversation = converse(ws, options, token_answer, widget_answer, widget_id);
  co_await std::move(conversation);
}

}  // namespace

std::vector<std::string> livepix_opening_frames(const json& token_answer, const json& widget_answer,
                                                const std::string& widget_id, std::int64_t unix_seconds) {
  // Written as JSON, so the type shows in the channel name: the number 42 gives user:widgets:42,
  // the string "42" gives user:widgets:"42" with its quotes.
  const std::string user =
      member_or_null(widget_answer, "userId").dump(-1, ' ', false, json::error_handler_t::replace);
  return {
      frame("auth", member_or_null(token_answer, "token"), unix_seconds),
      frame("subscribe", "widget:" + widget_id, unix_seconds),
      frame("subscribe", "user:widgets:notification:" + user, unix_seconds),
      frame("subscribe", "user:widgets:" + user, unix_seconds),
  };
}

// The confirmation takes "id" from the outer object but "time" from the message inside it:
// {"id":"a1","message":{"event":"notification:show","time":5}} is answered with payload "a1" and
// time 5. Other events get no answer.
std::optional<std::string> livepix_answer_frame(const json& received) {
  const json& message = member_or_null(received, "message");
  const json& event = member_or_null(message, "event");
  if (event == "ping")
    return frame("pong", member_or_null(message, "payload"), member_or_null(message, "time"));
  if (event == "notification:show")
    return frame("confirmation", member_or_null(received, "id"), member_or_null(message, "time"));
  return std::nullopt;
}

// Flattens the nested amount: {"amount":{"value":500,"currency":"BRL"},"author":"Ana"} becomes
// amount 500, currency "BRL", username "Ana" and a null message.
json livepix_pix_payload(const json& donation) {
  const json& amount = member_or_null(donation, "amount");
  return json{{"amount", member_or_null(amount, "value")},
              {"currency", member_or_null(amount, "currency")},
              {"username", member_or_null(donation, "author")},
              {"message", member_or_null(donation, "message")}};
}

// The arguments are taken by value on purpose: the coroutines below hold references to them across
// every suspension, and this frame keeps them alive until the connection ends.
rt::Task<void> livepix_init(SocketOptions options, json token_answer, json widget_answer,
                            std::string widget_id) {
  const auto target = parse_target(options.url);
  // An unusable address looks to the caller like a connection that has already ended; no error is
  // raised.
  if (!target) co_return;
  try {
    if (target->secure) {
      auto connection = connect_secure(*target, options, token_answer, widget_answer, widget_id);
      co_await std::move(connection);
    } else {
      auto connection = connect_plain(*target, options, token_answer, widget_answer, widget_id);
      co_await std::move(connection);
    }
  } catch (const boost::system::system_error&) {
    // Any failure of the socket ends this connection; the client decides whether another follows.
  }
}

}  // namespace vortiq::live::livepix
