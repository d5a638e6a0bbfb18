/*
 * Serves files below the configured route folders over HTTP. Server::start() binds the acceptor
 * and spawns the accept loop, which gives each connection its own strand and a coroutine that
 * answers one request after another. A request passes the Host check, then route(), which either
 * answers it or names a file; the file is opened on the blocking pool, file_answer() picks status,
 * headers and byte slice, and answer() streams the body. The coroutines share ownership of Impl,
 * so it can outlive the Server. stop() only ends accepting: connections already open run to their
 * own end.
 */
#include "vortiq/servers/web/server.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/fd.hpp"
#include "vortiq/base/percent.hpp"
#include "vortiq/rt/accept.hpp"
#include "vortiq/servers/common/host.hpp"
#include "vortiq/servers/web/http_date.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>

namespace vortiq::servers::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so each co_await below has
// to look at its own.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Goes by the last extension in lower case: "Photo.JPG" is looked up as ".jpg" and gives
// image/jpeg. An unknown or absent extension falls through to the generic binary type.
std::string_view content_type_for(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> types = {{
      {".html", "text/html"},        {".htm", "text/html"},   {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},    {".json", "application/json"},
      {".map", "application/json"},  {".txt", "text/plain"},  {".xml", "text/xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"}, {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},      {".avif", "image/avif"}, {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},         {".ogg", "audio/ogg"},   {".m4a", "audio/mp4"},
      {".mp4", "video/mp4"},         {".webm", "video/webm"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},    {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".lua", "text/x-lua"},  {".zip", "application/zip"},
  }};
  std::string ext = file.extension().string();
  // The unsigned char parameter keeps bytes above 127 from reaching tolower() as negative values,
  // which it does not accept.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

// Decodes first and checks afterwards, so "%2e%2e/x" is judged as "../x". An empty path is
// accepted and comes back empty; route() then takes it as the folder itself.
std::optional<std::string> safe_relative_path(std::string_view raw) {
  auto decoded = percent_decode(raw, false, BadEscape::refuse);
  if (!decoded) return std::nullopt;
  const std::string& path = *decoded;
  // An absolute right-hand side would make folder / path drop the folder. "/widgets//etc" leads
  // here with "/etc".
  if (!path.empty() && path.front() == '/') return std::nullopt;
  // open() gets a C string, which ends at the first NUL and so would name another path than the
  // one checked.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  bool first = true;
  // With <= the part after a final slash is a segment too: "a/" gives "a" and "". Only a whole
  // segment equal to ".." is refused, so "a..b" passes.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment(path.data() + start, end - start);
    if (segment == "..") return std::nullopt;
    if (first && segment.size() >= 2 && segment[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(segment[0])))
      return std::nullopt;  // drive prefix
    first = false;
    start = end + 1;
  }
  return decoded;
}

namespace {

using File = vortiq::UniqueFd;

// Missing also stands for a file that cannot be opened, lies outside its folder or is neither a
// regular file nor a directory. The descriptor is set only for Kind::File.
struct Opened {
  enum class Kind { Missing, Directory, File } kind = Kind::Missing;
  std::shared_ptr<File> file;
  std::uint64_t size = 0;
  std::time_t mtime = 0;
};

// Whether the opened file (as the system resolved it, links and all) lies inside `folder`.
bool inside(const File& file, const std::filesystem::path& folder) {
  std::error_code ec;
  const auto root = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  // The link names the file behind this descriptor, so the check concerns what was really opened
  // and not what the path may point to later.
  const auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.get()), ec);
  if (ec) return false;
  // The closing slash keeps "/data/assets-old" from counting as inside "/data/assets".
  const std::string base = root.string() == "/" ? "/" : root.string() + "/";
  return opened == root || opened.string().compare(0, base.size(), base) == 0;
}

// A symbolic link inside the folder to a file outside it is not served: the resolved path decides.
Opened open_file(const std::string& path, const std::filesystem::path& folder) {
  Opened out;
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file || !inside(file, folder)) return out;
  // Asked of the descriptor rather than the path, so size and time belong to the file that will be
  // read.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return out;
  if (S_ISDIR(st.st_mode)) {
    out.kind = Opened::Kind::Directory;
    return out;
  }
  if (!S_ISREG(st.st_mode)) return out;
  out.kind = Opened::Kind::File;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime = st.st_mtime;
  // Shared because each read job on the blocking pool keeps its own reference.
  out.file = std::make_shared<File>(std::move(file));
  return out;
}

// Both ends are inclusive: 0 to 99 is 100 bytes.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// None leads to the whole file with 200, Satisfiable to 206 and Unsatisfiable to 416.
enum class RangeResult { None, Satisfiable, Unsatisfiable };

// One "bytes=" range; several ranges or a malformed header are ignored (the whole file answers).
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return RangeResult::None;
  std::string_view range = header.substr(unit.size());
  while (!range.empty() && range.front() == ' ') range.remove_prefix(1);
  while (!range.empty() && range.back() == ' ') range.remove_suffix(1);
  if (range.find(',') != std::string_view::npos) return RangeResult::None;
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return RangeResult::None;
  // Accepts only digits that fill the whole text and fit in 64 bits; an empty text fails.
  const auto read = [](std::string_view text, std::uint64_t& value) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && p == text.data() + text.size();
  };
  const std::string_view a = range.substr(0, dash), b = range.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last N bytes
    if (!read(b, last)) return RangeResult::None;
    if (last == 0 || size == 0) return RangeResult::Unsatisfiable;
    // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is capped to 0 to 999.
    out = {size - std::min(last, size), size - 1};
    return RangeResult::Satisfiable;
  }
  if (!read(a, first)) return RangeResult::None;
  // An open end runs to the last byte. For an empty file the 0 is only a filler, since the check
  // on first then refuses the range.
  if (b.empty())
    last = size ? size - 1 : 0;
  else if (!read(b, last) || last < first)
    return RangeResult::None;
  if (first >= size) return RangeResult::Unsatisfiable;
  // With size 1000, "bytes=900-5000" is cut to 900 to 999, while "bytes=1000-" was already
  // unsatisfiable.
  out = {first, std::min(last, size - 1)};
  return RangeResult::Satisfiable;
}

// Bounds the buffer held for each answer, whatever the size of the file.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, rt::BlockingPool& blocking, Config config)
      : io(io), blocking(blocking), config(std::move(config)), acceptor(asio::make_strand(io)) {}

  asio::io_context& io;
  rt::BlockingPool& blocking;
  // Const after construction, so connections on different strands read it without a lock.
  const Config config;
  // Has a strand of its own, on which both the accept loop and the close posted by stop() run.
  tcp::acceptor acceptor;
  // Atomic because stop() sets it on its caller's thread while the accept loop reads it on the
  // strand.
  std::atomic<bool> stopped{false};
  std::uint16_t bound_port = 0;  // set before the first accept

  rt::Task<void> accept_loop();
  rt::Task<void> serve(tcp::socket socket);
  // True when the connection may carry another request, false when serve() has to end it.
  rt::Task<bool> answer(beast::tcp_stream& stream, const http::request<http::empty_body>& req);
};

namespace {

template <class Body>
void add_cors(http::response<Body>& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
}

// Last, in this order, on every answer a route made.
template <class Body>
void add_no_cache(http::response<Body>& res) {
  res.set(http::field::cache_control, "no-store, no-cache, must-revalidate, proxy-revalidate, max-age=0");
  res.set(http::field::pragma, "no-cache");
  res.set(http::field::expires, "0");
}

// Takes the response by reference, so the caller must keep it alive until the write is done. False
// on a write error or when the response does not keep the connection alive.
template <class Stream, class Res>
rt::Task<bool> send(Stream& stream, Res& res) {
  auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
  co_return !ec && res.keep_alive();
}

}  // namespace

namespace {

using Head = http::response<http::empty_body>;

// Follows the request's version and keep-alive wish. The explicit zero length tells the client
// where the answer ends, so the connection can be reused.
Head plain(const http::request<http::empty_body>& req, http::status status) {
  Head res{status, req.version()};
  res.keep_alive(req.keep_alive());
  res.content_length(0);
  return res;
}

// A routed answer made without touching the disk (decided = true), or the file to open.
struct Routing {
  bool decided = true;
  Head res;
  std::string file;
  std::filesystem::path folder;  // the route's folder, which the file must lie inside
  // Set when "index.html" was appended; file_answer() then never redirects to a path with a slash
  // added.
  bool names_folder = false;
  std::string path, query;
};

// Tries the routes in order and the first match wins. Everything decidable from the request alone
// is answered here; otherwise decided turns false and file and folder are filled in.
Routing route(const Config& config, const http::request<http::empty_body>& req) {
  Routing out;
  const std::string_view target = req.target();
  const std::size_t qpos = target.find('?');
  out.path = std::string(target.substr(0, qpos));
  // Keeps its leading '?', so a redirect can append it as it stands.
  out.query = qpos == std::string_view::npos ? std::string() : std::string(target.substr(qpos));
  const Route* found = nullptr;
  std::string_view rest;
  for (const auto& r : config.routes) {
    const std::string base = "/" + r.prefix;
    if (out.path == base) {
      out.res = plain(req, http::status::temporary_redirect);
      // "/widgets?a=1" goes to "/widgets/?a=1"; with the slash, relative links in the page resolve
      // below the folder.
      out.res.set(http::field::location, base + "/" + out.query);
      add_cors(out.res);
      add_no_cache(out.res);
      return out;
    }
    // The character after the prefix must be a slash, or "/widgetsx" would match the route
    // "widgets".
    if (out.path.size() > base.size() && out.path.compare(0, base.size(), base) == 0 &&
        out.path[base.size()] == '/') {
      found = &r;
      // A view into out.path, which must not change while rest is in use.
      rest = std::string_view(out.path).substr(base.size() + 1);
      break;
    }
  }
  if (!found) {
    out.res = plain(req, http::status::not_found);
    return out;
  }
  // Only an OPTIONS request that names a method is a CORS preflight; a bare OPTIONS goes on to the
  // 405 below.
  if (req.method() == http::verb::options && req.count(http::field::access_control_request_method)) {
    out.res = plain(req, http::status::ok);
    add_cors(out.res);
    out.res.set(http::field::access_control_allow_methods, "GET,POST,PUT,DELETE,OPTIONS");
    out.res.set(http::field::access_control_allow_headers, "content-type,authorization");
    add_no_cache(out.res);
    return out;
  }
  if (req.method() != http::verb::head && req.method() != http::verb::get) {
    out.res = plain(req, http::status::method_not_allowed);
    out.res.set(http::field::allow, "GET,HEAD");
    add_cors(out.res);
    add_no_cache(out.res);
    return out;
  }
  auto relative = safe_relative_path(rest);
  if (!relative) {
    out.res = plain(req, http::status::not_found);
    return out;
  }
  std::filesystem::path file = found->folder / *relative;
  out.names_folder = relative->empty() || relative->back() == '/';
  if (out.names_folder) file /= "index.html";
  out.file = file.string();
  out.folder = found->folder;
  out.decided = false;
  return out;
}

// offset and length give the slice of the file to stream. body stays false for HEAD and for
// answers without content, and then only the header is sent.
struct FileAnswer {
  Head res;
  std::uint64_t offset = 0, length = 0;
  bool body = false;
};

// The order decides: redirect, 404, 304, 416, then content. An unchanged file therefore gives 304
// even when the request also asks for a range.
FileAnswer file_answer(const http::request<http::empty_body>& req, const Routing& routing,
                       const Opened& opened) {
  FileAnswer out;
  // A directory that is itself called "index.html" has names_folder set and falls to the 404
  // instead of redirecting.
  if (opened.kind == Opened::Kind::Directory && !routing.names_folder) {
    out.res = plain(req, http::status::temporary_redirect);
    out.res.set(http::field::location, routing.path + "/" + routing.query);
    add_cors(out.res);
    add_no_cache(out.res);
    return out;
  }
  if (opened.kind != Opened::Kind::File) {
    out.res = plain(req, http::status::not_found);
    return out;
  }
  const std::string last_modified = format_http_date(opened.mtime);
  const auto ims = parse_http_date(req[http::field::if_modified_since]);
  // Both sides are whole seconds, so an equal time counts as unchanged. An absent or unreadable
  // header gives nullopt and the file is sent.
  if (ims && opened.mtime <= *ims) {
    out.res = plain(req, http::status::not_modified);
    out.res.set(http::field::last_modified, last_modified);
    add_cors(out.res);
    add_no_cache(out.res);
    return out;
  }
  // Stands for the whole file. parse_range() writes to it only when it returns Satisfiable.
  ByteRange range{0, opened.size ? opened.size - 1 : 0};
  const RangeResult kind = req.count(http::field::range)
                               ? parse_range(req[http::field::range], opened.size, range)
                               : RangeResult::None;
  if (kind == RangeResult::Unsatisfiable) {
    out.res = plain(req, http::status::range_not_satisfiable);
    out.res.set(http::field::content_range, "bytes */" + std::to_string(opened.size));
    add_cors(out.res);
    add_no_cache(out.res);
    return out;
  }
  out.offset = range.first;
  // 800 to 999 is 200 bytes. The empty file needs its own case, because 0 to 0 would count as one
  // byte.
  out.length = opened.size == 0 ? 0 : range.last - range.first + 1;
  out.body = req.method() != http::verb::head;
  out.res = Head{kind == RangeResult::Satisfiable ? http::status::partial_content : http::status::ok,
                 req.version()};
  out.res.keep_alive(req.keep_alive());
  out.res.set(http::field::content_type, content_type_for(routing.file));
  out.res.set(http::field::accept_ranges, "bytes");
  out.res.set(http::field::last_modified, last_modified);
  if (kind == RangeResult::Satisfiable)
    out.res.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" +
                                                std::to_string(opened.size));
  // Set by hand because the response type has no body. HEAD reports the same length as GET.
  out.res.content_length(out.length);
  add_cors(out.res);
  add_no_cache(out.res);
  return out;
}

}  // namespace

rt::Task<bool> Server::Impl::answer(beast::tcp_stream& stream, const http::request<http::empty_body>& req) {
  // Comes before routing, so a refused Host gets its 403 without any file being opened.
  if (!common::loopback_host(req[http::field::host], bound_port)) {
    auto refused = plain(req, http::status::forbidden);
    co_return co_await send(stream, refused);
  }
  Routing routing = route(config, req);
  if (routing.decided) co_return co_await send(stream, routing.res);
  const std::string file = routing.file;
  const std::filesystem::path folder = routing.folder;
  // Lambdas are named before co_await: g++ 12 destroys a temporary's captures twice there.
  auto open_job = [file, folder] { return open_file(file, folder); };
  // Opening and resolving a path can wait for the disk, which would hold up other work on the I/O
  // threads.
  Opened opened = co_await rt::blocking(blocking, open_job);
  FileAnswer answer = file_answer(req, routing, opened);
  // Beast writes only the header and the file's bytes follow as raw writes. The serializer refers
  // to answer.res, which must stay in place until the header is out.
  http::response_serializer<http::empty_body> serializer(answer.res);
  auto [hec, hn] = co_await http::async_write_header(stream, serializer, tuple_awaitable);
  if (hec) co_return false;
  if (!answer.body) co_return answer.res.keep_alive();

  // Streamed in chunks read on the blocking pool.
  auto chunk = std::make_shared<std::vector<char>>(
      static_cast<std::size_t>(std::min<std::uint64_t>(answer.length, kChunk)));
  // 150000 bytes go out as 65536, 65536 and 18928 when every read is full.
  std::uint64_t offset = answer.offset, left = answer.length;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    auto fd = opened.file;
    // Captures shares of the descriptor and the buffer, so both last as long as the job. pread()
    // takes the offset explicitly and leaves the file position alone.
    auto read_job = [fd, chunk, want, offset] {
      return ::pread(fd->get(), chunk->data(), want, static_cast<off_t>(offset));
    };
    const ssize_t got = co_await rt::blocking(blocking, read_job);
    if (got <= 0) co_return false;  // the file shrank or vanished: the answer cannot be completed
    auto [wec, wn] = co_await asio::async_write(
        stream, asio::buffer(chunk->data(), static_cast<std::size_t>(got)), tuple_awaitable);
    if (wec) co_return false;
    // A short read is no error: what came is sent, and the next round asks for the rest from the
    // new offset.
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  co_return answer.res.keep_alive();
}

rt::Task<void> Server::Impl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  // Outlives the single request because a read may already have taken in the start of the next
  // one. The parser is made anew each time, as it handles one message.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    // Covers both the idle wait between requests and the reading of the header.
    stream.expires_after(std::chrono::seconds(60));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    if (ec) break;  // a request with a body is refused here: these routes take none
    // One deadline for the whole answer; it is not renewed for each chunk.
    stream.expires_after(std::chrono::minutes(10));
    if (!co_await answer(stream, parser.get())) break;
  }
  boost::system::error_code ignored;
  // Closing only the sending side tells the client that nothing more follows; the socket itself
  // closes with the stream.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

rt::Task<void> Server::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    // A strand for each connection keeps its own handlers from overlapping while different
    // connections can still run in parallel.
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), tuple_awaitable);
    // Looked at before ec, because the close in stop() makes the pending accept fail and that must
    // not count as an error to retry.
    if (stopped) co_return;
    if (ec) {
      if (!co_await rt::retry_after_failed_accept(acceptor, ec)) co_return;
      continue;
    }
    rt::keep_from_started_programs(socket);
    // Fetched beforehand: the next call moves the socket away, and the order in which arguments
    // are evaluated is not fixed.
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve(std::move(socket)), [](std::exception_ptr e) {
      if (e) rt::report_task_failure(e);
    });
  }
}

Server::Server(asio::io_context& io, rt::BlockingPool& blocking, Config config)
    : impl_(std::make_shared<Impl>(io, blocking, std::move(config))) {}

Server::~Server() {
  stop();
}

// Returns an empty error code once the accept loop is spawned. On failure it prints the reason,
// closes the acceptor and spawns nothing.
std::error_code Server::start() {
  boost::system::error_code ec;
  const auto& c = impl_->config;
  const auto address = asio::ip::make_address(c.address, ec);
  tcp::endpoint endpoint;
  // An address that does not parse skips the binding and shares the error path below.
  if (!ec) {
    endpoint = tcp::endpoint(address, c.port);
    ec = rt::open_listener(impl_->acceptor, endpoint, asio::socket_base::max_listen_connections);
  }
  if (ec) {
    diag::err_stream() << "error binding to " << c.address << ':' << c.port << ": " << ec.message()
                       << std::endl;
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    return ec;
  }
  // Read back from the socket, since a configured port of 0 lets the system choose. It is stored
  // before the loop is spawned because answer() compares the Host header with it.
  impl_->bound_port = impl_->acceptor.local_endpoint(ec).port();
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), [](std::exception_ptr e) {
    if (e) rt::report_task_failure(e);
  });
  return {};
}

// 0 while the acceptor is not open, as before start() or after the close.
std::uint16_t Server::port() const {
  boost::system::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Server::stop() {
  // Makes a second call do nothing, as when the destructor follows an explicit stop().
  if (impl_->stopped.exchange(true)) return;
  // Posted so that the close cannot overlap the accept loop. The handler holds Impl, since the
  // Server may be gone by the time it runs.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

}  // namespace vortiq::servers::web
