/*
 * Runs one GTK window whose web view shows a page, and carries messages between that page and the
 * host. Calls that touch widgets are handed to the host's loop through on_gui, while send queues
 * text that flush_outbox later passes to the page in one script. In the other direction on_message
 * takes what the page posts, checks its secret prefix and gives the rest to the host. The window
 * ends either through on_destroy, which reports it, or through discard, which stays silent; both
 * clear the widget pointers that queued work tests before use.
 */
#include "vortiq/platform/gtk/web_window.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/platform/bridge/bridge_script.hpp"
#include "vortiq/platform/bridge/secret.hpp"
#include "vortiq/platform/framework/web_address.hpp"
#include "vortiq/platform/gtk/gtk_platform.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vortiq::platform::gtk {
namespace {

using desktop::GRef;
using framework::Error;
using framework::is_web_address;
using framework::Status;
using framework::WindowEventKind;

// Must equal the detail after "::" in the signal name that build connects to, or page messages
// reach no handler.
constexpr char kChannel[] = "vortiq";
constexpr std::size_t kSecretBytes = 16;

Status gone() {
  return unexpected(Error{"the window is gone"});
}

// The closing slash makes the prefix test in origin_of stop at the end of the origin: an address
// that merely goes on with more letters there is not local.
std::string page_prefix() {
  return std::string(kPageOrigin) + "/";
}

// Top frame only, so that embedded frames never receive the secret inside the bridge script. The
// manager keeps its own reference, hence the unref here.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

expected<std::string, Error> page_address(std::string_view page) {
  if (is_web_address(page)) return std::string(page);
  // A colon before the first slash marks a scheme: "mailto:x" is refused, "a/b:c" passes.
  // "index.html" has neither, and two equal npos values do not satisfy the less-than.
  if (page.find("://") != std::string_view::npos || page.find(':') < page.find('/')) {
    return unexpected(Error{"not a page of the front end or a web address: " + std::string(page)});
  }
  while (page.starts_with('/')) page.remove_prefix(1);
  return page_prefix() + std::string(page);
}

framework::PageOrigin origin_of(std::string_view uri) {
  if (uri.starts_with(page_prefix()) || uri == kPageOrigin) return {true, {}};
  return {false, std::string(uri)};
}

// Members are initialised in declaration order, so label_ takes its copy before events_ moves the
// parameter away.
WebWindow::WebWindow(WindowHost& host, std::string label)
    : host_(host), label_(label), secret_(bridge::random_hex(kSecretBytes)), events_(std::move(label)) {}

WebWindow::~WebWindow() = default;

std::shared_ptr<WebWindow> WebWindow::open(WindowHost& host, const framework::WindowEntry& entry,
                                           Parts parts) {
  // Building waits until a shared_ptr owns the object, because on_gui, send and on_destroy call
  // shared_from_this, which needs such an owner.
  std::shared_ptr<WebWindow> window(new WebWindow(host, entry.label));
  window->build(entry, std::move(parts));
  return window;
}

void WebWindow::build(const framework::WindowEntry& entry, Parts parts) {
  context_ = std::move(parts.context);
  content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The bridge first, so the window's own initialization script can already use it.
  add_top_frame_script(
      content_.get(), bridge::bridge_script(
                          {{"secret", secret_}, {"assetBase", std::string(kAssetScheme) + "://localhost/"}}));
  if (parts.initialization_script) add_top_frame_script(content_.get(), *parts.initialization_script);
  // Connected before the channel is registered, so no message can arrive while nobody listens.
  g_signal_connect(content_.get(), "script-message-received::vortiq", G_CALLBACK(&WebWindow::on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), kChannel);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), nullptr));
  if (parts.draw_in_software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebWindow::on_web_process_gone), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  title_ = entry.title;
  gtk_window_set_title(GTK_WINDOW(window_), entry.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(entry.width),
                              static_cast<int>(entry.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), entry.resizable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), entry.focus);
  // The window takes over the view's floating reference. From here view_ is a plain pointer that
  // owns nothing and has to be cleared when the view goes.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&WebWindow::on_state), this);
  // Mirrors "view_ is set" as an atomic, since webviews reads it without going through the GUI
  // thread.
  has_view_ = true;

  webkit_web_view_load_uri(view_, parts.address.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (entry.visible) gtk_widget_show(window_);
}

// Runs `work` on the loop and returns its status, or the fallback error once the loop has ended.
// The closure holds a shared owner so the object outlives the wait, and tests window_ only when it
// runs, because the window may be destroyed while the call is queued.
Status WebWindow::on_gui(std::function<Status(WebWindow&)> work) {
  auto self = shared_from_this();
  return host_.loop().call<Status>(
      [self, work = std::move(work)]() -> Status {
        if (self->window_ == nullptr) return gone();
        return work(*self);
      },
      unexpected(Error{"the window loop has ended"}));
}

Status WebWindow::set_title(std::string_view title) {
  return on_gui([title = std::string(title)](WebWindow& self) -> Status {
    gtk_window_set_title(GTK_WINDOW(self.window_), title.c_str());
    // The lock covers the copy alone, which lets title answer from any thread without asking GTK,
    // even after the window is gone.
    std::lock_guard lock(self.mutex_);
    self.title_ = title;
    return {};
  });
}

std::optional<std::string> WebWindow::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

Status WebWindow::request_user_attention(framework::UserAttention) {
  // X11 knows one kind of attention: the urgency hint, which the window manager shows until focus.
  return on_gui([](WebWindow& self) -> Status {
    // An active window gets no hint, as on_focus_in, which clears it, would not run until focus
    // had left and come back.
    if (!gtk_window_is_active(GTK_WINDOW(self.window_)))
      gtk_window_set_urgency_hint(GTK_WINDOW(self.window_), TRUE);
    return {};
  });
}

Status WebWindow::set_focus() {
  return on_gui([](WebWindow& self) -> Status {
    // gtk_window_present would also restore a minimised window, which must stay minimised.
    if (gtk_widget_get_visible(self.window_) && !self.iconified_)
      gtk_window_present(GTK_WINDOW(self.window_));
    // A hidden or minimised window is left alone and still counts as success.
    return {};
  });
}

Status WebWindow::close() {
  return on_gui([](WebWindow& self) -> Status {
    self.events_.dispatch(WindowEventKind::CloseRequested, self.host_.loop());
    // gtk_widget_destroy emits no delete-event, which is why the close request is dispatched by
    // hand above. The pointer is tested again in case that dispatch led to the window's end.
    if (self.window_ != nullptr) gtk_widget_destroy(self.window_);
    return {};
  });
}

Status WebWindow::navigate(std::string_view url) {
  VQ_TRY(address, page_address(url));
  return on_gui([address = std::move(*address)](WebWindow& self) -> Status {
    // The window can outlive its view: after the web process ends, window_ is still set while
    // view_ is null.
    if (self.view_ == nullptr) return unexpected(Error{"the window has no web view"});
    webkit_web_view_load_uri(self.view_, address.c_str());
    return {};
  });
}

Status WebWindow::eval(std::string_view script) {
  return on_gui([script = std::string(script)](WebWindow& self) -> Status {
    if (self.view_ == nullptr) return unexpected(Error{"the window has no web view"});
    // With no callback given, success means that the script was handed over, not that it ran
    // without an error.
    webkit_web_view_evaluate_javascript(self.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

std::vector<std::string> WebWindow::webviews() const {
  if (!alive_ || !has_view_) return {};
  return {label_};
}

void WebWindow::on_window_event(std::function<void(const framework::WindowEvent&)> handler) {
  events_.add(std::move(handler));
}

// Only the message that finds no flush pending posts one. Three sends before the loop gets round
// to it give one flush with a batch of three, in order of arrival.
void WebWindow::send(std::string message) {
  {
    std::lock_guard lock(mutex_);
    outbox_.push_back(std::move(message));
    if (flush_pending_) return;
    flush_pending_ = true;
  }
  // Posted after the lock is released, because flush_outbox and the failure branch below take the
  // same mutex.
  if (!host_.loop().post([self = shared_from_this()] { self->flush_outbox(); })) {
    std::lock_guard lock(mutex_);  // the loop is ending: nothing will reach the page any more
    outbox_.clear();
    flush_pending_ = false;
  }
}

void WebWindow::flush_outbox() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    // Queue and flag change under one lock: a send that comes later sees the flag down and posts a
    // new flush, so its message is not left lying.
    batch.swap(outbox_);
    flush_pending_ = false;
  }
  // A batch taken when there is no view is dropped.
  if (view_ == nullptr || batch.empty()) return;
  // Each message goes as a string literal the page parses itself: no message text is ever script.
  const std::string script =
      "window.__VORTIQ_RECEIVE__&&window.__VORTIQ_RECEIVE__(" +
      nlohmann::json(batch).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  // The "&&" makes the script do nothing on a page without the receiving function. Bytes that are
  // not valid UTF-8 were replaced in the dump, which would otherwise throw.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::forget_view() {
  has_view_ = false;
  view_ = nullptr;
}

void WebWindow::release_gui_objects() {
  // WebKit objects must go on the GUI thread; the last owner of this object may be any thread.
  content_.reset();
  context_.reset();
}

// Handlers are disconnected first, so destroying the window does not run on_destroy and nothing is
// reported. A second call finds window_ null and returns.
void WebWindow::discard() {
  if (window_ == nullptr) return;
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  alive_ = false;
  forget_view();
  GtkWidget* window = std::exchange(window_, nullptr);
  gtk_widget_destroy(window);
  release_gui_objects();
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  window.events_.dispatch(WindowEventKind::CloseRequested, window.host_.loop());
  return FALSE;  // observed, never vetoed: GTK goes on to destroy the window
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto keep = static_cast<WebWindow*>(self)->shared_from_this();  // the platform lets go of it below
  auto& window = *keep;
  // The handlers hold a bare pointer to this object, so they go while the widget pointers needed
  // to reach them are still set.
  g_signal_handlers_disconnect_by_data(window.window_, &window);
  if (window.view_ != nullptr) g_signal_handlers_disconnect_by_data(window.view_, &window);
  g_signal_handlers_disconnect_by_data(window.content_.get(), &window);
  window.alive_ = false;
  window.forget_view();
  window.window_ = nullptr;
  window.release_gui_objects();
  window.host_.window_gone(window.label_);
  window.events_.dispatch(WindowEventKind::Destroyed, window.host_.loop());
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  // Takes back the hint that request_user_attention may have set.
  gtk_window_set_urgency_hint(GTK_WINDOW(window.window_), FALSE);
  window.events_.dispatch(WindowEventKind::Focused, window.host_.loop());
  return FALSE;
}

gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // new_window_state is the whole state after the change, so this also resets the flag when the
  // window is restored. set_focus relies on it.
  static_cast<WebWindow*>(self)->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void WebWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (window.view_ == nullptr || !jsc_value_is_string(value)) return;
  const std::string text = desktop::take_gstring(jsc_value_to_string(value));
  // Every frame of the page sees the channel; only the top frame's bridge knows this window's secret.
  if (text.size() < window.secret_.size() ||
      !bridge::constant_time_equal(std::string_view(text).substr(0, window.secret_.size()), window.secret_)) {
    return;
  }
  // The origin comes from the view's own address, not from anything the message says. A null
  // address becomes an empty one, which origin_of reports as remote.
  const char* uri = webkit_web_view_get_uri(window.view_);
  window.host_.page_message(window.label_, origin_of(uri != nullptr ? uri : ""),
                            std::string_view(text).substr(window.secret_.size()));
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  // Commit is the point where the new document takes the old one's place; a load that has merely
  // started may still fail and leave the old page standing.
  if (event == WEBKIT_LOAD_COMMITTED) window.host_.page_replaced(window.label_);
}

void WebWindow::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  diag::errf("the web view of window %s has ended (%s)", window.label_.c_str(),
             reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                  : "terminated");
  // The window stays, without its web view; the program's watchdog decides what follows.
  auto view = GRef<GtkWidget>::share(GTK_WIDGET(window.view_));
  g_signal_handlers_disconnect_by_data(view.get(), &window);
  // From here navigate and eval report a missing view and flushes are dropped. The host hears of a
  // replaced page because the old document is gone with its process.
  window.forget_view();
  window.host_.page_replaced(window.label_);
  // Not inside the view's own signal emission.
  window.host_.loop().post([view = std::move(view)] { gtk_widget_destroy(view.get()); });
}

}  // namespace vortiq::platform::gtk
