/*
 * Runs the program's windows, web contexts, clipboard and file dialogs on one GUI-thread loop.
 * Other threads reach it through loop_.call or loop_.post, and get an error or an empty result
 * once the loop has ended. run() opens the start windows, and messages from their pages come back
 * through the WindowHost methods to the attached App. When the last window goes the loop is asked
 * to exit, and teardown() releases what is left. app_ and windows_ each have a mutex, while the
 * local context and the dialogs stay with the GUI thread.
 */
#include "vortiq/platform/gtk/gtk_platform.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/platform/desktop/default_handler.hpp"
#include "vortiq/platform/desktop/gobject.hpp"
#include "vortiq/platform/desktop/run_loop.hpp"
#include "vortiq/platform/desktop/single_instance.hpp"
#include "vortiq/platform/gtk/dialogs.hpp"
#include "vortiq/platform/gtk/schemes.hpp"
#include "vortiq/platform/gtk/web_window.hpp"
#include "vortiq/platform/gtk/x11_connection.hpp"
#include "vortiq/platform/xdisplay/xdisplay.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace vortiq::platform::gtk {
namespace {

using desktop::GRef;

// The main window is one long-lived single-page application whose files come from memory: WebKit's
// defaults (a browser's caches, memory released only under system pressure) hold hundreds of megabytes it
// never needs. A web process past these limits releases its caches and collects garbage early; none is
// ever killed for its size.
constexpr guint kWebProcessMemoryLimitMb = 160;
constexpr gdouble kMemoryPollSeconds = 5;

// The thresholds are fractions of the limit: careful release begins at 0.33 x 160, about 53 MB,
// and strict release at 0.5 x 160 = 80 MB. A kill threshold of 0 turns killing off. The caller
// owns the result and frees it.
WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPollSeconds);
  return settings;
}

// Process-wide, so set once before any web view starts the network process.
void limit_network_process_memory() {
  WebKitMemoryPressureSettings* settings = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(settings);
  webkit_memory_pressure_settings_free(settings);
}

// The context of the program's own pages, with the limits above for its web process.
GRef<WebKitWebContext> make_limited_context(WebKitWebsiteDataManager* manager) {
  WebKitMemoryPressureSettings* settings = memory_pressure_settings();
  // The pressure settings can be given only while the context is constructed, hence g_object_new
  // in place of the usual constructor function.
  auto context = GRef<WebKitWebContext>::adopt(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", settings, nullptr)));
  // The context holds its own copy of the settings by now, so this one can go.
  webkit_memory_pressure_settings_free(settings);
  return context;
}

using framework::App;
using framework::Error;
using framework::RunEvent;
using framework::Status;
using framework::WindowOptions;

using WindowResult = expected<std::shared_ptr<framework::Window>, Error>;

Error loop_ended() {
  return Error{"the window loop has ended"};
}

class GtkPlatform final : public framework::Platform, public WindowHost {
 public:
  std::vector<std::string> page_origins() const override { return {std::string(kPageOrigin)}; }

  // The destructor looks up the same connection and unwatches it in its body, before the members,
  // display_loss_ among them, are destroyed. Without a connection both steps are skipped.
  GtkPlatform() {
    if (auto* display = gdk_x11_connection()) xdisplay::watch(display, display_loss_);
  }
  ~GtkPlatform() override {
    // After run() this finds the windows and dialogs already gone; it does the work when the
    // platform is dropped without having run.
    teardown();
    if (auto* display = gdk_x11_connection()) xdisplay::unwatch(display);
  }

  // Waits for a page message in progress, so once this returns no callback here is still inside
  // the former App. For the same reason it must not be called from within a page message handler,
  // whose thread already holds the mutex. With a null app, page messages are dropped.
  void attach_app(App* app) override {
    std::lock_guard lock(app_mutex_);
    app_ = app;
  }

  bool acquire_single_instance(const std::string& identifier,
                               std::function<void(std::vector<std::string>, std::string)> notify) override {
    return desktop::take_single_instance(identifier, loop_, std::move(notify), instance_);
  }

  int run(App& app, std::function<void()> ready, std::function<void(const RunEvent&)> on_run_event) override {
    attach_app(&app);
    // The setup stops at the first window that cannot be opened: later windows and ready() are
    // skipped, and false goes back to the loop. ready() therefore runs only when every start
    // window exists.
    const int code = loop_.run(std::move(on_run_event), [&] {
      for (const auto& entry : app.context().windows) {
        // Entries passed over here are known to the configuration but opened by nothing in this
        // loop; create_window can open a window later.
        if (!entry.create_at_start) continue;
        if (auto window = open_window(WindowOptions{entry, {}, {}, {}}); !window) {
          diag::errf("cannot create the window %s: %s", entry.label.c_str(), window.error().message.c_str());
          return false;
        }
      }
      if (ready) ready();
      return true;
    });
    teardown();
    return code;
  }

  WindowResult create_window(const WindowOptions& options) override {
    // open_window runs on the GUI thread while the caller waits for its result, which is why the
    // options can be captured by reference. The second argument is the result when the loop can no
    // longer run the job.
    return loop_.call<WindowResult>([&] { return open_window(options); }, unexpected(loop_ended()));
  }

  // The returned pointer shares ownership, so the object outlives its removal from windows_ by
  // window_gone for as long as the caller holds it. An unknown label gives null.
  std::shared_ptr<framework::Window> get_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }

  std::vector<std::string> window_labels() override {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
  }

  void request_exit(int code) override { loop_.request_exit(code); }

  void send_to_page(std::string_view window, std::string message) override {
    std::shared_ptr<WebWindow> target;
    {
      std::lock_guard lock(windows_mutex_);
      auto found = windows_.find(window);
      if (found != windows_.end()) target = found->second;
    }
    // Sent after the lock is released, with target keeping the window alive, so sending cannot
    // hold up or deadlock with other users of windows_. A message for an unknown label is dropped.
    if (target) target->send(std::move(message));
  }

  std::optional<std::string> pick_file(const framework::FileDialogOptions& options) override {
    return file_dialog(options, false);
  }
  std::optional<std::string> save_file(const framework::FileDialogOptions& options) override {
    return file_dialog(options, true);
  }

  Status write_clipboard_text(std::string_view text) override {
    // GTK expects clipboard text to be UTF-8, so other bytes are refused here, before any work
    // goes to the GUI thread.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return unexpected(Error{"the text is not valid UTF-8"});
    }
    return loop_.call<Status>(
        [text = std::string(text)]() -> Status {
          GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
          gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
          gtk_clipboard_set_can_store(clipboard, nullptr, 0);  // a clipboard manager may keep it after exit
          return {};
        },
        unexpected(loop_ended()));
  }

  expected<std::string, Error> read_clipboard_text() override {
    using Text = expected<std::string, Error>;
    using Promise = std::promise<Text>;
    const auto text_or_error = [](const gchar* text) {
      return text != nullptr ? Text(std::string(text))
                             : Text(unexpected(Error{"the clipboard holds no text"}));
    };
    // The GUI thread cannot block on a future that its own loop must fulfil. GTK's waiting call is
    // used instead, which keeps the main loop turning until the text arrives; other events may
    // therefore be handled during this call.
    if (loop_.on_loop_thread()) {
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      Text result = text_or_error(text);
      g_free(text);
      return result;
    }
    auto promise = std::make_shared<Promise>();
    auto result = promise->get_future();
    const bool posted = loop_.post([promise] {
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // GTK hands back the heap-allocated shared_ptr as plain data; the unique_ptr takes it
            // over and frees it when the callback returns. The callback captures nothing, as it
            // must convert to a C function pointer, so it cannot use text_or_error.
            std::unique_ptr<std::shared_ptr<Promise>> owner(static_cast<std::shared_ptr<Promise>*>(data));
            (*owner)->set_value(text != nullptr ? Text(std::string(text))
                                                : Text(unexpected(Error{"the clipboard holds no text"})));
          },
          new std::shared_ptr<Promise>(promise));
    });
    if (!posted) return unexpected(loop_ended());
    try {
      return result.get();
    } catch (const std::future_error&) {
      return unexpected(loop_ended());
    }
  }

  Status open_with_default_handler(std::string_view target) override {
    return desktop::open_with_default_handler(target);
  }

  // WindowHost, on the GUI thread.
  desktop::RunLoop& loop() override { return loop_; }

  void page_message(const std::string& window, const framework::PageOrigin& origin,
                    std::string_view message) override {
    std::lock_guard lock(app_mutex_);
    if (app_ != nullptr) app_->handle_page_message(window, origin, message);
  }

  void page_replaced(const std::string& window) override {
    std::lock_guard lock(app_mutex_);
    if (app_ != nullptr) app_->forget_window(window);
  }

  // Emptiness is read under the same lock as the removal, but the exit is requested after the lock
  // is released, so code reached from that request can call get_window or window_labels.
  void window_gone(const std::string& window) override {
    bool last = false;
    {
      std::lock_guard lock(windows_mutex_);
      windows_.erase(window);
      last = windows_.empty();
    }
    if (last) loop_.request_exit(0);  // the last window closed: the program ends, through its exit request
  }

 private:
  // Runs on the GUI thread only, from run() or through create_window. That is what makes the label
  // check and the later insertion work as one step although each takes the lock separately.
  WindowResult open_window(const WindowOptions& options) {
    const auto& entry = options.entry;
    if (entry.label.empty()) return unexpected(Error{"a window needs a label"});
    if (get_window(entry.label)) return unexpected(Error{"a window labelled " + entry.label + " exists"});
    VQ_TRY(address, page_address(entry.page));

    WebWindow::Parts parts;
    parts.address = std::move(*address);
    parts.initialization_script = options.initialization_script;
    // The page's origin chooses the context. Local pages share the one context that has the
    // program's schemes registered; any other page gets a new context without them, so "vortiq"
    // and "asset" addresses are not answered there.
    if (origin_of(parts.address).local) {
      VQ_TRY(context, local_context());
      parts.context = std::move(*context);
      parts.draw_in_software = true;
    } else {
      parts.context = site_context(options.data_directory);
    }
    // The window enters windows_ only after it has opened, so a lookup of its label during opening
    // finds nothing.
    auto window = WebWindow::open(*this, entry, std::move(parts));
    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(entry.label, window);
    }
    return std::shared_ptr<framework::Window>(window);
  }

  // The one context of the program's own pages: its schemes, and web storage that persists.
  expected<GRef<WebKitWebContext>, Error> local_context() {
    // Built at the first local window and shared by the later ones. A failure below leaves the
    // member empty, so the next window tries again.
    if (local_context_) return local_context_;
    framework::Context context;
    std::filesystem::path data_dir;
    {
      std::lock_guard lock(app_mutex_);
      if (app_ == nullptr) return unexpected(Error{"no application is attached"});
      // Both values are copied under the lock, so the rest of the setup does not need the App and
      // can move parts out of the copy.
      context = app_->context();
      data_dir = app_->app_data_dir();
    }
    const std::string storage = (data_dir / "webview").string();
    // For a data folder /d the storage is /d/webview and the cache /d/webview/cache. The joined
    // cache string is a temporary that lives until the end of this statement, long enough for the
    // call.
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", storage.c_str(), "base-cache-directory",
                                        (storage + "/cache").c_str(), nullptr));
    local_context_ = make_limited_context(manager.get());
    // Pages from memory: no page or resource cache worth its memory.
    webkit_web_context_set_cache_model(local_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The data folder itself is the asset scope, less the withheld folders.
    register_schemes(
        local_context_.get(), loop_,
        SchemeSource{std::move(context.frontend_files), std::move(context.content_security_policy), data_dir,
                     std::move(context.asset_scope_withheld)});
    return local_context_;
  }

  // A remote site's own context: browsing data (cookies included) in its folder, or nothing kept without one.
  GRef<WebKitWebContext> site_context(const std::optional<std::filesystem::path>& folder) {
    GRef<WebKitWebsiteDataManager> manager;
    if (folder) {
      const std::string base = folder->string();
      manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr));
      // A data folder alone does not make WebKit save cookies; they stay in memory unless a
      // storage file is named. For a folder /d/site that file is /d/site/cookies.sqlite.
      webkit_cookie_manager_set_persistent_storage(
          webkit_website_data_manager_get_cookie_manager(manager.get()), (base + "/cookies.sqlite").c_str(),
          WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    }
    return GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  }

  std::optional<std::string> file_dialog(const framework::FileDialogOptions& options, bool save) {
    // The response signal is delivered by the GUI thread, so waiting there would block the very
    // event being waited for.
    if (loop_.on_loop_thread()) {
      diag::err("a file dialog cannot be awaited on the GUI thread");
      return std::nullopt;
    }
    using Chosen = std::future<std::optional<std::string>>;
    // Only showing the dialog happens on the GUI thread. The job returns the future at once and
    // the wait takes place below on the calling thread, leaving the loop free to serve the dialog.
    auto shown = loop_.call<std::optional<Chosen>>(
        [&]() -> std::optional<Chosen> {
          // Without a window labelled "main" the dialog has no parent, and show() then leaves it
          // non-modal.
          auto main = std::dynamic_pointer_cast<WebWindow>(get_window("main"));
          return dialogs_.show(options, save, main ? main->gtk_window() : nullptr);
        },
        std::nullopt);
    if (!shown) return std::nullopt;
    try {
      return shown->get();
    } catch (const std::future_error&) {  // still open when the run ended
      return std::nullopt;
    }
  }

  void teardown() {
    // Dialogs go first, while their parent window still exists. Dropping their promises also wakes
    // the threads waiting in file_dialog.
    dialogs_.close_all();
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
    {
      std::lock_guard lock(windows_mutex_);
      // The map is emptied before the windows are discarded, so discard() runs without the lock,
      // and a window_gone call made from it cannot change the map being walked.
      windows.swap(windows_);
    }
    for (auto& [label, window] : windows) window->discard();
    // Asks a clipboard manager to take over the text offered by write_clipboard_text, which would
    // otherwise vanish with the process. The clipboard belongs to a display, so this is skipped
    // when none is open.
    if (gdk_display_get_default() != nullptr) {
      gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    }
    // Released after the windows, whose web views were using it.
    local_context_.reset();
  }

  // Declared first and so destroyed last: the display_loss_ callback uses it, and the scheme
  // handlers of local_context_ hold its address.
  desktop::RunLoop loop_;
  // GDK's own connection: without a display there are no windows to serve, and the program ends as a
  // signal ends it, pending saves written at once.
  xdisplay::LossWatch display_loss_{[this] { loop_.request_exit(0, true); }};
  std::mutex app_mutex_;  // held while a page message is handled, so the App stays while it is used
  App* app_ = nullptr;
  std::mutex windows_mutex_;
  // std::less<> lets a string_view label be looked up without building a string.
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  GRef<WebKitWebContext> local_context_;  // GUI thread
  FileDialogs dialogs_;                   // GUI thread
  std::unique_ptr<desktop::InstanceLock> instance_;
};

}  // namespace

expected<std::unique_ptr<framework::Platform>, Error> make_gtk_platform() {
  // GL (Mesa, with its LLVM) stays loaded here and in the web process although the program's own pages draw
  // in software: WebKit aborts without an EGL display in either process, and keeping GDK away from GL
  // (GDK_GL=disable) would turn hardware acceleration off for every web view, the live site's included.
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(Error{"cannot open the display"});
  limit_network_process_memory();
  // Constructed after GTK is initialised, since the constructor asks for GDK's display connection.
  return std::unique_ptr<framework::Platform>(std::make_unique<GtkPlatform>());
}

}  // namespace vortiq::platform::gtk
