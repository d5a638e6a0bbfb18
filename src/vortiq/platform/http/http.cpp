/*
 * Carries out HTTP requests with libcurl on the calling thread and turns each outcome into a
 * response head or an Error. A Client method supplies handlers to a Transfer, which sets up the
 * curl handle, drives it until it ends or is stopped, and passes on the head once, before any body
 * data. perform collects the body in memory up to a limit, while download writes it to a temporary
 * file that takes the target's place only after a complete transfer. send and download_async wrap
 * these two as stoppable jobs that own their arguments.
 */
#include "vortiq/platform/http/http.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include "vortiq/base/ascii.hpp"
#include "vortiq/base/fd.hpp"
#include "vortiq/rt/stoppable.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::platform::http {

namespace {

// The address as it may appear in messages: user name and password left out.
std::string shown_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority = scheme_end + 3;
  // With no path, query or fragment find_first_of gives npos, and min turns that into the end of
  // the text.
  const auto authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

// Gives an empty view for a status not listed; Error::text then shows the number alone.
std::string_view standard_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// Callers may pass the raw address, as user name and password are taken out here. The zero stands
// for "no HTTP status".
Error make_error(ErrorKind kind, std::string_view url, std::string detail = {}) {
  return Error{kind, shown_url(url), 0, std::move(detail)};
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n", 0) != std::string_view::npos;
}

// call_once also makes other threads wait until the first initialisation is finished, so no Client
// is ready before curl is.
void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// `reference` (absolute or relative) resolved against `base`.
std::optional<std::string> resolve_url(const std::string& base, std::string_view reference) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(text);
  // curl allocated the text, so it is copied and then given back through curl's own function.
  curl_free(text);
  return resolved;
}

// "scheme://host:port" in lower case, with the scheme's default port filled in.
std::optional<std::string> origin_of(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&url](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string value(text);
    curl_free(text);
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value;
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return *scheme + "://" + *host + ":" + *port;
}

// One request in flight on the calling thread.
class Transfer {
 public:
  // Settings, request and handlers are kept by reference and must outlive run. An object serves
  // one run, since its head and error state is not reset.
  Transfer(const Settings& settings, const Request& request, const StreamHandlers& handlers,
           std::chrono::milliseconds default_timeout)
      : settings_(settings), request_(request), handlers_(handlers), default_timeout_(default_timeout) {}

  // Blocks until the transfer ends, fails or is stopped. Handlers are called on this thread, from
  // inside curl_multi_perform, except for the head of a response without a body, which is
  // delivered at the end.
  expected<ResponseHead, Error> run(std::stop_token stop) {
    VQ_TRY_VOID(build());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy_.get()) != CURLM_OK) {
      return unexpected(make_error(ErrorKind::Builder, request_.url, "cannot start the transfer"));
    }
    stop_ = &stop;
    // The block below ends the stop callback before the multi handle it wakes is cleaned up; its
    // destructor waits for a callback running on another thread.
    CURLcode result = CURLE_OK;
    {
      // Wakes the poll below so that a stop takes effect at once.
      std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
      int running = 1;
      while (running && !stop.stop_requested()) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        // Sleeps until there is socket activity, a wakeup or a second has passed. A wakeup that
        // arrives just before the poll makes it return at once, so a stop in that gap is not
        // missed.
        if (running) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      // Still running means the loop was left early, by a stop or a failure of the multi handle,
      // so the initial CURLE_OK must not stand.
      if (running) result = CURLE_ABORTED_BY_CALLBACK;
    }
    curl_multi_remove_handle(multi.get(), easy_.get());
    // The order decides which cause is told. When a handler refuses or a stop is seen in on_write,
    // curl itself reports no more than a write error, so both are looked at before its code. A
    // stop requested just as the transfer completes still yields Cancelled.
    if (handler_error_) return unexpected(std::move(*handler_error_));
    if (stop.stop_requested()) return unexpected(make_error(ErrorKind::Cancelled, request_.url));
    if (result != CURLE_OK) return unexpected(curl_error(result));
    // Without body data on_write never ran, as with HEAD or a 204, and the head handler gets its
    // call here.
    if (!head_delivered_) {
      VQ_TRY_VOID(deliver_head());
    }
    return head_;
  }

 private:
  expected<void, Error> build() {
    for (const Header& h : request_.headers) {
      // A line break in a name or value would start another header line, and a colon in the name
      // would move the point where the value begins. Nothing is sent in either case.
      if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
          h.name.find(':') != std::string::npos) {
        return unexpected(make_error(ErrorKind::Builder, request_.url, "invalid header"));
      }
    }
    if ((request_.method == Method::Get || request_.method == Method::Head) && !request_.body.empty()) {
      // curl would turn it into a POST; dropping the body silently would lose it.
      return unexpected(
          make_error(ErrorKind::Builder, request_.url, "a GET or HEAD request carries no body"));
    }
    easy_.reset(curl_easy_init());
    if (!easy_) return unexpected(make_error(ErrorKind::Builder, request_.url, "cannot create a transfer"));
    CURL* e = easy_.get();
    // curl fills the buffer only for some failures; an empty one tells curl_error to use the
    // general text for the code.
    error_buffer_[0] = '\0';
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    // Keeps curl from using signals for its timeouts, which would affect the whole process and not
    // just this thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own protocol list, so a Location header cannot lead to a scheme such as
    // "file".
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, settings_.max_redirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    // The request's own timeout wins over the default. Zero means no limit to curl, which is what
    // stream passes as its default.
    const auto timeout = request_.timeout.value_or(default_timeout_);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // An average below one byte per second for the whole stall time ends the transfer as a
    // timeout. curl takes the stall time in seconds, unlike the two limits above, which are in
    // milliseconds.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.stall_timeout.count()));
    if (!settings_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());

    switch (request_.method) {
      case Method::Get:
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        break;
      case Method::Head:
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        break;
      case Method::Post:
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        break;
      case Method::Put:
        // For PUT, PATCH and DELETE only the verb is replaced; a body, if there is one, comes
        // through the POSTFIELDS options below.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
      case Method::Patch:
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PATCH");
        break;
      case Method::Delete:
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    // A POST sets these even when the body is empty: without them curl would try to read the body
    // from its read callback.
    if (request_.method == Method::Post || !request_.body.empty()) {
      // curl keeps this pointer and does not copy the bytes, so the request has to stay unchanged
      // until run returns. The explicit size lets a body contain null bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    }

    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
      // On failure curl returns null and leaves the old list as it was; storing that null would
      // lose the entries headers_ has to free.
      if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    bool has_content_type = false;
    // An entry of "X" and "1" becomes "X: 1", one of "X" and an empty value "X;". The form "X:"
    // means the opposite to curl: it removes a header curl would add, as the two lines after the
    // loop do.
    for (const Header& h : request_.headers) {
      has_content_type = has_content_type || iequals(h.name, "Content-Type");
      // "Name;" is how curl is told to send a header with an empty value.
      append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    append("Expect:");                               // no 100-continue round trip before large bodies
    if (!has_content_type) append("Content-Type:");  // no form type made up for a body without one
    // curl uses the list without copying it, so it is kept as a member until the Transfer goes.
    headers_.reset(list);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    // The callbacks get this object's address, so it must not move between here and the end of the
    // run.
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    return {};
  }

  // libcurl opens its sockets without the close-on-exec flag.
  static int on_socket(void*, curl_socket_t socket, curlsocktype) {
    // Keeps programs started by this process from inheriting the connection.
    set_close_on_exec(socket);
    return CURL_SOCKOPT_OK;
  }

  // Called for each header line of each response in turn, status lines and the closing blank line
  // included. The data is not null-terminated, hence the view with a length.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->head_.headers.clear();  // a new response (after a redirect or an interim one) starts
    } else if (line.empty()) {
      // The blank line closes a head: Location is known by now and curl has not yet followed it.
      // Returning 0 differs from the length received, which makes curl give up, and run then
      // reports the stored error.
      if (auto refused = self->check_redirect(); !refused) {
        self->handler_error_ = std::move(refused.error());
        return 0;  // ends the transfer before the redirect is taken
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      self->head_.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    // The full length, stripped line end included; any other number would end the transfer.
    return size * count;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t length = size * count;
    if (self->stop_->stop_requested()) return CURL_WRITEFUNC_ERROR;
    // curl does not pass on the body of a redirect it follows, so the first piece belongs to the
    // final response and its head is complete.
    if (!self->head_delivered_) {
      if (auto delivered = self->deliver_head(); !delivered) {
        self->handler_error_ = std::move(delivered.error());
        return CURL_WRITEFUNC_ERROR;
      }
    }
    if (self->handlers_.data) {
      if (auto taken = self->handlers_.data(std::string_view(data, length)); !taken) {
        self->handler_error_ = std::move(taken.error());
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return length;
  }

  // At the end of each response head: under SameOrigin, a redirect must keep the request's scheme, host
  // and port (so neither another server nor a plain-text downgrade is ever reached).
  expected<void, Error> check_redirect() {
    if (request_.redirects != Redirects::SameOrigin) return {};
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status > 399) return {};
    const auto location = find_header(head_.headers, "Location");
    // With no Location curl has nothing to follow, and the response is returned as it is.
    if (!location) return {};
    char* current = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &current);
    // A relative Location refers to the address reached so far, but the origin is compared with
    // that of the first request, so a chain of redirects cannot drift away step by step.
    const auto target = resolve_url(current ? current : request_.url, *location);
    const auto origin = origin_of(request_.url);
    if (target && origin && origin_of(*target) == origin) return {};
    return unexpected(make_error(ErrorKind::Refused, request_.url,
                                 "to " + shown_url(target.value_or(std::string(*location)))));
  }

  expected<void, Error> deliver_head() {
    // Set before the handler runs, so the head is handed out once at most, even when the handler
    // fails.
    head_delivered_ = true;
    CURL* e = easy_.get();
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    head_.status = static_cast<int>(status);
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    head_.url = effective ? effective : request_.url;
    // curl reports -1 for an unknown length, and content_length then stays unset.
    curl_off_t length = -1;
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) head_.content_length = static_cast<std::uint64_t>(length);
    if (handlers_.head) return handlers_.head(head_);
    return {};
  }

  Error curl_error(CURLcode code) const {
    const std::string detail = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code);
    // head_.url is filled by deliver_head; a failure before that names the address that was asked
    // for.
    const std::string& url = head_.url.empty() ? request_.url : head_.url;
    switch (code) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return make_error(ErrorKind::Builder, url, detail);
      case CURLE_OPERATION_TIMEDOUT:
        return make_error(ErrorKind::Timeout, url, detail);
      case CURLE_TOO_MANY_REDIRECTS:
        return make_error(ErrorKind::Redirect, url, detail);
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_BAD_CONTENT_ENCODING:
        // The same curl code means a broken body once the head was delivered, and a failed request
        // before that.
        if (head_delivered_) return make_error(ErrorKind::Body, url, detail);
        return make_error(ErrorKind::Request, url, detail);
      default:
        return make_error(ErrorKind::Request, url, detail);
    }
  }

  const Settings& settings_;
  const Request& request_;
  const StreamHandlers& handlers_;
  std::chrono::milliseconds default_timeout_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  // Points at run's own parameter, so it is valid only while run is active.
  const std::stop_token* stop_ = nullptr;
  ResponseHead head_;
  bool head_delivered_ = false;
  // A callback can return no more than a byte count to curl, so the actual error waits here until
  // run picks it up.
  std::optional<Error> handler_error_;
};

// The file a download is written to until it is complete, under the program's one temporary name.
class PartFile {
 public:
  // Failures are plain text at this level; Client::download wraps them as Local errors, whose text
  // is shown without an address.
  static expected<PartFile, std::string> create(const std::filesystem::path& target) {
    // Known before any byte is fetched: the rename at the end could not replace a folder.
    std::error_code ignored;
    if (std::filesystem::is_directory(target, ignored)) {
      return unexpected(std::error_code(EISDIR, std::generic_category()).message());
    }
    auto file = misc::atomic_file::TemporaryFile::create(target, {.mode = 0644});
    if (!file) return unexpected(file.error().code.message());
    return PartFile(std::move(*file));
  }

  expected<void, std::string> write(std::string_view data) {
    if (auto written = file_.write(data); !written) return unexpected(written.error().code.message());
    return {};
  }

  // Puts every byte on disk and moves the file over the target.
  expected<void, std::string> commit() {
    if (auto committed = file_.commit(); !committed) return unexpected(committed.error().code.message());
    return {};
  }

 private:
  explicit PartFile(misc::atomic_file::TemporaryFile file) : file_(std::move(file)) {}
  misc::atomic_file::TemporaryFile file_;
};

}  // namespace

std::string_view reason_phrase(int status) {
  return standard_reason_phrase(status);
}

// The first match wins when a header is repeated. The view points into `headers` and is valid only
// as long as that list is unchanged.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// The body is sent as given, with no check that it is JSON.
Request json_post(std::string url, std::string json_body) {
  return Request{
      Method::Post, std::move(url), {{"Content-Type", "application/json"}}, std::move(json_body), {}};
}

std::string Error::text() const {
  const std::string for_url = " for url (" + url + ")";
  switch (kind) {
    case ErrorKind::Builder:
      return "builder error" + for_url;
    case ErrorKind::Request:
      return "error sending request" + for_url;
    case ErrorKind::Timeout:
      return "operation timed out" + for_url;
    case ErrorKind::Redirect:
      return "error following redirect" + for_url;
    case ErrorKind::Body:
      return "request or response body error" + for_url;
    case ErrorKind::Cancelled:
      return "request cancelled" + for_url;
    case ErrorKind::Local:
      // A local failure such as a full disk has nothing to do with the address, so the detail
      // stands alone.
      return detail;
    case ErrorKind::TooLarge:
      return "response body larger than " + detail + " bytes" + for_url;
    case ErrorKind::Refused:
      return "redirect refused (" + detail + ")" + for_url;
    case ErrorKind::Status: {
      // 404 gives "HTTP status client error (404 Not Found)" and the address; 599 has no phrase
      // and shows as "(599)" under server error.
      std::string shown = std::to_string(status);
      if (auto reason = reason_phrase(status); !reason.empty()) shown += " " + std::string(reason);
      return std::string(status < 500 ? "HTTP status client error (" : "HTTP status server error (") + shown +
             ")" + for_url;
    }
  }
  return detail;
}

expected<void, Error> error_for_status(const ResponseHead& head) {
  // Everything outside 400 to 599 passes, including a 3xx that was not followed.
  if (head.status >= 400 && head.status <= 599) {
    return unexpected(Error{ErrorKind::Status, shown_url(head.url), head.status, {}});
  }
  return {};
}

// Copies of a Client share one constant Settings object, so the copies made for send and
// download_async are cheap and can be read from several threads.
Client::Client(Settings settings) : settings_(std::make_shared<const Settings>(std::move(settings))) {
  ensure_global_init();
}

expected<Response, Error> Client::perform(const Request& request, std::stop_token stop) const {
  Response response;
  const std::uint64_t limit = request.body_limit;
  std::string url = request.url;  // the final one once the head is in
  auto too_large = [&] { return unexpected(make_error(ErrorKind::TooLarge, url, std::to_string(limit))); };
  StreamHandlers handlers{[&](const ResponseHead& head) -> expected<void, Error> {
                            url = head.url;
                            // A declared length over the limit ends the request before any body is
                            // kept. The check on each piece is still needed, as the length may be
                            // absent.
                            if (head.content_length && *head.content_length > limit) return too_large();
                            return {};
                          },
                          [&](std::string_view piece) -> expected<void, Error> {
                            // The body never exceeds the limit, so the subtraction cannot wrap, as
                            // a sum might. With a limit of 10 and 8 bytes held, a piece of 2 fits
                            // exactly and a piece of 3 is refused.
                            if (piece.size() > limit - response.body.size()) return too_large();
                            response.body.append(piece);
                            return {};
                          }};
  VQ_TRY(head, Transfer(*settings_, request, handlers, settings_->timeout).run(stop));
  // Fills the head part only; the body has already been gathered by the handler. An error status
  // is still a response here, and error_for_status is there for callers who want it as an error.
  static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

expected<ResponseHead, Error> Client::stream(const Request& request, const StreamHandlers& handlers,
                                             std::stop_token stop) const {
  // Zero removes the limit on total time, since a stream may run for long; a timeout in the
  // request and the stall limit still apply.
  return Transfer(*settings_, request, handlers, std::chrono::milliseconds(0)).run(stop);
}

expected<Downloaded, Error> Client::download(const Request& request, const Download& download,
                                             std::stop_token stop) const {
  std::optional<PartFile> file;
  Downloaded result;
  StreamHandlers handlers;
  // The file is opened here, once the response is known. Transfer delivers the head before any
  // data and before a successful return, so `file` is set wherever it is used below, even for an
  // empty body.
  handlers.head = [&](const ResponseHead& head) -> expected<void, Error> {
    // Comes first, so that an error page is never saved and no target is asked for.
    VQ_TRY_VOID(error_for_status(head));
    VQ_TRY(target, download.target(head));
    auto created = PartFile::create(*target);
    if (!created) return unexpected(Error{ErrorKind::Local, shown_url(head.url), 0, created.error()});
    file.emplace(std::move(*created));
    result.head = head;
    result.path = std::move(*target);
    // A first report of zero bytes lets the caller show the total, if known, before data arrives.
    if (download.progress) download.progress(0, head.content_length);
    return {};
  };
  handlers.data = [&](std::string_view piece) -> expected<void, Error> {
    if (auto written = file->write(piece); !written) {
      return unexpected(Error{ErrorKind::Local, shown_url(result.head.url), 0, written.error()});
    }
    result.bytes += piece.size();
    if (download.progress) download.progress(result.bytes, result.head.content_length);
    return {};
  };
  // A failed or stopped transfer returns here, before the commit that would replace the target.
  VQ_TRY(head, stream(request, handlers, stop));
  if (auto committed = file->commit(); !committed) {
    return unexpected(Error{ErrorKind::Local, shown_url(head->url), 0, committed.error()});
  }
  return result;
}

rt::Task<expected<Response, Error>> Client::send(Request request) const {
  // The job holds its own Client and request, so the caller's may be gone by the time it runs.
  auto job = [client = *this, request = std::move(request)](std::stop_token stop) {
    return client.perform(request, stop);
  };
  return rt::blocking_stoppable(job);
}

rt::Task<expected<Downloaded, Error>> Client::download_async(Request request, Download download) const {
  // The target and progress functions move into the job and are called on the thread that runs it,
  // so what they refer to must live until the job ends and bear use from there.
  auto job = [client = *this, request = std::move(request), download = std::move(download)](
                 std::stop_token stop) { return client.download(request, download, stop); };
  return rt::blocking_stoppable(job);
}

}  // namespace vortiq::platform::http
