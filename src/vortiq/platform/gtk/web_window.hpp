// One top-level GTK window holding one web view, as the program's `Window`.
#pragma once

#include "vortiq/platform/desktop/gobject.hpp"
#include "vortiq/platform/desktop/run_loop.hpp"
#include "vortiq/platform/desktop/window_events.hpp"
#include "vortiq/platform/framework/framework.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vortiq::platform::gtk {

// What a window reports to its platform; called on the GUI thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual desktop::RunLoop& loop() = 0;
  virtual void page_message(const std::string& window, const framework::PageOrigin& origin,
                            std::string_view message) = 0;
  virtual void page_replaced(
      const std::string& window) = 0;                       // a new document: the old one's subscriptions go
  virtual void window_gone(const std::string& window) = 0;  // before its Destroyed event
};

// The page address a window entry's page stands for: a front-end path under the page origin, or an
// http(s) address as it is. Other schemes are refused.
expected<std::string, framework::Error> page_address(std::string_view page);

// The origin of a page at `uri`: local for the program's own scheme, else remote with its address.
framework::PageOrigin origin_of(std::string_view uri);

class WebWindow final : public framework::Window, public std::enable_shared_from_this<WebWindow> {
 public:
  struct Parts {
    desktop::GRef<WebKitWebContext> context;
    std::string address;  // first page
    std::optional<std::string> initialization_script;
    // The program's own pages draw without the GPU: a settings page gains nothing from it, and software
    // GL (the usual case without a GPU driver) costs the web process about 100 MB.
    bool draw_in_software = false;
  };

  // GUI thread. Builds the window, its web view and its page channel, and loads the first page.
  static std::shared_ptr<WebWindow> open(WindowHost& host, const framework::WindowEntry& entry, Parts parts);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  framework::Status set_title(std::string_view title) override;
  framework::Status request_user_attention(framework::UserAttention kind) override;
  framework::Status set_focus() override;
  framework::Status close() override;
  framework::Status navigate(std::string_view url) override;
  framework::Status eval(std::string_view script) override;
  std::vector<std::string> webviews() const override;
  std::optional<std::string> title() const override;
  void on_window_event(std::function<void(const framework::WindowEvent&)> handler) override;

  // From any thread: queues one bridge message for the page.
  void send(std::string message);
  // GUI thread: destroys the window without reporting events (the run is over).
  void discard();
  GtkWindow* gtk_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

 private:
  WebWindow(WindowHost& host, std::string label);
  framework::Status on_gui(std::function<framework::Status(WebWindow&)> work);
  void build(const framework::WindowEntry& entry, Parts parts);
  void flush_outbox();
  void forget_view();
  void release_gui_objects();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  WindowHost& host_;
  const std::string label_;
  const std::string secret_;  // prefix of this window's page messages
  desktop::WindowEvents events_;

  // GUI thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  desktop::GRef<WebKitWebContext> context_;
  desktop::GRef<WebKitUserContentManager> content_;
  bool iconified_ = false;

  std::atomic<bool> alive_{true};
  std::atomic<bool> has_view_{false};
  mutable std::mutex mutex_;  // title_, outbox_, flush_pending_
  std::string title_;
  std::vector<std::string> outbox_;
  bool flush_pending_ = false;
};

}  // namespace vortiq::platform::gtk
