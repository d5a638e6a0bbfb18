// download, extractzip and msg: the functions bound to the script's integration.
#include "vortiq/base/percent.hpp"
#include "vortiq/integration/luascript/download_url.hpp"
#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/integration/luascript/path_rules.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/platform/http/http.hpp"
#include "vortiq/platform/zip/extract.hpp"

#include <cmath>
#include <limits>

namespace vortiq::integration::luascript {

namespace {

constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 "
    "Safari/537.36";

// Whole per cent of done / total, truncated, saturating; NaN counts as 0.
std::int64_t percent_of(double done, double total) {
  // The division is done in double, so a zero total cannot trap: 0 of 0 becomes NaN and reports 0,
  // while 5 of 0 becomes infinity and saturates below. An ordinary 1 of 3 gives 33.
  const double percent = std::trunc(done / total * 100.0);
  if (std::isnan(percent)) return 0;
  // The bound is 2^63, the first double that no longer fits; casting it or anything larger to
  // int64 would be undefined behaviour. The lower bound is itself representable, so returning the
  // minimum there is exact.
  if (percent >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (percent <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(percent);
}

// Sends a percentage only when it has grown.
class ProgressReporter {
 public:
  explicit ProgressReporter(const ScriptIntegration& integration) : integration_(integration) {}
  // Passes a value straight through without touching last_sent_. Callers use it for what update()
  // never sends: the opening 0, the -1 for an unknown length and the empty value at the end.
  void send(std::optional<std::int64_t> value) const {
    if (integration_.busy_progress) integration_.busy_progress(value);
  }
  // Because last_sent_ starts at 0, a result of 0 is never sent from here. With a total of 300, 1
  // done gives 0 and stays silent, 3 sends 1, and 5 is still 1 and stays silent.
  void update(double done, double total) {
    const std::int64_t percent = percent_of(done, total);
    if (percent > last_sent_) {
      last_sent_ = percent;
      send(percent);
    }
  }

 private:
  // Borrowed, so a reporter must not outlive the call whose integration it was given.
  const ScriptIntegration& integration_;
  std::int64_t last_sent_ = 0;
};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Leaves '%' alone, so escapes already present are not encoded twice: "a b%20c" becomes
// "a%20b%20c". Bytes outside ASCII are escaped one by one, so a two-byte UTF-8 character yields
// two escapes.
std::string percent_encode_unsafe(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '`' || ch == '{' ||
        ch == '}') {
      append_percent_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

expected<DownloadUrl, std::string> parse_download_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t colon = 0;
  // Stops at the first character that cannot belong to a scheme; digits, '+', '-' and '.' count
  // only after the first letter. "example.com/a" stops at '/', not at ':', and is refused as
  // relative.
  while (colon < text.size() &&
         (is_alpha(text[colon]) ||
          (colon > 0 && (std::isdigit(static_cast<unsigned char>(text[colon])) || text[colon] == '+' ||
                         text[colon] == '-' || text[colon] == '.')))) {
    ++colon;
  }
  if (colon == 0 || colon >= text.size() || text[colon] != ':')
    return unexpected(std::string("relative URL without a base"));
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = text.substr(colon + 1);

  DownloadUrl parsed;
  const bool special =
      scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  // "localhost:8080/x" lands here too, since "localhost" reads as its scheme.
  if (!special) {
    // Only http and https are fetched; other addresses still name a file as a browser would.
    parsed.url = std::string(text);
    if (rest.starts_with("/")) {
      auto path = rest.substr(0, rest.find_first_of("?#"));
      parsed.last_segment = std::string(path.substr(path.rfind('/') + 1));
    }
    return parsed;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = rest.substr(authority_end);
  // User information is cut off only for the host and port checks. The joined address takes the
  // authority from `rest` and so keeps it as written.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host holds colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:8080" splits into "[::1]" and "8080".
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return unexpected(std::string("invalid IPv6 address"));
    for (char c : host.substr(1, close - 1)) {
      if (!is_hex(c) && c != ':' && c != '.') return unexpected(std::string("invalid IPv6 address"));
    }
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return unexpected(std::string("invalid IPv6 address"));
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
  } else if (auto c = host.rfind(':'); c != std::string_view::npos) {
    port = host.substr(c + 1);
    host = host.substr(0, c);
  }
  if (host.empty()) return unexpected(std::string("empty host"));
  if (!port.empty()) {
    // The order matters: at most five characters, all of them digits, are what keep std::stoul
    // from throwing. 65535 passes and 65536 is refused; an empty port, as in "host:", skips the
    // check.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) > 65535) {
      return unexpected(std::string("invalid port number"));
    }
  }
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    // A bracketed host was checked above and contains '[' and ':', which the set below would
    // refuse. An unbracketed "a:b:80" leaves "a:b" as host and fails on its colon.
    if (host.front() == '[') break;
    if (c <= 0x20 || c == 0x7F || std::string_view(" #%/:<>?@[\\]^|").find(ch) != std::string_view::npos) {
      return unexpected(std::string("invalid domain character"));
    }
  }
  std::string_view path = after.substr(0, std::min(after.find_first_of("?#"), after.size()));
  std::string_view query;
  if (auto q = after.find('?'); q != std::string_view::npos) query = after.substr(q, after.find('#', q) - q);
  std::string normal_path(path);
  for (char& c : normal_path) {
    if (c == '\\') c = '/';
  }
  if (normal_path.empty()) normal_path = "/";
  normal_path = percent_encode_unsafe(normal_path);
  parsed.url = scheme + "://" + std::string(rest.substr(0, authority_end)) + normal_path +
               percent_encode_unsafe(query);
  parsed.fetchable = scheme == "http" || scheme == "https";
  // Taken after encoding, so a file called "a b.txt" is named "a%20b.txt"; a path ending in '/'
  // gives an empty segment.
  parsed.last_segment = normal_path.substr(normal_path.rfind('/') + 1);
  return parsed;
}

HostResult download(Call& call) {
  VQ_TRY(folder, call.text(1));
  VQ_TRY(address, call.text(2));
  auto url = parse_download_url(*address);
  if (!url) return unexpected(deserialize_error(url.error()));
  if (!url->fetchable) {
    // Built as an HTTP error so that the script gets a refused scheme in the same wording as a
    // failed transfer.
    platform::http::Error refused{platform::http::ErrorKind::Builder, url->url, 0,
                                  "URL scheme is not allowed"};
    return unexpected(deserialize_error(refused.text()));
  }
  // The name comes from the address the script gave, never from where a redirect led.
  const std::string name = url->last_segment ? *url->last_segment : json::Uuid::new_v4().to_string();
  const std::string target = path_join(*folder, name);

  platform::http::Settings settings;
  settings.user_agent = std::string(user_agent);
  const platform::http::Client client(settings);
  ProgressReporter progress(call.integration());
  platform::http::Download job;
  // The callbacks borrow target, progress and started from this frame, which stays alive until the
  // download call returns.
  job.target =
      [&](const platform::http::ResponseHead&) -> expected<std::filesystem::path, platform::http::Error> {
    return std::filesystem::path(native_path(target));
  };
  bool started = false;
  job.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!started) {
      started = true;
      // The first report opens the progress: 0 when the length is known, -1 when it is not. In the
      // latter case no further percentage follows.
      progress.send(total ? 0 : -1);
      if (received == 0) return;
    }
    if (total) progress.update(static_cast<double>(received), static_cast<double>(*total));
  };
  auto done =
      client.download(platform::http::Request{platform::http::Method::Get, url->url, {}, {}, {}}, job);
  if (!done) {
    // Errors of kind Local are worded as operating system errors, the others like a refused
    // address.
    if (done.error().kind == platform::http::ErrorKind::Local)
      return unexpected(os_error_text(done.error().text()));
    return unexpected(deserialize_error(done.error().text()));
  }
  progress.send(std::nullopt);
  return Results{Value(Scalar(target))};
}

HostResult extractzip(Call& call) {
  VQ_TRY(archive, call.text(1));
  VQ_TRY(folder, call.text(2));
  ProgressReporter progress(call.integration());
  platform::zip::ExtractOptions options;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    // The opening 0 has to be sent directly, as update() would swallow it. Returning here also
    // keeps an archive with a total of 0 away from the division.
    if (done == 0) {
      progress.send(0);
      return;
    }
    progress.update(static_cast<double>(done), static_cast<double>(total));
  };
  auto report = platform::zip::extract_zip(native_path(*archive), native_path(*folder), options);
  if (!report) return unexpected(os_error_text(report.error().message));
  progress.send(std::nullopt);
  // The entries left out (names that lead outside the folder, links, pipes, devices), as stored, in
  // archive order: the script sees what it did not get, and an empty list when it got everything.
  Table skipped;
  skipped.sequence = std::move(report->skipped);
  // Set explicitly because a table with nothing skipped has no elements to show that it is a list.
  skipped.array_marker = true;
  return Results{Value(std::move(skipped))};
}

HostResult msg(Call& call) {
  VQ_TRY(text, call.text(1));
  // Without a message callback the text is dropped and the call still succeeds; a missing text
  // argument fails either way.
  if (const auto& message = call.integration().busy_message) message(*text);
  return Results{};
}

}  // namespace vortiq::integration::luascript
