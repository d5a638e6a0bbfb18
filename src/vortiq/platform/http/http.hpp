// The program's one HTTP client. Every request verifies TLS, takes its proxy from the environment
// (http_proxy, https_proxy, no_proxy, ...), has a connect timeout and a total or stall timeout, and
// follows a limited number of redirects. Nothing here prints headers or bodies.
//
// Each request runs on its own connection (no cookies, no connection shared between requests), on a
// blocking thread: the coroutine forms run it on the runtime's blocking pool and never block an io thread.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/rt/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::http {

enum class Method { Get, Head, Post, Put, Patch, Delete };

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The value of the first header of that name, compared without case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// What send/perform read into memory is bounded per request: a body announced or received beyond the
// bound ends the transfer at once with TooLarge. Streams and downloads hand the body on and are not bounded.
inline constexpr std::uint64_t kDefaultBodyLimit = std::uint64_t{16} << 20;

enum class Redirects {
  Follow,      // any http or https address, up to the client's redirect limit
  SameOrigin,  // only to the request's own scheme, host and port; any other ends it with Refused
};

struct Request {
  Method method = Method::Get;
  std::string url = {};
  Headers headers = {};
  std::string body = {};
  // Limit for the whole exchange; unset: the client's default (none for streams and downloads, which
  // rely on the stall timeout).
  std::optional<std::chrono::milliseconds> timeout = {};
  std::uint64_t body_limit = kDefaultBodyLimit;  // bytes, for send/perform
  Redirects redirects = Redirects::Follow;
};

// A POST of a JSON text with its content type.
Request json_post(std::string url, std::string json_body);

struct ResponseHead {
  int status = 0;
  Headers headers;  // of the final response, in arrival order
  std::string url;  // the final address, after redirects
  std::optional<std::uint64_t> content_length;
};

struct Response : ResponseHead {
  std::string body;
};

enum class ErrorKind {
  Builder,    // the request cannot be made (bad address, unsupported scheme, bad header)
  Request,    // it could not be sent or its answer could not be received
  Timeout,    // a time limit was reached
  Redirect,   // too many redirects
  Status,     // the answer's status is an error (see error_for_status)
  Body,       // the body broke off
  Cancelled,  // stopped by the caller
  Local,      // the caller's own handler failed (a file that cannot be written); its text alone
  TooLarge,   // the body is longer than the request's body_limit (detail: the limit in bytes)
  Refused,    // a redirect the request's policy does not allow (detail: where it led)
};

struct Error {
  ErrorKind kind = ErrorKind::Request;
  std::string url;     // without user name and password
  int status = 0;      // for Status
  std::string detail;  // the library's reason, or the handler's text for Local

  // "error sending request for url (<url>)", "HTTP status client error (404 Not Found) for url (<url>)", ...
  std::string text() const;
};

// The standard reason phrase of a status code ("Not Found"); empty for a code that has none.
std::string_view reason_phrase(int status);

// Status 400 to 599 as an error naming the status and the address; any other status passes.
expected<void, Error> error_for_status(const ResponseHead& head);

// What a streamed body goes to. head is called once, with the final response's head, before any byte
// of its body (or at the end when there is none); data is called for each piece, in order. An error
// from either ends the transfer with that error.
struct StreamHandlers {
  std::function<expected<void, Error>(const ResponseHead&)> head;
  std::function<expected<void, Error>(std::string_view)> data;
};

struct Download {
  // The file to write, chosen once the head is in (the final address is known then). An error value
  // ends the download before any file is made.
  std::function<expected<std::filesystem::path, Error>(const ResponseHead&)> target;
  // Called once when the file has been made (received 0) and after each piece is written.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct Downloaded {
  ResponseHead head;
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

struct Settings {
  std::string user_agent = {};  // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds timeout =
      std::chrono::seconds(30);  // default whole-exchange limit of send/perform
  std::chrono::seconds stall_timeout = std::chrono::seconds(30);  // no byte moved for this long fails
  long max_redirects = 10;
};

// A client's settings for one of the remote services the program signs in to or asks for data: a connect
// within 10 s, the whole exchange within 30 s, and no more than `stall_timeout` without a byte moved.
inline Settings service_settings(std::chrono::seconds stall_timeout) {
  Settings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.timeout = std::chrono::seconds(30);
  settings.stall_timeout = stall_timeout;
  return settings;
}

class Client {
 public:
  explicit Client(Settings settings = {});

  // Blocking forms, for blocking threads. A stop request ends the transfer at once with Cancelled.
  expected<Response, Error> perform(const Request& request, std::stop_token stop = {}) const;
  expected<ResponseHead, Error> stream(const Request& request, const StreamHandlers& handlers,
                                       std::stop_token stop = {}) const;
  // Writes the body to a temporary file beside the target and renames it over the target at the end,
  // so a failed download leaves an existing file as it was. Status 400 to 599 fails before any file.
  expected<Downloaded, Error> download(const Request& request, const Download& download,
                                       std::stop_token stop = {}) const;

  // Coroutine forms: the transfer runs on the runtime's blocking pool; cancelling the awaiting task
  // ends it at once with Cancelled.
  rt::Task<expected<Response, Error>> send(Request request) const;
  rt::Task<expected<Downloaded, Error>> download_async(Request request, Download download) const;

  const Settings& settings() const { return *settings_; }

 private:
  std::shared_ptr<const Settings> settings_;
};

}  // namespace vortiq::platform::http
