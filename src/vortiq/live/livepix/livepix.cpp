#include "vortiq/live/livepix/livepix.hpp"

#include "vortiq/actions/executor/live/live.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/live/livepix/push_socket.hpp"
#include "vortiq/platform/http/http.hpp"
#include "vortiq/remote/remote.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"
#include "vortiq/rt/watch.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <variant>

namespace vortiq::live::livepix {

namespace http = platform::http;
using nlohmann::json;

namespace {

// One running client: its stop request and its end.
struct Run {
  rt::Watch<bool> stop{false};
  rt::Watch<bool> ended{false};
};

// The newest client, until it ends.
struct Current {
  std::mutex mutex;
  std::shared_ptr<Run> run;
};
// Never destroyed, as the connected flag: a client task may still end, and clear it, while the process
// exits and destroys its statics.
Current& current_client() {
  static auto* cell = new Current;
  return *cell;
}

// Completes once the watched flag is true (at once when it already is).
rt::Task<void> until_true(rt::Watch<bool>::Receiver flag) {
  for (;;) {
    const bool set = *flag.borrow_and_update();
    if (set) co_return;
    auto change = flag.changed();
    const bool open = co_await std::move(change);
    if (!open) break;  // no sender left: it can never come true
  }
  auto forever = rt::never();
  co_await std::move(forever);
}

struct Failed {
  std::string reason;
};
struct NullAnswer {};
using Fetched = std::variant<json, NullAnswer, Failed>;

// Both answers are short objects; a widget description or token longer than this is no answer.
constexpr std::uint64_t kAnswerLimit = std::uint64_t{1} << 20;

rt::Task<Fetched> fetch_json(const http::Client& client, std::string address, bool widget_form,
                             std::chrono::seconds timeout) {
  http::Request request{.url = std::move(address), .timeout = timeout, .body_limit = kAnswerLimit};
  auto answer = co_await client.send(std::move(request));
  if (!answer) {
    diag::errf("Erro ao conectar: %s", answer.error().text().c_str());
    co_return Failed{answer.error().text()};
  }
  if (answer->status < 200 || answer->status > 299) {
    const std::string status =
        std::to_string(answer->status) + " " + std::string(http::reason_phrase(answer->status));
    diag::errf("Erro na requisição GET: %s", status.c_str());
    co_return Failed{"Erro na requisição GET: " + status};
  }
  // The depth-limited reader: the answer is copied and written out again later.
  auto body = vortiq::json::parse_value(answer->body);
  if (!body) co_return Failed{"the answer is not JSON: " + body.error().text()};
  if (widget_form && body->is_null()) co_return NullAnswer{};
  co_return std::move(*body);
}

void notify_error(std::string text) {
  hub::handles::publish("notification::notify", json::array({std::move(text), {{"type", "error"}}}));
}

// The client's life after the identifier is known; returns when it ends, whatever the cause.
rt::Task<void> run_client(std::string widget_id, Options options, std::shared_ptr<Run> run) {
  auto& connected = livepix_connected_flag();
  const http::Client client;
  const std::string base = remote::donation_api_base();

  auto widget_request = fetch_json(client, base + "/widgets/" + widget_id, true, options.request_timeout);
  auto widget_stop = until_true(run->stop.subscribe());
  auto widget = co_await rt::select(std::move(widget_request), std::move(widget_stop));
  if (widget.index() == 1) co_return;
  Fetched& widget_outcome = std::get<0>(widget);
  if (auto* failed = std::get_if<Failed>(&widget_outcome)) {
    notify_error(std::string(kWidgetFailedText) + failed->reason);
    co_return;
  }
  if (std::holds_alternative<NullAnswer>(widget_outcome)) co_return;
  const json widget_answer = std::get<json>(std::move(widget_outcome));

  auto token_request =
      fetch_json(client, base + "/pubsub/widget/" + widget_id, false, options.request_timeout);
  auto token_stop = until_true(run->stop.subscribe());
  auto token = co_await rt::select(std::move(token_request), std::move(token_stop));
  if (token.index() == 1) co_return;
  Fetched& token_outcome = std::get<0>(token);
  if (!std::holds_alternative<json>(token_outcome)) co_return;
  const json token_answer = std::get<json>(std::move(token_outcome));

  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    SocketOptions socket;
    socket.url = remote::donation_push_socket_url();
    socket.on_donation = [](json pix) {
      return actions::executor::live::donation_triggers_task(std::move(pix));
    };
    socket.on_subscribed = [&connected] { connected.set(ConnectionState::Connected); };
    auto connection = livepix_init(std::move(socket), token_answer, widget_answer, widget_id);
    auto connection_stop = until_true(run->stop.subscribe());
    auto attempt = co_await rt::select(std::move(connection), std::move(connection_stop));
    if (attempt.index() == 1 || run->stop.get()) co_return;
    connected.set(ConnectionState::Connecting);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < options.attempt_spacing) {
      auto sleep = rt::sleep(options.attempt_spacing - elapsed);
      auto pause_stop = until_true(run->stop.subscribe());
      auto pause = co_await rt::select(std::move(sleep), std::move(pause_stop));
      if (pause.index() == 1) co_return;
    }
  }
}

}  // namespace

misc::watched::Watched<ConnectionState>& livepix_connected_flag() {
  // Never destroyed: tasks may set it until the process ends.
  static auto* cell =
      new misc::watched::Watched<ConnectionState>("livepix::connected", ConnectionState::Disconnected);
  return *cell;
}

namespace {
bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
}  // namespace

// A plain scan rather than a regular expression: the standard matcher recurses once per character and
// overflows the stack on a long pasted address.
std::optional<std::string> livepix_widget_identifier(std::string_view address) {
  constexpr std::string_view marker = "/embed/";
  for (std::size_t at = address.find(marker); at != std::string_view::npos;
       at = address.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    std::size_t end = start;
    while (end < address.size() && is_identifier_char(address[end])) ++end;
    if (end > start) return std::string(address.substr(start, end - start));
  }
  return std::nullopt;
}

rt::Task<void> livepix_connect(std::string address) {
  return livepix_connect(std::move(address), Options{});
}

rt::Task<void> livepix_connect(std::string address, Options options) {
  auto widget_id = livepix_widget_identifier(address);
  if (!widget_id) {
    diag::outf("URL: %s não corresponde ao padrão.", address.c_str());
    co_return;
  }
  diag::outf("UUID extraído: %s", widget_id->c_str());

  // The newest connect takes the slot; the client it replaces is stopped and has ended before this one
  // starts, so two clients never take the same donations.
  auto run = std::make_shared<Run>();
  std::shared_ptr<Run> previous;
  auto& current = current_client();
  {
    std::lock_guard lock(current.mutex);
    previous = std::exchange(current.run, run);
  }
  auto& connected = livepix_connected_flag();
  if (previous) {
    previous->stop.send(true);
    auto previous_ended = until_true(previous->ended.subscribe());
    auto stopped = until_true(run->stop.subscribe());
    co_await rt::select(std::move(previous_ended), std::move(stopped));
  }
  if (!run->stop.get()) {
    connected.set(ConnectionState::Connecting);
    auto client = run_client(std::move(*widget_id), options, run);
    co_await std::move(client);
  }
  if (previous) {
    auto previous_ended = until_true(previous->ended.subscribe());
    co_await std::move(previous_ended);
  }
  connected.set(ConnectionState::Disconnected);
  diag::out("Livpix websocket disconnected");
  {
    std::lock_guard lock(current.mutex);
    if (current.run == run) current.run.reset();
  }
  run->ended.send(true);
}

rt::Task<void> livepix_disconnect() {
  auto& current = current_client();
  std::lock_guard lock(current.mutex);
  if (current.run) current.run->stop.send(true);
  co_return;
}

}  // namespace vortiq::live::livepix
