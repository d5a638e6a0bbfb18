// The listener's HTTP side: "/" and CORS, the origin check, and the Engine.IO endpoint's
// request checks before a session takes over.
#include "vortiq/base/percent.hpp"
#include "vortiq/servers/common/host.hpp"
#include "vortiq/servers/socketio/detail.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <unordered_map>

namespace vortiq::servers::socketio::detail {

namespace common = vortiq::servers::common;

namespace http = beast::http;
// The result arrives as a tuple with the error code first instead of as an exception, so
// serve_connection can tell an oversized body from a closed connection.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

using Response = http::response<http::string_body>;

// What a client sends in a query part with a bad escape reaches the checks as it came.
std::string percent_decode(std::string_view text) {
  return *vortiq::percent_decode(text, true, BadEscape::undecoded);
}

// A repeated key keeps its first value, because emplace never overwrites, and a part without "="
// gets an empty one: "a=1&a=2&b" gives a = "1" and b = "".
std::unordered_map<std::string, std::string> parse_query(std::string_view query) {
  std::unordered_map<std::string, std::string> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    out.emplace(percent_decode(part.substr(0, eq)),
                eq == std::string_view::npos ? "" : percent_decode(part.substr(eq + 1)));
    // Needed for the last part: npos + 1 wraps to 0, so remove_prefix would remove nothing and the
    // loop would never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

void add_cors(Response& res, bool preflight) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_expose_headers, "*");
  if (preflight) {
    res.set(http::field::access_control_allow_methods, "*");
    res.set(http::field::access_control_allow_headers, "*");
  }
}

// Version and keep-alive are copied from the request, and serve_connection later reads
// keep_alive() back to decide whether to go on. The version must be set first, since it decides
// how keep-alive is expressed, and prepare_payload() must follow the body, whose length it puts in
// the header.
Response make_response(const Request& req, http::status status, std::string_view type, std::string body) {
  Response res{status, req.version()};
  if (!type.empty()) res.set(http::field::content_type, type);
  res.body() = std::move(body);
  res.keep_alive(req.keep_alive());
  add_cors(res, false);
  res.prepare_payload();
  return res;
}

// The error answers of the reference Engine.IO server.
enum class EngineError {
  // Each value is both the "code" the client sees and the index of its text in engine_error, so
  // the two lists must stay in step.
  UnknownTransport = 0,
  UnknownSid = 1,
  BadHandshakeMethod = 2,
  BadRequest = 3,
  Forbidden = 4,
  UnsupportedProtocolVersion = 5
};

// UnknownSid, for example, becomes status 400 with code 1 and "Session ID unknown"; Forbidden
// alone answers 403.
Response engine_error(const Request& req, EngineError error) {
  static constexpr std::string_view messages[] = {
      "Transport unknown", "Session ID unknown", "Bad handshake method",
      "Bad request",       "Forbidden",          "Unsupported protocol version"};
  const int code = static_cast<int>(error);
  Json body = {{"code", code}, {"message", messages[code]}};
  return make_response(req,
                       error == EngineError::Forbidden ? http::status::forbidden : http::status::bad_request,
                       "application/json", body.dump());
}

// Copies everything out of the request, which may be moved away right afterwards. The query is
// kept undecoded, header names are lowercased so that lookups need not care about case, and a
// repeated header stays as separate entries.
std::shared_ptr<const Handshake> make_handshake(const Request& req, std::string_view query) {
  auto hs = std::make_shared<Handshake>();
  hs->query = std::string(query);
  for (const auto& field : req) {
    std::string name(field.name_string());
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast to unsigned char.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    hs->headers.emplace_back(std::move(name), std::string(field.value()));
  }
  return hs;
}

// Moves the connection onto the session's strand and lets the session run the WebSocket.
void hand_over(beast::tcp_stream& stream, const std::shared_ptr<Session>& session, Request req,
               bool handshake) {
  auto socket = stream.release_socket();
  boost::system::error_code ec;
  // Read while the socket still owns its handle: the protocol is needed to adopt that handle again
  // below.
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return;
  // A socket's executor is fixed at construction, so the native handle is released and wrapped
  // anew. From here its completions run on the session's strand, as WsLink requires.
  tcp::socket moved(session->strand, protocol, socket.release());
  auto link = std::make_shared<WsLink>(std::move(moved), session->server->config.max_payload);
  asio::co_spawn(
      session->strand,
      [session, link, req = std::move(req), handshake]() mutable {
        // run_websocket is a member coroutine and holds no reference to its session; the captured
        // pointer keeps it alive, as co_spawn keeps this lambda until the coroutine ends.
        return session->run_websocket(link, std::move(req), handshake);
      },
      [](std::exception_ptr e) {
        if (e) rt::report_task_failure(e);
      });
}

}  // namespace

// Handles one request per turn of the loop, so requests on a connection are answered strictly in
// order. It ends either by giving the socket to a session as a WebSocket, or by leaving the loop
// for the shutdown at the bottom.
rt::Task<void> serve_connection(std::shared_ptr<ServerCore> server, tcp::socket socket) {
  const auto& config = server->config;
  beast::tcp_stream stream(std::move(socket));
  // Outlives the single request: bytes read past its end stay here for the next turn, while the
  // parser can take only one message and is made anew.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(config.max_payload);
    // Covers the wait for a request as well as reading it, so an idle keep-alive connection ends
    // after 60 seconds.
    stream.expires_after(std::chrono::seconds(60));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    if (ec == http::error::body_limit) {
      // An oversized polling body closes its session.
      const auto& head = parser.get();
      const std::string_view target = head.target();
      const auto q = target.find('?');
      const auto query = parse_query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
      if (auto it = query.find("sid"); it != query.end()) {
        // close() belongs to the strand, so it is posted there. An unknown sid changes nothing:
        // the client gets the 413 either way.
        if (auto session = server->find_session(it->second))
          asio::post(session->strand, [session] { session->close(DisconnectReason::ParseError); });
      }
      // Only carries what make_response reads. Keep-alive is off because the rest of the body is
      // still unread and would be parsed as the next request.
      Request req;
      req.version(head.version());
      req.keep_alive(false);
      auto res = make_response(req, http::status::payload_too_large, "text/plain", "Payload Too Large");
      co_await http::async_write(stream, res, tuple_awaitable);
      break;
    }
    if (ec) break;
    Request req = parser.release();
    // This view and those cut from it point into req, so they must not be used once req has been
    // moved.
    const std::string_view target = req.target();
    const auto qpos = target.find('?');
    const std::string_view path = target.substr(0, qpos);
    const std::string_view raw_query =
        qpos == std::string_view::npos ? std::string_view() : target.substr(qpos + 1);
    const bool engine_path = path == "/socket.io/" || path == "/socket.io";

    std::optional<Response> answer;
    // Empty when the header is missing, as with clients other than browsers, and then only the
    // Host check applies. Both checks precede the routing, so they cover preflights and "/" too.
    const std::string_view origin = req[http::field::origin];
    if (!common::loopback_host(req[http::field::host], server->bound_port)) {
      answer = engine_path ? engine_error(req, EngineError::Forbidden)
                           : make_response(req, http::status::forbidden, "text/plain", "Forbidden");
    } else if (!origin.empty() && !server->origin_allowed(origin)) {
      answer = engine_path ? engine_error(req, EngineError::Forbidden)
                           : make_response(req, http::status::forbidden, "text/plain", "Forbidden");
    } else if (req.method() == http::verb::options) {
      answer = make_response(req, http::status::no_content, "", "");
      add_cors(*answer, true);
    } else if (path == "/") {
      answer = req.method() == http::verb::get || req.method() == http::verb::head
                   ? make_response(req, http::status::ok, "text/plain; charset=utf-8", "Hello, World!")
                   : make_response(req, http::status::method_not_allowed, "", "");
    } else if (!engine_path) {
      answer = make_response(req, http::status::not_found, "", "");
    } else {
      const auto query = parse_query(raw_query);
      // A missing key and an empty value look alike here. sid is therefore looked up by iterator:
      // "sid=" counts as a given id, not as a new handshake.
      const auto get = [&](const char* key) -> std::string_view {
        auto it = query.find(key);
        return it == query.end() ? std::string_view() : std::string_view(it->second);
      };
      const std::string_view transport = get("transport");
      const bool upgrade = beast::websocket::is_upgrade(req);
      const auto sid_it = query.find("sid");
      // The first failing check picks the error: transport=foo with EIO=3 answers code 0, not 5.
      if (transport != "polling" && transport != "websocket") {
        answer = engine_error(req, EngineError::UnknownTransport);
      } else if (get("EIO") != "4") {
        answer = engine_error(req, EngineError::UnsupportedProtocolVersion);
      } else if ((transport == "websocket") != upgrade) {
        answer = engine_error(req, EngineError::BadRequest);
      } else if (sid_it != query.end()) {
        auto session = server->find_session(sid_it->second);
        if (!session) {
          answer = engine_error(req, EngineError::UnknownSid);
        } else if (upgrade) {
          // The socket and req are gone after this, so the coroutine returns at once and skips the
          // shared write and the shutdown.
          hand_over(stream, session, std::move(req), false);
          co_return;
        } else if (req.method() == http::verb::get) {
          // How long a poll waits is the session's decision, so the read's deadline is lifted; the
          // write below sets its own.
          stream.expires_never();
          // Lambdas are named before co_await: g++ 12 destroys a temporary's captures twice there.
          auto poll_job = [session] { return session->poll(); };
          auto body = co_await asio::co_spawn(session->strand, std::move(poll_job), asio::use_awaitable);
          if (!body) {
            answer = engine_error(req, EngineError::BadRequest);
          } else {
            // Written here and not by the shared write below, because a failure must also close
            // the session.
            auto res = make_response(req, http::status::ok, "text/plain; charset=UTF-8", std::move(*body));
            stream.expires_after(std::chrono::seconds(30));
            auto [wec, wn] = co_await http::async_write(stream, res, tuple_awaitable);
            if (wec) {
              // The packets of this answer are lost: the session cannot go on.
              asio::post(session->strand, [session] { session->close(DisconnectReason::TransportError); });
              break;
            }
            if (!res.keep_alive()) break;
            continue;
          }
        } else if (req.method() == http::verb::post) {
          // Only the body is moved out; version and keep-alive stay in req for the answer.
          auto post_job = [session, body = std::move(req.body())]() mutable {
            return session->post(std::move(body));
          };
          const bool ok = co_await asio::co_spawn(session->strand, std::move(post_job), asio::use_awaitable);
          answer = ok ? make_response(req, http::status::ok, "text/html", "ok")
                      : engine_error(req, EngineError::BadRequest);
        } else {
          answer = engine_error(req, EngineError::BadRequest);
        }
      } else if (req.method() != http::verb::get) {
        // Without a sid a PUT gets code 2; with a known one it gets code 3 above.
        answer = engine_error(req, EngineError::BadHandshakeMethod);
      } else {
        auto session = server->create_session(make_handshake(req, raw_query));
        if (upgrade) {
          hand_over(stream, session, std::move(req), true);
          co_return;
        }
        // start() and open_packet() run on the strand in one job, so the session is started before
        // its open packet is built.
        auto open_job = [session]() -> rt::Task<std::string> {
          session->start(TransportKind::Polling);
          co_return session->open_packet(true);
        };
        auto open = co_await asio::co_spawn(session->strand, std::move(open_job), asio::use_awaitable);
        answer = make_response(req, http::status::ok, "text/plain; charset=UTF-8", std::move(open));
      }
    }
    // Every branch that gets here has set answer; a delivered poll and a WebSocket have left this
    // turn already.
    stream.expires_after(std::chrono::seconds(30));
    auto [wec, wn] = co_await http::async_write(stream, *answer, tuple_awaitable);
    if (wec || !answer->keep_alive()) break;
  }
  // Ends our sending side after the last answer. An error is ignored, since the peer may have gone
  // already.
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace vortiq::servers::socketio::detail
