// The desktop layer as the program sees it: the application handle, windows by label, the event channel
// between pages and the back end, commands, dialogs, clipboard, shell, folders and exit.
//
// `App` is the one shared core (event routing, permission checks, command dispatch); a `Platform`
// (gtk/, browser/, fake/) supplies windows, page transport, dialogs and the run loop.
//
// Bridge messages between a page and the back end are JSON texts, the same on every transport:
//   page -> back end: {"kind":"invoke","id":<n>,"cmd":"<command>","args":{...}}
//     framework commands are "plugin:<group>|<command>"; events travel as
//     "plugin:event|emit"     args {"event": name, "payload": <JSON text or absent>}
//     "plugin:event|listen"   args {"event": name, "handler": <page-side id>}   -> reply: listener id
//     "plugin:event|unlisten" args {"event": name, "eventId": <listener id>}
//   back end -> page: {"kind":"reply","id":<n>,"ok":true|false,"value":<JSON>}
//                     {"kind":"event","event":name,"payload":<JSON text>,"handlers":[<page-side ids>]}
// A payload travels as the JSON value itself (spliced in, not a string holding JSON).
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/platform/framework/context.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::framework {

struct Error {
  std::string message;
};
using Status = expected<void, Error>;

// True when every character is a Unicode letter or digit or one of "-", "/", ":", "_" (empty passes).
bool is_valid_event_name(std::string_view name);

using ListenerId = std::uint32_t;

// One delivery to a back-end listener.
struct Event {
  ListenerId id = 0;
  std::string payload;        // JSON text; "null" for an event without content
  std::string source_window;  // label of the emitting window; empty when the back end emitted it
  // The payload as the emitting page's message carried it, already parsed (null when the back end
  // emitted it): the same value the text reads as, so a listener need not read it a second time.
  std::shared_ptr<const nlohmann::json> value;
};
using Listener = std::function<void(const Event&)>;

enum class UserAttention { Critical, Informational };

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Other };
struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::Other;
};

struct RunEvent {
  enum class Kind { ExitRequested, Window, Other };
  Kind kind = Kind::Other;
  WindowEvent window;  // for Kind::Window
  int exit_code = 0;   // for Kind::ExitRequested
  // For Kind::ExitRequested: asked for by SIGINT, SIGTERM or SIGHUP, or by the display going away: the
  // session is ending, and what is pending is saved at once.
  bool by_signal = false;
};

// A window to create: a context entry, plus what the live-site window needs.
struct WindowOptions {
  WindowEntry entry;
  std::optional<std::filesystem::path> data_directory;  // own persistent web data (cookies, storage)
  std::optional<std::string> initialization_script;  // runs in the top frame before page scripts, every load
  std::vector<std::string> browser_arguments;        // accepted for parity; may be ignored by a platform
};

// A window as the program holds it. Every operation may be called from any thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status set_title(std::string_view title) = 0;
  virtual Status request_user_attention(UserAttention kind) = 0;
  // Brings the window to the front when it is visible and not minimised; a minimised window stays so.
  virtual Status set_focus() = 0;
  // A close request: window-event handlers see CloseRequested (no veto), then the window is destroyed.
  virtual Status close() = 0;
  virtual Status navigate(std::string_view url) = 0;
  virtual Status eval(std::string_view script) = 0;
  // Labels of the web views the window holds; empty once its web view is gone.
  virtual std::vector<std::string> webviews() const = 0;
  // The current title, where the platform can tell it.
  virtual std::optional<std::string> title() const { return std::nullopt; }
  // Adds a handler for this window's events (called on the GUI thread; must not block).
  virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
};

struct FileFilter {
  std::string label;
  std::vector<std::string> extensions;
};
struct FileDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_name;  // save dialogs
};

// A command call from a page, answered exactly once through `respond`.
struct Invocation {
  std::string command;
  nlohmann::json args;  // the call's argument object
  std::string window;   // label of the calling window
  std::function<void(bool ok, const nlohmann::json& value)> respond;
};

class App;

// What the platform implementations provide. All calls may come from any thread unless noted.
class Platform {
 public:
  virtual ~Platform() = default;

  // Called by App's constructor with itself and by its destructor with nullptr: where page messages go.
  virtual void attach_app(App* app) { (void)app; }

  // Origins the program's own pages have on this platform (for servers that check a browser Origin).
  virtual std::vector<std::string> page_origins() const { return {}; }

  // Takes the single-instance lock for `identifier`. False when another instance holds it; that instance
  // has then been told about this start. `notify` is called (on the GUI thread) for later starts.
  virtual bool acquire_single_instance(
      const std::string& identifier,
      std::function<void(std::vector<std::string> args, std::string cwd)> notify) = 0;
  // After `acquire_single_instance` returned false: what the running instance did for this start, as the
  // user is told it.
  virtual std::string second_start_outcome() const { return "its window was brought forward"; }

  // Runs the window event loop on the calling (main) thread: creates the start windows of `app`'s context,
  // calls `ready` once they exist, then forwards run events to `on_run_event` until the exit completes.
  // Returns the exit code.
  virtual int run(App& app, std::function<void()> ready,
                  std::function<void(const RunEvent&)> on_run_event) = 0;

  virtual expected<std::shared_ptr<Window>, Error> create_window(const WindowOptions& options) = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // Asks the loop to exit: raises RunEvent::ExitRequested on the GUI thread, then ends `run`.
  virtual void request_exit(int code) = 0;

  // Sends one bridge message (JSON text) to the page(s) of `window`.
  virtual void send_to_page(std::string_view window, std::string message) = 0;

  // Blocking for the caller (never the GUI thread); the dialog itself runs on the GUI thread.
  virtual std::optional<std::string> pick_file(const FileDialogOptions& options) = 0;
  virtual std::optional<std::string> save_file(const FileDialogOptions& options) = 0;
  virtual Status write_clipboard_text(std::string_view text) = 0;
  virtual expected<std::string, Error> read_clipboard_text() = 0;
  // Opens a folder, file or address with the desktop's default handler.
  virtual Status open_with_default_handler(std::string_view target) = 0;
};

// Callbacks the program registers when it assembles the application.
struct AppCallbacks {
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
  // Returns false when the command is not the program's; the call is then refused as not found.
  std::function<bool(App&, Invocation&)> invoke_handler;
  // Offered each program command first, on the thread that delivers it, in the order the calls arrive;
  // true when it took the call. It must not block: it is for commands answered later by work of their
  // own, which can so keep the order of the calls. What it leaves goes to invoke_handler.
  std::function<bool(App&, Invocation&)> invoke_on_arrival;
  std::function<void(App&)> setup;
  std::function<void(App&, const RunEvent&)> on_run_event;
  // Names that back-end emits also deliver to back-end listeners (everything else goes to windows only).
  std::set<std::string, std::less<>> backend_routed_events;
};

class App {
 public:
  App(Context context, Platform& platform, AppCallbacks callbacks);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const;
  Platform& platform();

  std::shared_ptr<Window> get_window(std::string_view label);
  expected<std::shared_ptr<Window>, Error> create_window(const WindowOptions& options);

  // Registers a back-end listener. A name that fails the name check stops the program.
  ListenerId listen(std::string_view name, Listener listener);
  // The same for a listener that only hands the event on (queues or posts it) and never blocks nor calls
  // the App: it may run on the publisher's thread, which spares the delivery thread's wake-up.
  ListenerId listen_handoff(std::string_view name, Listener listener);
  void unlisten(ListenerId id);

  // Queues an event for every window listening for `name` (and for back-end listeners when the name is
  // back-end routed). Never blocks, never runs a listener on the caller's thread but a hand-off one.
  Status emit(std::string_view name, const nlohmann::json& payload);
  // The same with a payload already written as compact JSON text, for records whose members go out in
  // their own order rather than sorted. The text must be one valid JSON value.
  Status emit_json_text(std::string_view name, std::string payload_text);
  // Blocks until no event is queued or being delivered, those emitted by listeners meanwhile included
  // (for tests; returns at once when called from a listener).
  void flush_events();

  // The data folder ($VORTIQ_DATA_DIR, else $XDG_DATA_HOME or ~/.local/share, then the identifier) and the
  // resource folder ($VORTIQ_RESOURCE_DIR, else "resources" beside the executable).
  const std::filesystem::path& app_data_dir() const;
  const std::filesystem::path& resource_dir() const;

  void exit(int code);

  // Dialog, clipboard and shell services of the platform.
  std::optional<std::string> pick_file(const FileDialogOptions& options);
  Status open_with_default_handler(std::string_view target);

  // Entry of the page transports: one bridge message (JSON text) from a page of `window`. A call that does
  // not read is answered as failed; one whose only fault is an emit's payload nested beyond what a message
  // may carry is emitted with that payload's text, for its listeners to refuse as they refuse it.
  void handle_page_message(std::string_view window, const PageOrigin& origin, std::string_view message);
  // A message the transport does not take (`why`: a binary frame): answered as failed when it carries a
  // call id, told on standard error otherwise.
  void refuse_page_message(std::string_view window, std::string_view message, std::string_view why);
  // The same for a message that is an emit, on any thread: an emit only queues its event on the hub and
  // answers. False, with nothing done, for any other message (the platform's thread for those takes it).
  bool handle_page_emit(std::string_view window, const PageOrigin& origin, std::string_view message);
  // The platform reports that a window is gone, or that it loads a new page: its page subscriptions are
  // dropped.
  void forget_window(std::string_view window);

  // Runs the application: single instance, event loop, set-up, run events. Returns the exit code.
  int run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Appends the compact text App::emit sends for `payload`, for callers that put a payload together from
// parts; false where emit refuses it (numbers that are not finite, strings that are not UTF-8), and what
// was appended is then to be thrown away.
bool append_emit_text(std::string& out, const nlohmann::json& payload);

}  // namespace vortiq::platform::framework
