#include "vortiq/platform/browser/page_server.hpp"

#include "vortiq/base/percent.hpp"
#include "vortiq/base/utf8.hpp"
#include "vortiq/platform/bridge/bridge_script.hpp"
#include "vortiq/platform/bridge/pages.hpp"
#include "vortiq/platform/bridge/secret.hpp"
#include "vortiq/rt/accept.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/common/ws_frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace vortiq::platform::browser {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ws = servers::common::ws;
using tcp = asio::ip::tcp;
using framework::Error;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kSocketPath = "/__vortiq/ws";
constexpr std::string_view kBridgePath = "/__vortiq/bridge.js";
constexpr std::string_view kAssetPrefix = "/__vortiq/asset";
// Where the redirect of a printed address hands the page its key: the fragment never reaches any server.
constexpr std::string_view kKeyFragment = "#vortiq-key=";
constexpr std::size_t kMaxMessage = 64u << 20;  // far above any message of the front end
constexpr std::size_t kMaxQueued = 256u << 20;  // a page that stops reading is dropped before memory runs out
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::size_t kSecretBytes = 32;
// Bounds on what a local caller can make the server hold by asking for addresses and opening them.
constexpr std::size_t kMaxPendingTokens = 64;
constexpr std::size_t kMaxSessions = 256;

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Target {
  std::string path;                                        // still percent-encoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::optional<std::string> param(std::string_view key) const {
    for (const auto& [name, value] : query) {
      if (name == key) return value;
    }
    return std::nullopt;
  }
  std::string without(std::string_view key) const {
    std::string text = path;
    char separator = '?';
    for (const auto& [name, value] : query) {
      if (name == key) continue;
      text += separator + percent_encode(name) + "=" + percent_encode(value);
      separator = '&';
    }
    return text;
  }
};

Target parse_target(std::string_view target) {
  Target parsed;
  const auto mark = target.find('?');
  parsed.path = std::string(target.substr(0, mark));
  if (mark == std::string_view::npos) return parsed;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    parsed.query.emplace_back(
        bridge::percent_decode(pair.substr(0, equals)),
        equals == std::string_view::npos ? "" : bridge::percent_decode(pair.substr(equals + 1)));
  }
  return parsed;
}

std::optional<std::string> cookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    std::string_view pair = header.substr(0, semicolon);
    header = semicolon == std::string_view::npos ? std::string_view{} : header.substr(semicolon + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return std::string(pair.substr(equals + 1));
  }
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;

// Secrets held for comparison: every lookup compares with each of them in full, so neither its time
// nor its result tells how much of a guess was right. The oldest ones go first once `limit` is reached.
class SecretSet {
 public:
  explicit SecretSet(std::size_t limit) : limit_(limit) {}

  void add(std::string secret, Clock::time_point expires = Clock::time_point::max()) {
    std::erase_if(entries_, [now = Clock::now()](const Entry& entry) { return entry.expires <= now; });
    if (entries_.size() >= limit_) entries_.pop_front();
    entries_.push_back({std::move(secret), expires});
  }
  bool holds(std::string_view candidate) const { return find(candidate) != entries_.end(); }
  // True once for each secret added: a second call with it, or one after it expired, is false.
  bool take(std::string_view candidate) {
    const auto found = find(candidate);
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
  }

 private:
  struct Entry {
    std::string secret;
    Clock::time_point expires;
  };
  std::deque<Entry>::const_iterator find(std::string_view candidate) const {
    const auto now = Clock::now();
    auto found = entries_.end();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (bridge::constant_time_equal(entry->secret, candidate) && entry->expires > now) found = entry;
    }
    return found;
  }

  std::size_t limit_;
  std::deque<Entry> entries_;
};

template <class Body>
void common_headers(http::response<Body>& response) {
  response.set(http::field::cache_control, "no-cache");
  response.set("X-Content-Type-Options", "nosniff");
  // Pages frame the local web server; the address they came from must not travel along.
  response.set("Referrer-Policy", "no-referrer");
}

http::message_generator text_response(const Request& request, http::status status, std::string body,
                                      std::string_view type = "text/plain; charset=utf-8") {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, type);
  common_headers(response);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

class Session;

}  // namespace

struct PageServer::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, Clock::duration token_lifetime)
      : io(io), acceptor(asio::make_strand(io)), token_lifetime(token_lifetime) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string cookie_name;

  const Clock::duration token_lifetime;
  std::mutex access_mutex;
  SecretSet tokens{kMaxPendingTokens};
  SecretSet sessions{kMaxSessions};
  SecretSet keys{kMaxSessions};

  std::string issue_token() {
    std::string token = bridge::random_hex(kSecretBytes);
    std::lock_guard lock(access_mutex);
    tokens.add(token, Clock::now() + token_lifetime);
    return token;
  }
  bool token_fresh(std::string_view token) {
    std::lock_guard lock(access_mutex);
    return tokens.holds(token);
  }
  bool session_live(std::string_view session) {
    std::lock_guard lock(access_mutex);
    return sessions.holds(session);
  }
  bool key_live(std::string_view key) {
    std::lock_guard lock(access_mutex);
    return keys.holds(key);
  }
  struct Grant {
    std::string session;  // the cookie: lets the browser load the front end's files
    std::string key;      // what the page itself presents for the socket and the data folder's files
  };
  // What a fresh token is traded for; nullopt when the token is spent (also by a racing request).
  std::optional<Grant> trade(std::string_view token) {
    Grant grant{bridge::random_hex(kSecretBytes), bridge::random_hex(kSecretBytes)};
    std::lock_guard lock(access_mutex);
    if (!tokens.take(token)) return std::nullopt;
    sessions.add(grant.session);
    keys.add(grant.key);
    return grant;
  }

  std::shared_mutex mutex;  // content, stopped; hooks run under the shared lock
  std::shared_ptr<const PageContent> content;
  bool stopped = false;

  std::mutex connections_mutex;
  std::map<std::uint64_t, std::function<void()>> closers;  // how to close each open connection
  std::uint64_t last_connection = 0;
  std::atomic<SessionId> last_session{0};

  std::shared_ptr<const PageContent> current() {
    std::shared_lock lock(mutex);
    return stopped ? nullptr : content;
  }
  template <class F>
  void with_hooks(F f) {
    std::shared_lock lock(mutex);
    if (!stopped && content) f(*content);
  }

  std::uint64_t track(std::function<void()> closer) {
    std::lock_guard lock(connections_mutex);
    closers.emplace(++last_connection, std::move(closer));
    return last_connection;
  }
  void untrack(std::uint64_t id) {
    std::lock_guard lock(connections_mutex);
    closers.erase(id);
  }

  bool host_allowed(std::string_view host) const {
    const std::string port_text = ":" + std::to_string(port);
    const std::string value = lower(host);
    return value == "127.0.0.1" + port_text || value == "localhost" + port_text;
  }
  bool origin_allowed(std::string_view origin) const {
    const std::string port_text = ":" + std::to_string(port);
    const std::string value = lower(origin);
    return value == "http://127.0.0.1" + port_text || value == "http://localhost" + port_text;
  }
};

namespace {

// One page's WebSocket; every operation runs on the connection's strand. Beast answers the handshake;
// after it the session frames itself, so that it is the socket's one writer and what is queued for the
// page in one turn goes out in one write.
class Session final : public PageSession, public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<PageServer::State> server, SessionId id, std::string label, tcp::socket socket)
      : server_(std::move(server)),
        id_(id),
        label_(std::move(label)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()) {}

  SessionId id() const override { return id_; }

  void send(std::string message) override { hand_over(Outgoing{std::move(message), std::nullopt}); }

  void close(CloseReason reason) override { hand_over(Outgoing{{}, reason}); }

  rt::Task<void> run(Request request) {
    auto connection = server_->track([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close(CloseReason::stopping);
    });
    bool accepted = false;
    {
      websocket::stream<tcp::socket&> handshake(socket_);
      handshake.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      auto [refused] = co_await handshake.async_accept(request, tuple_awaitable);
      accepted = !refused && !dead_;
    }
    if (accepted) {
      beast::error_code ignored;
      socket_.non_blocking(true, ignored);  // flush() writes what fits at once
      open_ = true;
      server_->with_hooks([&](const PageContent& content) {
        as_arrays_ = content.messages_as_json_arrays;
        if (content.opened) content.opened(label_, shared_from_this());
      });
      watch_idle();
      flush();  // a close handed over during the handshake
      co_await read_messages();
    }
    reading_done_ = true;
    closing_ = true;
    if (!writing_) shut_down();
    server_->untrack(connection);
  }

 private:
  // A message, or a close once what came before it has gone.
  struct Outgoing {
    std::string message;
    std::optional<CloseReason> close;
  };

  static constexpr std::size_t kReadChunk = 16 * 1024;
  static constexpr std::size_t kBatchBytes = 1u
                                             << 20;  // one write gathers at most this much (or one message)
  // As Beast's suggested server timeouts: a page silent for half the idle time is pinged, one silent for
  // all of it is let go; a close we start waits this long for the page's answer.
  static constexpr auto kIdleTimeout = std::chrono::seconds(300);
  static constexpr auto kCloseTimeout = std::chrono::seconds(30);

  rt::Task<void> read_messages() {
    while (!reading_done_) {
      auto [error, size] = co_await socket_.async_read_some(
          asio::buffer(reader_.prepare(kReadChunk), kReadChunk), tuple_awaitable);
      if (error || dead_) co_return;
      heard_ = true;
      reader_.commit(size);
      while (auto message = reader_.next()) {
        if (!on_message(std::move(*message))) co_return;
      }
      if (auto fault = reader_.error()) {
        return_close(*fault == ws::Error::TooBig ? ws::kCloseTooBig : ws::kCloseProtocolError);
        co_return;
      }
    }
  }

  // False when nothing more is read.
  bool on_message(ws::Message message) {
    switch (message.op) {
      case ws::Opcode::Close: {
        // Answered with the page's own code, as a close it starts expects.
        auto code = ws::close_answer(message.payload);
        if (code == ws::kCloseNormal && message.payload.size() >= 2) {
          code = static_cast<std::uint16_t>((static_cast<unsigned char>(message.payload[0]) << 8) |
                                            static_cast<unsigned char>(message.payload[1]));
        }
        return_close(code);
        return false;
      }
      case ws::Opcode::Ping:
        if (!close_sent_) {
          control_ += ws::encode(ws::Opcode::Pong, message.payload);
          flush();
        }
        return true;
      case ws::Opcode::Pong:
        return true;
      default:
        break;
    }
    if (close_sent_) return true;  // after our close frame only the page's close matters
    const bool text = message.op == ws::Opcode::Text;
    if (text && !utf8::valid(message.payload)) {
      return_close(ws::kCloseInvalidPayload);
      return false;
    }
    const Frame frame = text ? Frame::text : Frame::binary;
    server_->with_hooks([&](const PageContent& content) {
      if (content.message) content.message(label_, id_, frame, std::move(message.payload));
    });
    return true;
  }

  // Reading ends here: a close frame with `code` goes out next (what is queued stays unsent), then the
  // connection ends.
  void return_close(std::uint16_t code) {
    reading_done_ = true;
    closing_ = true;
    queue_.clear();
    queued_bytes_ = inflight_bytes_;
    if (close_sent_) return;
    close_frame_ = ws::close_payload(code);
    flush();
  }

  // What any thread hands over waits here in call order; the first of a burst posts one turn on the
  // strand that takes them all, rather than a turn (and a wake of the worker) for each message.
  void hand_over(Outgoing item) {
    {
      std::lock_guard lock(handed_mutex_);
      handed_.push_back(std::move(item));
      if (take_posted_) return;
      take_posted_ = true;
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->take_handed(); });
  }

  void take_handed() {
    {
      std::lock_guard lock(handed_mutex_);
      taking_.swap(handed_);
      take_posted_ = false;
    }
    for (auto& item : taking_) {
      if (item.close) {
        start_close(*item.close);
        continue;
      }
      if (closing_) continue;
      queued_bytes_ += item.message.size();
      if (queued_bytes_ > kMaxQueued) {
        drop();
        continue;
      }
      queue_.push_back(std::move(item.message));
    }
    taking_.clear();  // keeps its room for the next burst
    flush();
  }

  // Closes after what is queued has gone: a last message ("replaced", "close") must reach the page. The
  // first reason given is the one the page is told.
  void start_close(CloseReason reason) {
    if (closing_) return;
    closing_ = true;
    if (!open_) return shut_down();  // still in the handshake
    close_frame_ = close_payload(reason);
    flush();
  }

  static std::string close_payload(CloseReason reason) {
    switch (reason) {
      case CloseReason::replaced:
        return ws::close_payload(4000) + "replaced";
      case CloseReason::closed:
        return ws::close_payload(4001) + "closed";
      case CloseReason::stopping:
        break;
    }
    return ws::close_payload(1001) + "stopping";
  }

  // A page that stopped reading: what waits for it goes, and so does its connection, as it would read no
  // close frame either. The write under way stays until it ends, which the closed socket makes it do.
  void drop() {
    queue_.clear();
    queued_bytes_ = inflight_bytes_;
    closing_ = true;
    close_frame_.reset();
    if (writing_) {
      beast::error_code ignored;
      socket_.close(ignored);
    } else {
      shut_down();
    }
  }

  // Everything waiting, in order, as frames in one buffer; false when nothing waits.
  bool take_batch() {
    wire_.clear();
    wire_.append(control_);
    control_.clear();
    inflight_bytes_ = 0;
    std::size_t taken = 0;
    while (taken < queue_.size() && (taken == 0 || inflight_bytes_ + queue_[taken].size() <= kBatchBytes)) {
      inflight_bytes_ += queue_[taken].size();
      ++taken;
    }
    if (as_arrays_ && taken > 1) {
      append_array_frame(taken);
    } else {
      for (std::size_t i = 0; i < taken; ++i) append_frame(ws::Opcode::Text, queue_[i]);
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (queue_.empty() && close_frame_ && !close_sent_) {
      append_frame(ws::Opcode::Close, *close_frame_);
      close_sent_ = true;
      batch_closes_ = true;
    }
    return !wire_.empty();
  }

  void append_frame(ws::Opcode op, std::string_view payload) {
    unsigned char header[ws::kMaxHeader];
    wire_.append(reinterpret_cast<const char*>(header), ws::write_header(header, op, payload.size()));
    wire_.append(payload);
  }

  // The first `count` queued messages as one text frame "[m1,m2,...]": a browser spends a task on every
  // frame, which costs a page far more than parsing one more element.
  void append_array_frame(std::size_t count) {
    std::size_t size = 2 + (count - 1);
    for (std::size_t i = 0; i < count; ++i) size += queue_[i].size();
    unsigned char header[ws::kMaxHeader];
    wire_.append(reinterpret_cast<const char*>(header), ws::write_header(header, ws::Opcode::Text, size));
    wire_.push_back('[');
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) wire_.push_back(',');
      wire_.append(queue_[i]);
    }
    wire_.push_back(']');
  }

  // A batch mostly fits in the socket's send buffer: written now, it needs no completion from the
  // scheduler; only a remainder waits for the socket.
  void flush() {
    while (open_ && !writing_ && !dead_ && !close_done_) {
      if (!take_batch()) return;
      beast::error_code error;
      std::size_t at = 0;
      while (at < wire_.size() && !error)
        at += socket_.write_some(asio::buffer(wire_.data() + at, wire_.size() - at), error);
      if (error == asio::error::would_block) {
        writing_ = true;
        write_rest(at);
        return;
      }
      if (!batch_written(error)) return;
    }
  }

  void write_rest(std::size_t at) {
    socket_.async_write_some(asio::buffer(wire_.data() + at, wire_.size() - at),
                             [self = shared_from_this(), at](beast::error_code error, std::size_t n) {
                               if (!error && at + n < self->wire_.size()) return self->write_rest(at + n);
                               self->writing_ = false;
                               if (self->batch_written(error)) self->flush();
                             });
  }

  // False when nothing more is written.
  bool batch_written(beast::error_code error) {
    queued_bytes_ -= inflight_bytes_;
    inflight_bytes_ = 0;
    if (error || dead_) {
      shut_down();
      return false;
    }
    if (batch_closes_) {
      close_done_ = true;
      if (reading_done_) {
        shut_down();  // the page's close was answered, or reading had ended
      } else {
        timer_.expires_after(kCloseTimeout);  // the page's answer ends the reading, and so the connection
        timer_.async_wait([self = shared_from_this()](beast::error_code error) {
          if (!error) self->shut_down();
        });
      }
      return false;
    }
    if (reading_done_ && queue_.empty() && control_.empty() && !close_frame_) {
      shut_down();
      return false;
    }
    return true;
  }

  void watch_idle() {
    timer_.expires_after(kIdleTimeout / 2);
    timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error || self->dead_ || self->close_done_) return;
      if (self->heard_) {
        self->heard_ = false;
        self->pinged_ = false;
      } else if (!self->pinged_) {
        self->pinged_ = true;
        self->control_ += ws::encode(ws::Opcode::Ping, {});
        self->flush();
      } else {
        return self->shut_down();
      }
      self->watch_idle();
    });
  }

  void shut_down() {
    if (dead_) return;
    dead_ = true;
    closing_ = true;
    queue_.clear();
    timer_.cancel();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::shared_ptr<PageServer::State> server_;
  const SessionId id_;
  const std::string label_;
  tcp::socket socket_;
  asio::steady_timer timer_;  // the idle watch; then the wait for the page's answer to our close
  ws::Reader reader_{kMaxMessage};
  std::mutex handed_mutex_;
  std::vector<Outgoing> handed_;  // under handed_mutex_
  bool take_posted_ = false;      // under handed_mutex_
  std::vector<Outgoing> taking_;  // the strand's, as is everything below
  std::deque<std::string> queue_;
  std::string control_;                     // pings and pongs, encoded, ahead of the next batch
  std::optional<std::string> close_frame_;  // our close frame's payload, sent once the queue is empty
  std::string wire_;                        // the batch being written; keeps its room
  std::size_t queued_bytes_ = 0;            // queued and in flight
  std::size_t inflight_bytes_ = 0;
  bool open_ = false;          // the handshake is done
  bool writing_ = false;       // a remainder of wire_ waits for the socket
  bool closing_ = false;       // no more messages are taken
  bool close_sent_ = false;    // our close frame is in a batch
  bool batch_closes_ = false;  // the batch in flight carries it
  bool close_done_ = false;    // it was written: nothing more is
  bool reading_done_ = false;
  bool heard_ = false;      // the page sent something since the last idle check
  bool pinged_ = false;     // and was pinged at it
  bool dead_ = false;       // the socket is closed
  bool as_arrays_ = false;  // the content's messages_as_json_arrays
};

http::message_generator bridge_response(const Request& request, const std::string& label) {
  const std::string script =
      bridge::bridge_script({{"socket", std::string(kSocketPath) + "?window=" + percent_encode(label)},
                             {"assetBase", std::string(kAssetPrefix) + "/"}});
  return text_response(request, http::status::ok, script, "text/javascript; charset=utf-8");
}

http::message_generator asset_response(const Request& request, const PageContent& content,
                                       std::string_view path) {
  auto file = bridge::resolve_scoped_file(content.asset_scope, path, content.asset_withheld);
  if (!file) {
    return text_response(request, static_cast<http::status>(file.error().status), file.error().reason);
  }
  http::file_body::value_type body;
  beast::error_code error;
  body.open(file->path.c_str(), beast::file_mode::scan, error);
  if (error) return text_response(request, http::status::not_found, "cannot read the file");
  http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                           std::make_tuple(http::status::ok, request.version())};
  response.set(http::field::content_type, file->content_type);
  common_headers(response);
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

http::message_generator page_response(const PageServer::State& state, const Request& request,
                                      const PageContent& content, const Target& target) {
  const std::string label = target.param("window").value_or("main");
  auto page = bridge::serve_frontend(content.files, content.policy, target.path);
  const bool document = page.content_security_policy.has_value() || page.path.ends_with(".html");
  if (document && !(content.window_exists && content.window_exists(label))) {
    return text_response(request, http::status::not_found, "no window " + label + " is open");
  }
  http::response<http::string_body> response{static_cast<http::status>(page.status), request.version()};
  response.set(http::field::content_type, page.content_type);
  common_headers(response);
  if (document) {
    const std::string tag =
        "<script src=\"" + std::string(kBridgePath) + "?window=" + percent_encode(label) + "\"></script>";
    page.body = insert_into_head(page.body, tag);
  }
  if (page.content_security_policy) {
    // The bridge's own socket is the one connection the pages need beyond their policy.
    const std::string port = std::to_string(state.port);
    response.set("Content-Security-Policy",
                 bridge::add_policy_sources(*page.content_security_policy, "connect-src",
                                            {"ws://127.0.0.1:" + port, "ws://localhost:" + port}));
  }
  response.keep_alive(request.keep_alive());
  response.body() = std::move(page.body);
  response.prepare_payload();
  return response;
}

rt::Task<void> serve_connection(std::shared_ptr<PageServer::State> state, tcp::socket socket) {
  auto shared_stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  beast::tcp_stream& stream = *shared_stream;
  auto connection = state->track(
      [weak = std::weak_ptr<beast::tcp_stream>(shared_stream), executor = stream.get_executor()] {
        asio::post(executor, [weak] {
          beast::error_code ignored;
          if (auto stream = weak.lock()) stream->socket().close(ignored);
        });
      });
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    stream.expires_after(kRequestTimeout);
    auto [read_error, read_size] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    if (read_error) break;
    Request request = parser.release();
    const Target target = parse_target(request.target());
    auto content = state->current();

    std::optional<http::message_generator> answer;
    const auto token = target.param("token");
    const auto from_cookie = cookie(request[http::field::cookie], state->cookie_name);
    const bool in_session = from_cookie && state->session_live(*from_cookie);
    const bool token_fresh = token && state->token_fresh(*token);
    const auto origin = request.find(http::field::origin);
    const auto key = target.param("key");
    const bool key_live = key && state->key_live(*key);
    if (!state->host_allowed(request[http::field::host])) {
      answer.emplace(text_response(request, http::status::forbidden, "forbidden host"));
    } else if (origin != request.end() && !state->origin_allowed(origin->value())) {
      answer.emplace(text_response(request, http::status::forbidden, "forbidden origin"));
    } else if (!in_session && !token_fresh) {
      answer.emplace(
          text_response(request, http::status::forbidden,
                        token ? "this address was used already or is too old: start the program again "
                                "for a fresh one"
                              : "open the address the program printed"));
    } else if (request.method() != http::verb::get) {
      answer.emplace(text_response(request, http::status::method_not_allowed, "only GET"));
    } else if (!content) {
      answer.emplace(text_response(request, http::status::service_unavailable, "the program is starting"));
    } else if (target.path == kSocketPath) {
      const std::string label = target.param("window").value_or("main");
      if (!in_session || !key_live || origin == request.end()) {
        // A token opens a page, never the socket: only a page that was given the session talks to the back
        // end. The cookie alone is not enough either, as the browser sends it to every server on this host;
        // the page presents its key, and a browser always names the page that opens a socket.
        answer.emplace(
            text_response(request, http::status::forbidden, "open the address the program printed"));
      } else if (!websocket::is_upgrade(request)) {
        answer.emplace(text_response(request, http::status::bad_request, "a WebSocket upgrade is expected"));
      } else if (!(content->window_exists && content->window_exists(label))) {
        answer.emplace(text_response(request, http::status::not_found, "no window " + label + " is open"));
      } else {
        state->untrack(connection);
        stream.expires_never();
        auto session =
            std::make_shared<Session>(state, ++state->last_session, label, stream.release_socket());
        co_await session->run(std::move(request));
        co_return;
      }
    } else if (token) {
      // The token leaves the address at once (address bar, history, later links); a fresh one is spent
      // here, and a page that has a session already simply goes on without it.
      const auto grant = token_fresh ? state->trade(*token) : std::nullopt;
      if (!grant && !in_session) {
        answer.emplace(
            text_response(request, http::status::forbidden,
                          "this address was used already: start the program again for a fresh one"));
      } else {
        http::response<http::string_body> redirect{http::status::see_other, request.version()};
        if (grant) {
          redirect.set(http::field::location,
                       target.without("token") + std::string(kKeyFragment) + grant->key);
          redirect.set(http::field::set_cookie,
                       state->cookie_name + "=" + grant->session + "; Path=/; HttpOnly; SameSite=Strict");
        } else {
          redirect.set(http::field::location, target.without("token"));
        }
        common_headers(redirect);
        redirect.keep_alive(request.keep_alive());
        redirect.prepare_payload();
        answer.emplace(std::move(redirect));
      }
    } else if (target.path == kBridgePath) {
      const std::string label = target.param("window").value_or("main");
      answer.emplace(
          content->window_exists && content->window_exists(label)
              ? bridge_response(request, label)
              : text_response(request, http::status::not_found, "no window " + label + " is open"));
    } else if (target.path.starts_with(std::string(kAssetPrefix) + "/")) {
      if (!key_live) {
        answer.emplace(
            text_response(request, http::status::forbidden, "open the address the program printed"));
      } else {
        answer.emplace(
            asset_response(request, *content, std::string_view(target.path).substr(kAssetPrefix.size())));
      }
    } else {
      answer.emplace(page_response(*state, request, *content, target));
    }
    const bool keep_alive = answer->keep_alive();
    auto [write_error, written] = co_await beast::async_write(stream, std::move(*answer), tuple_awaitable);
    if (write_error || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  state->untrack(connection);
}

rt::Task<void> accept_loop(std::shared_ptr<PageServer::State> state) {
  while (true) {
    auto [error, socket] =
        co_await state->acceptor.async_accept(asio::make_strand(state->io), tuple_awaitable);
    if (error) {
      if (!co_await rt::retry_after_failed_accept(state->acceptor, error)) co_return;
      continue;
    }
    rt::keep_from_started_programs(socket);
    // Replies and events are small messages written one by one: Nagle's wait for the page's delayed
    // acknowledgement would hold each one sent right after another for up to 40 ms.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(state, std::move(socket)), [](std::exception_ptr failure) {
      if (failure) rt::report_task_failure(failure);
    });
  }
}

}  // namespace

std::string insert_into_head(std::string_view html, std::string_view tag) {
  const std::string folded = lower(html);
  std::size_t at = std::string::npos;
  for (std::size_t from = folded.find("<head"); from != std::string::npos;
       from = folded.find("<head", from + 1)) {
    const char next = from + 5 < folded.size() ? folded[from + 5] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      at = folded.find('>', from);
      break;
    }
  }
  if (at == std::string::npos && folded.find("<!doctype") != std::string::npos)
    at = folded.find('>', folded.find("<!doctype"));
  std::string out(html);
  out.insert(at == std::string::npos ? 0 : at + 1, tag);
  return out;
}

PageServer::PageServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

PageServer::~PageServer() {
  stop();
}

expected<std::unique_ptr<PageServer>, Error> PageServer::start(std::uint16_t port,
                                                               Clock::duration token_lifetime) {
  auto state = std::make_shared<State>(rt::io(), token_lifetime);
  beast::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  error = rt::open_listener(state->acceptor, endpoint, asio::socket_base::max_listen_connections);
  if (error) {
    return unexpected(Error{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message()});
  }
  state->port = state->acceptor.local_endpoint().port();
  // Cookies ignore ports: each server's cookie has its own name.
  state->cookie_name = "vortiq-" + std::to_string(state->port);
  asio::co_spawn(state->acceptor.get_executor(), accept_loop(state), [](std::exception_ptr failure) {
    if (failure) rt::report_task_failure(failure);
  });
  return std::unique_ptr<PageServer>(new PageServer(std::move(state)));
}

std::uint16_t PageServer::port() const {
  return state_->port;
}
std::string PageServer::issue_token() {
  return state_->issue_token();
}

void PageServer::serve(PageContent content) {
  std::unique_lock lock(state_->mutex);
  state_->content = std::make_shared<const PageContent>(std::move(content));
}

void PageServer::stop() {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  asio::post(state_->acceptor.get_executor(), [state = state_] {
    beast::error_code ignored;
    state->acceptor.close(ignored);
  });
  std::map<std::uint64_t, std::function<void()>> closers;
  {
    std::lock_guard lock(state_->connections_mutex);
    closers.swap(state_->closers);
  }
  for (auto& [id, close] : closers) close();
}

}  // namespace vortiq::platform::browser
