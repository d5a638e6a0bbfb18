// An in-process desktop platform for tests: no display, windows that record what was done to them, one
// scriptable page per window, dialogs answered from a queue, an in-memory clipboard.
//
//   FakePlatform platform;
//   App app(context, platform, callbacks);
//   auto main = platform.open_window("main");           // or app.run() on a thread (see RunningApp)
//   main->page().listen("c::thing::post");
//   app.emit("c::thing::post", 42);
//   auto event = main->page().next_event();            // waits (bounded) for the delivery
//   auto reply = main->page().invoke("select_file", {}).get();
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vortiq::platform::framework::fake {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kDefaultWait = 5s;

class FakePlatform;

struct InvokeResult {
  bool ok = false;
  nlohmann::json value;
};

// One event as a page received it.
struct PageEvent {
  std::string event;
  nlohmann::json payload;
  std::vector<nlohmann::json> handlers;  // page-side handler ids it was delivered for
};

// The page a window shows, as a test drives it. Thread-safe.
class FakePage {
 public:
  FakePage(FakePlatform& platform, std::string window, PageOrigin origin);

  const std::string& window() const { return window_; }
  PageOrigin origin() const;
  void set_origin(PageOrigin origin);

  // A command call; the future holds the reply (answered at once for event commands).
  std::future<InvokeResult> invoke(std::string_view command, nlohmann::json args = nlohmann::json::object());
  // Emits `name`; `payload_text` is JSON text (sent as it is), or empty for an event without content.
  std::future<InvokeResult> emit(std::string_view name, std::string_view payload_text = {});
  // Subscribes the page to `name`; the reply's value is the listener id.
  std::future<InvokeResult> listen(std::string_view name);
  std::future<InvokeResult> unlisten(std::string_view name, ListenerId id);
  // Any bridge message, as the page's transport would hand it over.
  void send_raw(std::string_view message);
  // A command call whose arguments are given as JSON text, written into the message as they are.
  std::future<InvokeResult> invoke_text(std::string_view command, std::string_view args_text);

  // Every event delivered to the page so far, in order.
  std::vector<PageEvent> received() const;
  // The next event not yet taken by next_event / next_event_named, waiting up to `timeout`.
  std::optional<PageEvent> next_event(std::chrono::milliseconds timeout = kDefaultWait);
  // Skips (takes) events of other names until one named `name` arrives.
  std::optional<PageEvent> next_event_named(std::string_view name,
                                            std::chrono::milliseconds timeout = kDefaultWait);
  // Every message sent to the page (events and replies), raw.
  std::vector<std::string> messages() const;

  // Called by the platform with each message for this page.
  void deliver(std::string message);
  // The page went away (window destroyed): pending and later calls fail.
  void close();

 private:
  FakePlatform& platform_;
  const std::string window_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  PageOrigin origin_;
  bool closed_ = false;
  std::int64_t next_call_id_ = 1;
  std::int64_t next_handler_id_ = 1;
  std::map<std::int64_t, std::promise<InvokeResult>> pending_;
  std::vector<PageEvent> events_;
  std::size_t taken_ = 0;
  std::vector<std::string> messages_;
};

// A window as the fake platform holds it: every operation is recorded.
class FakeWindow : public Window {
 public:
  FakeWindow(FakePlatform& platform, WindowOptions options);

  const std::string& label() const override { return label_; }
  Status set_title(std::string_view title) override;
  Status request_user_attention(UserAttention kind) override;
  Status set_focus() override;
  Status close() override;
  Status navigate(std::string_view url) override;
  Status eval(std::string_view script) override;
  std::vector<std::string> webviews() const override;
  std::optional<std::string> title() const override;
  void on_window_event(std::function<void(const WindowEvent&)> handler) override;

  // What the window was asked for.
  const WindowOptions& options() const { return options_; }
  std::vector<UserAttention> attention_requests() const;
  int focus_count() const;
  bool close_requested() const;
  bool destroyed() const;
  std::vector<std::string> navigations() const;
  std::vector<std::string> scripts() const;
  FakePage& page() { return *page_; }

  // Test controls.
  void set_webviews(std::vector<std::string> labels);
  // Raises a window event of this kind (on the GUI thread when the loop runs).
  void raise(WindowEventKind kind);
  // The window disappears without a close request (handlers see Destroyed only).
  void simulate_destroyed();

 private:
  friend class FakePlatform;
  Status check_alive() const;
  void destroy(bool with_close_request);
  void emit_event(WindowEventKind kind);

  FakePlatform& platform_;
  const std::string label_;
  const WindowOptions options_;
  std::shared_ptr<FakePage> page_;
  mutable std::mutex mutex_;
  std::string title_;
  std::vector<UserAttention> attention_;
  int focus_count_ = 0;
  bool close_requested_ = false;
  bool destroyed_ = false;
  std::vector<std::string> navigations_;
  std::vector<std::string> scripts_;
  std::vector<std::string> webviews_;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

struct DialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  FileDialogOptions options;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // Platform
  void attach_app(App* app) override;
  bool acquire_single_instance(
      const std::string& identifier,
      std::function<void(std::vector<std::string> args, std::string cwd)> notify) override;
  int run(App& app, std::function<void()> ready, std::function<void(const RunEvent&)> on_run_event) override;
  expected<std::shared_ptr<Window>, Error> create_window(const WindowOptions& options) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  void request_exit(int code) override;
  void send_to_page(std::string_view window, std::string message) override;
  std::optional<std::string> pick_file(const FileDialogOptions& options) override;
  std::optional<std::string> save_file(const FileDialogOptions& options) override;
  Status write_clipboard_text(std::string_view text) override;
  expected<std::string, Error> read_clipboard_text() override;
  Status open_with_default_handler(std::string_view target) override;

  // Windows. open_window creates one from the attached app's context entry of that label (or a bare entry);
  // nullptr (and a line on standard error) when it cannot.
  std::shared_ptr<FakeWindow> open_window(std::string_view label);
  std::shared_ptr<FakeWindow> window(std::string_view label);
  // Every window ever created, destroyed ones included, in creation order.
  std::vector<std::shared_ptr<FakeWindow>> all_windows() const;

  // Single instance: another instance holds the lock (acquire then fails).
  void set_other_instance_running(bool running);
  std::optional<std::string> single_instance_identifier() const;
  // A later start of the program: notifies on the GUI thread. False when no notification is registered.
  bool simulate_second_instance(std::vector<std::string> args = {}, std::string cwd = "/");

  // Dialogs answer from these queues in order; an empty queue answers "cancelled".
  void push_pick_file_answer(std::optional<std::string> path);
  void push_save_file_answer(std::optional<std::string> path);
  std::vector<DialogRequest> dialog_requests() const;

  // Clipboard; nullopt means empty (reading then fails).
  std::optional<std::string> clipboard() const;
  void set_clipboard(std::optional<std::string> text);

  // Shell.
  std::vector<std::string> opened() const;
  void fail_open_with(std::optional<std::string> error);

  // Exit: every request_exit code, also those made while no loop runs.
  std::vector<int> exit_requests() const;
  // Waits until run() has called `ready` (the set-up has returned) or has returned; true when ready.
  bool wait_ready(std::chrono::milliseconds timeout = kDefaultWait) const;
  bool running() const;
  bool on_gui_thread() const;
  // Runs `task` on the GUI thread when the loop runs, else at once on the caller.
  void post_gui(std::function<void()> task);
  // Every run event raised, in order.
  std::vector<RunEvent> run_events() const;

  App* app() const;

 private:
  friend class FakeWindow;
  friend class FakePage;
  void window_event(FakeWindow& window, WindowEventKind kind);
  void window_gone(const std::string& label);
  void guard_not_gui(const char* what) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  App* app_ = nullptr;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<std::shared_ptr<FakeWindow>> history_;

  bool other_instance_ = false;
  std::optional<std::string> identifier_;
  std::function<void(std::vector<std::string>, std::string)> notify_;

  std::deque<std::optional<std::string>> pick_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::vector<DialogRequest> dialog_requests_;
  std::optional<std::string> clipboard_;
  std::vector<std::string> opened_;
  std::optional<std::string> open_error_;

  bool running_ = false;
  bool ready_ = false;
  bool finished_ = false;
  std::thread::id gui_thread_;
  std::deque<std::function<void()>> gui_tasks_;
  std::optional<int> exit_code_;
  std::vector<int> exit_requests_;
  std::function<void(const RunEvent&)> on_run_event_;
  std::vector<RunEvent> run_events_;
};

// Runs app.run() on a thread of its own and waits for the set-up. The destructor asks for exit (code 0) when
// the loop still runs and joins.
class RunningApp {
 public:
  RunningApp(App& app, FakePlatform& platform);
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  bool ready() const { return ready_; }
  // The exit code once run() has returned, waiting up to `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kDefaultWait);

 private:
  FakePlatform& platform_;
  std::future<int> exit_;
  std::thread thread_;
  bool ready_ = false;
};

// A context for tests: the program's identity, its two windows ("main" created at start, "secondary" not),
// and a permission table granting "main" and "secondary" the commands listed (local pages). With a
// `live_site_pattern` ("https://host/*") "service-browser" may also emit, locally and from that site.
Context test_context(std::vector<std::string> granted_commands = {"plugin:event|emit", "plugin:event|listen",
                                                                  "plugin:event|unlisten"},
                     std::optional<std::string> live_site_pattern = std::nullopt);

}  // namespace vortiq::platform::framework::fake
