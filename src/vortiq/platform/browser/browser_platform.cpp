#include "vortiq/platform/browser/browser_platform.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/platform/browser/page_server.hpp"
#include "vortiq/platform/desktop/default_handler.hpp"
#include "vortiq/platform/desktop/run_loop.hpp"
#include "vortiq/platform/desktop/single_instance.hpp"
#include "vortiq/platform/desktop/window_events.hpp"
#include "vortiq/platform/framework/web_address.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vortiq::platform::browser {

namespace window_events = hub::window_events;

namespace {

using framework::App;
using framework::Error;
using framework::is_web_address;
using framework::RunEvent;
using framework::Status;
using framework::WindowEventKind;
using framework::WindowOptions;

std::string control(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The global hook and the key simulator speak to the X display named here.
bool display_named() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// What the pages are told when they ask for something this mode cannot do.
constexpr std::string_view kNoFileDialogText =
    "Não foi possível abrir a janela de arquivos. No modo navegador não há janela de arquivos: para importar "
    "ou "
    "exportar, abra o programa numa área de trabalho com tela.";
constexpr std::string_view kNoKeysText =
    "Não é possível capturar teclas. No modo navegador sem tela as teclas não são capturadas nem "
    "pressionadas: "
    "abra o programa numa área de trabalho com tela.";

// A page's listen to the key presses of the global hook: what a key field does when it gets the focus.
bool listens_to_key_presses(const std::string& message) {
  if (message.find(window_events::input::kKeyPress) == std::string::npos)
    return false;  // most messages are never parsed
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object() || parsed.value("kind", "") != "invoke" ||
      parsed.value("cmd", "") != "plugin:event|listen") {
    return false;
  }
  const auto args = parsed.find("args");
  return args != parsed.end() && args->is_object() &&
         args->value("event", "") == window_events::input::kKeyPress;
}

class BrowserPlatform;

// A window of browser mode: its page in whichever browser tab opened its address last.
class PageWindow final : public framework::Window, public std::enable_shared_from_this<PageWindow> {
 public:
  PageWindow(BrowserPlatform& platform, framework::WindowEntry entry)
      : platform_(platform), entry_(std::move(entry)), events_(entry_.label), title_(entry_.title) {}

  const std::string& label() const override { return entry_.label; }
  Status set_title(std::string_view title) override {
    if (!alive_) return gone();
    {
      std::lock_guard lock(mutex_);
      title_ = title;
    }
    send(control({{"kind", "title"}, {"title", std::string(title)}}));
    return {};
  }
  // A browser tab can neither flash nor take the focus on the program's behalf.
  Status request_user_attention(framework::UserAttention) override { return alive_ ? Status() : gone(); }
  Status set_focus() override { return alive_ ? Status() : gone(); }
  Status close() override;
  Status navigate(std::string_view url) override {
    if (!alive_) return gone();
    if (is_web_address(url) || url.find(':') != std::string_view::npos) {
      return unexpected(Error{"browser mode shows only the program's own pages"});
    }
    while (url.starts_with('/')) url.remove_prefix(1);
    send(control({{"kind", "navigate"}, {"url", "/" + std::string(url) + "?window=" + entry_.label}}));
    return {};
  }
  Status eval(std::string_view) override {
    return unexpected(Error{"browser mode runs no scripts in its pages (their policy forbids evaluation)"});
  }
  std::vector<std::string> webviews() const override {
    if (!alive_) return {};
    return {entry_.label};
  }
  std::optional<std::string> title() const override {
    std::lock_guard lock(mutex_);
    return title_;
  }
  void on_window_event(std::function<void(const framework::WindowEvent&)> handler) override {
    events_.add(std::move(handler));
  }

  // The page that now shows this window; returns the one it replaces.
  std::shared_ptr<PageSession> attach(std::shared_ptr<PageSession> session) {
    std::lock_guard lock(mutex_);
    std::swap(session_, session);
    return session;
  }
  bool shows(SessionId id) const {
    std::lock_guard lock(mutex_);
    return session_ && session_->id() == id;
  }
  void send(std::string message) {
    std::shared_ptr<PageSession> session;
    {
      std::lock_guard lock(mutex_);
      session = session_;
    }
    if (session) session->send(std::move(message));
  }
  // Loop thread: the window goes; its page is told and let go.
  void end() {
    alive_ = false;
    auto session = attach(nullptr);
    if (session) {
      session->send(control({{"kind", "close"}}));
      session->close(CloseReason::closed);
    }
  }
  desktop::WindowEvents& events() { return events_; }
  const framework::WindowEntry& entry() const { return entry_; }
  bool alive() const { return alive_; }

 private:
  static Status gone() { return unexpected(Error{"the window is gone"}); }

  BrowserPlatform& platform_;
  const framework::WindowEntry entry_;
  desktop::WindowEvents events_;
  std::atomic<bool> alive_{true};
  mutable std::mutex mutex_;
  std::string title_;
  std::shared_ptr<PageSession> session_;
};

class BrowserPlatform final : public framework::Platform {
 public:
  explicit BrowserPlatform(BrowserOptions options) : options_(std::move(options)) {
    if (!options_.announce) {
      options_.announce = [](const std::string& label, const std::string& address) {
        if (label == "main") {
          diag::outf("vortiq: open %s", address.c_str());
        } else {
          diag::outf("vortiq: open %s (window %s)", address.c_str(), label.c_str());
        }
      };
    }
  }
  ~BrowserPlatform() override {
    instance_.reset();  // no answer to a later start is under way past this point
    if (auto server = this->server()) server->stop();
  }

  void attach_app(App* app) override {
    std::lock_guard lock(app_mutex_);
    app_ = app;
  }

  // The lock comes before the port: a later start with a fixed port would otherwise fail to bind
  // before it could ask the running instance for an address.
  bool acquire_single_instance(const std::string& identifier,
                               std::function<void(std::vector<std::string>, std::string)> notify) override {
    {
      std::lock_guard lock(app_mutex_);
      if (app_ != nullptr) {
        for (const auto& entry : app_->context().windows) {
          if (entry.label == "main") main_entry_ = entry;
        }
      }
    }
    std::optional<std::string> address;
    const bool first = desktop::take_single_instance(
        identifier, loop_, std::move(notify), instance_, [this] { return address_for_later_start(); },
        [&address](std::string answer) { address = std::move(answer); });
    if (!first) {
      // A later start shows the address just like the first did, only fresh.
      if (address && !address->empty()) options_.announce("main", *address);
      answered_with_address_ = address && !address->empty();
      return false;
    }
    bind_server();
    return true;
  }

  std::string second_start_outcome() const override {
    return answered_with_address_ ? "open the address above to show its window"
                                  : "it gave no address to open; use the one it printed at its start";
  }

  int run(App& app, std::function<void()> ready, std::function<void(const RunEvent&)> on_run_event) override {
    attach_app(&app);
    bind_server();
    auto server = this->server();
    if (!server) {
      diag::errf("browser mode: %s", bind_error_.c_str());
      return 1;
    }
    const auto& context = app.context();
    server->serve(PageContent{
        context.frontend_files, context.content_security_policy, app.app_data_dir(),
        context.asset_scope_withheld, [this](std::string_view label) { return find(label) != nullptr; },
        [this](const std::string& label, std::shared_ptr<PageSession> session) {
          const SessionId id = session->id();
          page_order_.wait_for_loop(id);
          const bool posted = loop_.post([this, label, id, session] {
            page_opened(label, session);
            page_order_.done_on_loop(id);
          });
          if (!posted) page_order_.done_on_loop(id);  // the loop has ended: nothing waits for it
        },
        [this](const std::string& label, SessionId id, Frame frame, std::string message) {
          // A live event is handed on where it arrives, unless an earlier message of its page still waits
          // for the loop: the loop thread would be one more hop (two thread wakes) for every batch. Once the
          // exit has begun the loop drops the pages' messages, and emits go with them.
          if (frame == Frame::text && loop_.takes_posts() && !page_order_.waits_for_loop(id) &&
              page_emit(label, id, message)) {
            return;
          }
          page_order_.wait_for_loop(id);
          const bool posted = loop_.post([this, label, id, frame, message = std::move(message)] {
            page_message(label, id, frame, message);
            page_order_.done_on_loop(id);
          });
          if (!posted) page_order_.done_on_loop(id);
        },
        true,  // the bridge's messages are JSON objects; its script reads an array frame as its elements
    });
    const int code = loop_.run(std::move(on_run_event), [&] {
      for (const auto& entry : context.windows) {
        if (!entry.create_at_start) continue;
        if (auto window = create_window(WindowOptions{entry, {}, {}, {}}); !window) {
          diag::errf("cannot create the window %s: %s", entry.label.c_str(), window.error().message.c_str());
          return false;
        }
      }
      if (ready) ready();
      return true;
    });
    server->stop();
    std::map<std::string, std::shared_ptr<PageWindow>, std::less<>> windows;
    {
      std::lock_guard lock(windows_mutex_);
      windows.swap(windows_);
    }
    for (auto& [label, window] : windows) window->end();
    return code;
  }

  expected<std::shared_ptr<framework::Window>, Error> create_window(const WindowOptions& options) override {
    const auto& entry = options.entry;
    if (entry.label.empty()) return unexpected(Error{"a window needs a label"});
    if (is_web_address(entry.page) || entry.page.find(':') != std::string::npos) {
      return unexpected(
          Error{"the window " + entry.label + " shows a remote site, which browser mode cannot show"});
    }
    auto window = std::make_shared<PageWindow>(*this, entry);
    {
      std::lock_guard lock(windows_mutex_);
      if (!windows_.emplace(entry.label, window).second) {
        return unexpected(Error{"a window labelled " + entry.label + " exists"});
      }
    }
    if (auto server = this->server()) options_.announce(entry.label, address_of(*server, entry));
    return std::shared_ptr<framework::Window>(window);
  }

  std::shared_ptr<framework::Window> get_window(std::string_view label) override { return find(label); }

  std::vector<std::string> window_labels() override {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
  }

  void request_exit(int code) override { loop_.request_exit(code); }

  void send_to_page(std::string_view window, std::string message) override {
    if (auto target = find(window)) target->send(std::move(message));
  }

  std::optional<std::string> pick_file(const framework::FileDialogOptions&) override { return no_dialog(); }
  std::optional<std::string> save_file(const framework::FileDialogOptions&) override { return no_dialog(); }

  Status write_clipboard_text(std::string_view) override {
    return unexpected(Error{"browser mode has no clipboard of its own; the page can use the browser's"});
  }
  expected<std::string, Error> read_clipboard_text() override {
    return unexpected(Error{"browser mode has no clipboard of its own; the page can use the browser's"});
  }

  Status open_with_default_handler(std::string_view target) override {
    return desktop::open_with_default_handler(target);
  }

  // Loop thread: a close request, then the window is gone.
  Status close_window(const std::shared_ptr<PageWindow>& window) {
    if (!window->alive()) return unexpected(Error{"the window is gone"});
    window->events().dispatch(WindowEventKind::CloseRequested, loop_);
    bool last = false;
    {
      std::lock_guard lock(windows_mutex_);
      windows_.erase(window->label());
      last = windows_.empty();
    }
    window->end();
    window->events().dispatch(WindowEventKind::Destroyed, loop_);
    if (last) loop_.request_exit(0);
    return {};
  }

  desktop::RunLoop& loop() { return loop_; }

 private:
  std::shared_ptr<PageWindow> find(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }

  static framework::WindowEntry default_main_entry() {
    framework::WindowEntry entry;
    entry.label = "main";
    entry.page = "index.html";
    return entry;
  }

  std::shared_ptr<PageServer> server() const {
    std::lock_guard lock(server_mutex_);
    return server_;
  }

  // Once, on the thread that starts the program; a failure is kept for `run` to report.
  void bind_server() {
    std::lock_guard lock(server_mutex_);
    if (server_ || !bind_error_.empty()) return;
    auto started = PageServer::start(options_.port);
    if (started) {
      server_ = std::move(*started);
    } else {
      bind_error_ = started.error().message;
    }
  }

  // Listener thread of the lock: a fresh address of the main window, "" while there is no server.
  std::string address_for_later_start() {
    auto server = this->server();
    if (!server) return {};
    return address_of(*server, main_entry_);
  }

  // Every address printed carries a token of its own.
  static std::string address_of(PageServer& server, const framework::WindowEntry& entry) {
    std::string page = entry.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    if (entry.label == "main") {
      if (page != "index.html") address += page;
      return address + "?token=" + server.issue_token();
    }
    return address + page + "?window=" + entry.label + "&token=" + server.issue_token();
  }

  // The request is answered as cancelled, and the pages say why.
  std::optional<std::string> no_dialog() {
    diag::err("browser mode has no file dialog: the request is answered as cancelled");
    std::lock_guard lock(app_mutex_);
    notify_pages(kNoFileDialogText);
    return std::nullopt;
  }

  // Under app_mutex_: a warning toast in the pages.
  void notify_pages(std::string_view text) {
    if (app_ != nullptr) {
      // A warning that cannot go out is dropped: it has nowhere else to go.
      (void)app_->emit(window_events::pages::kNotify, nlohmann::json::array({text, {{"type", "warning"}}}));
    }
  }

  // Loop thread, in arrival order with the page's messages.
  void page_opened(const std::string& label, const std::shared_ptr<PageSession>& session) {
    auto window = find(label);
    if (!window) return session->close(CloseReason::closed);
    // One page per window: a newer tab takes the window over, and the older one is told so.
    if (auto previous = window->attach(session)) {
      previous->send(control({{"kind", "replaced"}}));
      previous->close(CloseReason::replaced);
    }
    {
      std::lock_guard lock(app_mutex_);
      if (app_ != nullptr) app_->forget_window(label);  // the subscriptions of the page before
    }
    if (auto title = window->title()) session->send(control({{"kind", "title"}, {"title", *title}}));
  }

  // Server thread: the message if it is an emit; false, with nothing done, for any other.
  bool page_emit(const std::string& label, SessionId id, const std::string& message) {
    auto window = find(label);
    if (!window || !window->shows(id)) return false;
    std::lock_guard lock(app_mutex_);
    return app_ != nullptr && app_->handle_page_emit(label, framework::PageOrigin{true, {}}, message);
  }

  void page_message(const std::string& label, SessionId id, Frame frame, const std::string& message) {
    auto window = find(label);
    if (!window || !window->shows(id)) return;  // from a page that no longer shows the window
    std::lock_guard lock(app_mutex_);
    if (app_ == nullptr) return;
    if (frame == Frame::binary) return app_->refuse_page_message(label, message, "a binary frame");
    app_->handle_page_message(label, framework::PageOrigin{true, {}}, message);
    if (!options_.keys_available && listens_to_key_presses(message)) notify_pages(kNoKeysText);
  }

  // How many of each page's messages (its opening included) are posted to the loop and not yet handled.
  // A page's messages come one after another from its connection, so only the loop counts down meanwhile.
  class PageOrder {
   public:
    bool waits_for_loop(SessionId id) {
      std::lock_guard lock(mutex_);
      return waiting_.contains(id);
    }
    void wait_for_loop(SessionId id) {
      std::lock_guard lock(mutex_);
      ++waiting_[id];
    }
    void done_on_loop(SessionId id) {
      std::lock_guard lock(mutex_);
      if (auto found = waiting_.find(id); found != waiting_.end() && --found->second == 0)
        waiting_.erase(found);
    }

   private:
    std::mutex mutex_;
    std::map<SessionId, std::size_t> waiting_;
  };

  desktop::RunLoop loop_;
  PageOrder page_order_;
  BrowserOptions options_;
  mutable std::mutex server_mutex_;
  std::shared_ptr<PageServer> server_;
  std::string bind_error_;
  framework::WindowEntry main_entry_ = default_main_entry();
  bool answered_with_address_ = false;
  std::mutex app_mutex_;
  App* app_ = nullptr;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<PageWindow>, std::less<>> windows_;
  std::unique_ptr<desktop::InstanceLock> instance_;
};

Status PageWindow::close() {
  auto self = shared_from_this();
  return platform_.loop().call<Status>([self] { return self->platform_.close_window(self); },
                                       unexpected(Error{"the window loop has ended"}));
}

}  // namespace

expected<BrowserOptions, Error> options_from_environment() {
  BrowserOptions options;
  options.keys_available = display_named();
  const char* port = std::getenv("VORTIQ_BROWSER_PORT");
  if (port == nullptr || *port == '\0') return options;
  const std::string_view text(port);
  unsigned value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || value > 65535) {
    return unexpected(Error{"VORTIQ_BROWSER_PORT is not a port number: " + std::string(text)});
  }
  options.port = static_cast<std::uint16_t>(value);
  return options;
}

expected<std::unique_ptr<framework::Platform>, Error> make_browser_platform(BrowserOptions options) {
  return std::unique_ptr<framework::Platform>(std::make_unique<BrowserPlatform>(std::move(options)));
}

}  // namespace vortiq::platform::browser
