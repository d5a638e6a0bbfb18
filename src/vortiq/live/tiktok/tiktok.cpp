/*
 * Shows a user's live page in a single labelled window with the live-site scripts injected, and
 * publishes the connection state. tiktok_init makes the one client and registers the listeners
 * that start connects and disconnects, so it has to run before either. A connect sets
 * "Connecting", then reads the scripts and opens or redirects the window through rt::blocking;
 * later states come from the page's live-status event. A close request sets "Disconnected" and
 * signals the watch on which a disconnect waits.
 */
#include "vortiq/live/tiktok/tiktok.hpp"

#include "vortiq/api/api.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/percent.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/live/gifts/gifts.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/remote/remote.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace vortiq::live::tiktok {

namespace fw = platform::framework;
namespace http = platform::http;
using nlohmann::json;

namespace {

// Made once and never destroyed: tasks and window handlers may reach it until the process ends.
std::atomic<TiktokClient*> the_client{nullptr};

// Decodes one UTF-8 code point at `at`; malformed bytes count as one code point each (never white space).
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The high bits of the lead byte give the sequence length: 0xE2 >> 4 is 0xE, so three bytes. A
  // stray continuation byte matches no row and gives 0.
  std::size_t count = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 0;
  // Also catches a sequence cut off by the end of the text. The length is at least 1 on every
  // path, which is what lets the loops of the callers move on and end.
  if (count == 0 || at + count > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  // The mask strips the length bits from the lead byte. For E2 80 83 it is 0x7F >> 3 = 0x0F,
  // leaving 2; the two following bytes add six bits each, giving 0x80 and then 0x2003, a
  // white-space character.
  char32_t value = count == 1 ? lead : lead & (0x7F >> count);
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  length = count;
  return value;
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string> browser_arguments() {
  std::vector<std::string> arguments;
  std::istringstream words{std::string(kBrowserArguments)};
  for (std::string word; words >> word;) arguments.push_back(word);
  return arguments;
}

// The published value is a list of two: the text, then the object {"type":"error"}.
void notify_error(std::string text) {
  hub::handles::publish("notification::notify", json::array({std::move(text), {{"type", "error"}}}));
}

// Windows are matched by object, so a window opened again after a close gets its handler, and a window
// reused by later connects keeps exactly one.
void attach_close_handler(const std::shared_ptr<fw::Window>& window, rt::Watch<bool> window_closed) {
  // A weak pointer, so that remembering the window does not keep a closed one alive. Once that
  // window is gone, lock() gives null, which differs from any open window, and the next one gets
  // its handler.
  static std::mutex mutex;
  static std::weak_ptr<fw::Window> attached;
  {
    std::lock_guard lock(mutex);
    if (attached.lock() == window) return;
    attached = window;
  }
  window->on_window_event([closed = std::move(window_closed)](const fw::WindowEvent& event) mutable {
    if (event.kind != fw::WindowEventKind::CloseRequested) return;
    // The value is the same each time; tiktok_disconnect waits for the change and does not look at
    // it.
    closed.send(false);
    // The state is reset here for closes by the user and for requested ones alike;
    // tiktok_disconnect sets no state itself.
    tiktok_client().connected.set(ConnectionState::Disconnected);
  });
}

expected<std::string, std::string> prepare_window_script(const std::filesystem::path& data_folder,
                                                         const std::filesystem::path& scripts_dir) {
  std::error_code error;
  std::filesystem::create_directories(data_folder, error);
  if (error) return unexpected("cannot create " + data_folder.string() + ": " + error.message());
  VQ_TRY(texts, read_service_browser_scripts(
                    scripts_dir, std::vector<std::string>(kScriptFiles.begin(), kScriptFiles.end())));
  std::string script;
  for (std::size_t i = 0; i < texts->size(); ++i) {
    // Without the line break, a script ending in a "//" comment would swallow the first line of
    // the next one.
    if (i > 0) script += '\n';
    script += (*texts)[i];
  }
  return script;
}

}  // namespace

TiktokClient::TiktokClient(fw::App& app)
    : connected(app, "tiktok::connected", ConnectionState::Disconnected) {}

TiktokClient& tiktok_client() {
  TiktokClient* client = the_client.load();
  if (client == nullptr) hub::handles::fatal("the live-platform client is used before tiktok_init");
  return *client;
}

void tiktok_init() {
  auto& app = hub::handles::app_handle();
  // Comes before the registrations because the listeners' tasks call tiktok_client(), which stops
  // the program when there is no client.
  if (the_client.load() == nullptr) the_client.store(new TiktokClient(app));
  gifts::tiktok_gifts_listen();
  hub::listeners::listen_task(app, "tiktok::internal::live-status", records::payload::parse_connection_state,
                              [](ConnectionState state) -> rt::Task<void> {
                                tiktok_client().connected.set(state);
                                co_return;
                              });
  hub::listeners::listen_task(app, "tiktok::connect", records::payload::parse_json_string,
                              [](std::string typed) { return tiktok_connect(std::move(typed)); });
  hub::listeners::listen_task_unit(app, "tiktok::disconnect", records::payload::parse_json_unit,
                                   [] { return tiktok_disconnect(); });
}

std::string live_user_from_typed_id(std::string_view typed_id) {
  std::size_t begin = 0;
  std::size_t end = typed_id.size();
  std::size_t length = 0;
  // Leading white space.
  while (begin < end && is_unicode_space(code_point_at(typed_id, begin, length))) begin += length;
  // Trailing white space: walk code points forward and remember where the last non-space one ended.
  std::size_t last_end = begin;
  // UTF-8 is decoded from the lead byte, hence the forward walk. For " a b " the start is 1; "a"
  // moves last_end to 2 and "b" to 4, so the three bytes "a b" remain. Text of white space only
  // gives an empty user.
  for (std::size_t at = begin; at < end; at += length) {
    if (!is_unicode_space(code_point_at(typed_id, at, length))) last_end = at + length;
  }
  std::string user;
  // Comparing single bytes is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // above, so none can be mistaken for "@".
  for (char c : typed_id.substr(begin, last_end - begin)) {
    if (c != '@') user += c;
  }
  return user;
}

std::string live_page_address(std::string_view origin, std::string_view user) {
  std::string address(origin);
  address += "/@";
  // Encoding keeps the typed name within one path segment: "a/b?" becomes a%2Fb%3F and can neither
  // add a path level nor start a query.
  address += percent_encode(user);
  address += "/live";
  return address;
}

std::filesystem::path tiktok_provider_scripts_dir() {
  return hub::handles::app_handle().resource_dir() / "resources" / "providers" / "webview";
}

// All or nothing: on the first failure the texts read so far are dropped, so the window never
// starts with part of the scripts.
expected<std::vector<std::string>, std::string> read_service_browser_scripts(
    const std::filesystem::path& dir, const std::vector<std::string>& names) {
  std::vector<std::string> texts;
  for (const auto& name : names) {
    const auto path = dir / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) return unexpected("cannot read the live-site script " + path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return unexpected("cannot read the live-site script " + path.string());
    // The JSON writer's own check: a script that is not UTF-8 text fails here.
    try {
      (void)json(text).dump();
    } catch (const json::exception&) {
      return unexpected("the live-site script " + path.string() + " is not UTF-8 text");
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

expected<void, std::string> open_service_browser(const std::string& user,
                                                 const std::filesystem::path& data_folder,
                                                 const std::string& script, rt::Watch<bool> window_closed) {
  // One opener at a time: of two quick connects the second finds the first one's window and reuses it.
  static std::mutex opening;
  // Held from the lookup to the attaching of the handler. Released earlier, two connects could
  // both find no window and both try to create one.
  std::lock_guard lock(opening);
  auto& app = hub::handles::app_handle();
  const std::string address = live_page_address(remote::live_site_origin(), user);
  auto window = app.get_window(kWindowLabel);
  if (!window) {
    fw::WindowOptions options;
    options.entry.label = std::string(kWindowLabel);
    options.entry.title = std::string(kWindowTitle);
    options.entry.page = address;
    // Folder, script and switches are applied only when the window is made. A reused window keeps
    // those it was created with, and the script passed to this call goes unused.
    options.data_directory = data_folder;
    options.initialization_script = script;
    options.browser_arguments = browser_arguments();
    auto created = app.create_window(options);
    if (!created) return unexpected(created.error().message);
    window = std::move(*created);
  } else {
    // A load request, never a script made from the address: the page keeps the initialization script.
    (void)window->navigate(address);
  }
  attach_close_handler(window, std::move(window_closed));
  return {};
}

// Ends once the window has been opened or redirected, not when the live is connected; that is
// reported later by the page through the live-status listener.
rt::Task<void> tiktok_connect(std::string typed_id) {
  // Runs beside the connect with its own copy of the text, so a slow or failing report does not
  // delay the window.
  rt::spawn(report_live_connect(typed_id));
  auto& client = tiktok_client();
  client.connected.set(ConnectionState::Connecting);
  const std::string user = live_user_from_typed_id(typed_id);
  auto prepare = [data_folder = hub::handles::app_handle().app_data_dir() / "misc" / "service-browser",
                  scripts_dir = tiktok_provider_scripts_dir()] {
    return std::make_pair(data_folder, prepare_window_script(data_folder, scripts_dir));
  };
  // File work goes through rt::blocking to keep it off the thread that runs the tasks. The folder
  // comes back with the script because the opener needs both.
  auto [data_folder, script] = co_await rt::blocking(prepare);
  if (!script) {
    // An installation fault: the state stays "Connecting", as for every connect that ends early.
    diag::errf("live window not opened: %s", script.error().c_str());
    co_return;
  }
  auto open = [user, data_folder = data_folder, script = std::move(*script), closed = client.window_closed] {
    return open_service_browser(user, data_folder, script, closed);
  };
  auto opened = co_await rt::blocking(open);
  if (!opened) {
    diag::errf("live window not opened: %s", opened.error().c_str());
    notify_error(std::string(kWindowFailedText));
    // Set by hand, since without a window there may be no close handler to do it.
    client.connected.set(ConnectionState::Disconnected);
  }
}

rt::Task<void> tiktok_disconnect() {
  auto window = hub::handles::app_handle().get_window(kWindowLabel);
  if (!window) co_return;
  auto closed =
      tiktok_client().window_closed.subscribe();  // before the request: its signal cannot pass unseen
  auto request_close = [window] { return window->close(); };
  auto requested = co_await rt::blocking(request_close);
  // A refused close request sends no signal worth waiting for, so the task ends here.
  if (!requested) co_return;
  auto close_seen = closed.changed();
  auto waited_enough = rt::sleep(kCloseWait);
  // Whichever comes first ends the wait. The result is not examined, so a caller cannot tell a
  // reported close from a wait that ran out.
  co_await rt::select(std::move(close_seen), std::move(waited_enough));
}

// Sends the text exactly as typed, with any "@" and outer spaces, not the cleaned user name that
// the page address is built from.
rt::Task<void> report_live_connect(std::string typed_id) {
  std::string path(api::kLiveConnectPath);
  auto request = co_await api::api_authorized_request(http::Method::Post, std::move(path));
  if (!request) co_return;  // not signed in: nothing to report
  request->headers.push_back({"Content-Type", "application/json"});
  // The replace handler keeps typed text that is not valid UTF-8 from throwing inside this spawned
  // task.
  request->body = json{{"unique_id", typed_id}}.dump(-1, ' ', false, json::error_handler_t::replace);
  auto sent = api::service_api_client().send(std::move(*request));
  (void)co_await std::move(sent);
}

}  // namespace vortiq::live::tiktok
