// The overlay screens: which overlay pages and which editor canvas are connected to "/widgets" and for
// which screen, the size of each screen, the editor's scale, selected widget and current screen; the
// front-end values that publish them, the messages that keep the sockets up to date, and the namespace
// itself with its query rules.
//
// Lock order: the screen state before any lock of the widget store. Operations named emit_* and push_*
// take the state's read lock themselves; none is held while a socket or a window receives anything.
#pragma once

#include "vortiq/json/uuid.hpp"
#include "vortiq/records/widget/runtime.hpp"
#include "vortiq/records/widget/widget.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vortiq::platform::framework {
class App;
}
namespace vortiq::servers::socketio {
class Server;
class Namespace;
}  // namespace vortiq::servers::socketio

namespace vortiq::widgets::screen {

using SocketId = std::string;
using json::Uuid;
using records::widget::Widget;

inline constexpr std::string_view kNamespace = "/widgets";

struct ScreenSize {
  std::uint64_t width = 1080;   // pixels
  std::uint64_t height = 1920;  // pixels
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};
nlohmann::json screen_size_json(const ScreenSize& size);  // {"height": h, "width": w}

// Screens 0 to 6 have a size from the start; any other screen gets one when a page of it reports one.
inline constexpr std::uint64_t kScreensWithStartSize = 7;

struct ScreenState {
  std::map<std::uint64_t, ScreenSize> sizes;          // as last reported by a page of the screen
  std::unordered_map<SocketId, std::uint64_t> pages;  // every connected overlay page and its screen
  std::uint64_t current_screen = 0;                   // the screen the editor shows
  double scale = 1.0;                                 // the editor canvas's scale
  std::optional<Uuid> selected_widget;                // need not name a stored widget
  std::optional<SocketId> editor;                     // the one editor canvas (never in `pages`)

  ScreenState();
};

// What the screens reach of the widget store and the windows. Every member may be empty: an empty link
// gives no widgets, finds nothing, ignores the message or publishes nothing.
struct ScreenLinks {
  // The ordered ids of one screen's widgets in the current store (widgets_ids_on_screen with a screen).
  std::function<std::vector<Uuid>(std::uint64_t screen)> ids_on_screen;
  // A copy of a widget of the current store (widgets_get).
  std::function<std::optional<Widget>(const Uuid& id)> find_widget;
  // The data a page draws the widget from (widget_setup_data).
  std::function<rt::Task<nlohmann::json>(Widget widget)> setup_data;
  // "widgets::widget::put" from a socket, called as the message arrives on the socket's handler: it must
  // not block, and hands the put on in that order (to the widget's queue, which runs socket_widget_put_body).
  std::function<void(Widget widget, const SocketId& sender)> socket_widget_put;
  // "widgets::save::post", in a blocking section (socket_save_body).
  std::function<void()> socket_save;
  // A framework event to every window. Empty: through APP_HANDLE, failures ignored.
  std::function<void(std::string_view event, const nlohmann::json& payload)> publish;
};

// One screen state with its listeners and its namespace. The program has one (below); tests make their own.
class Screens {
 public:
  explicit Screens(ScreenLinks links);
  ~Screens();
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

  // The front-end listeners on `app` and the namespace on `server`, in the order the front end relies on.
  void register_listeners(platform::framework::App& app, servers::socketio::Server& server);
  // Only the namespace (tests of the sockets alone).
  void register_namespace(servers::socketio::Server& server);

  // A copy of the state, under its read lock.
  ScreenState snapshot() const;
  std::uint64_t current_screen() const;
  // "/widgets" once registered.
  std::optional<servers::socketio::Namespace> overlays() const;

  // Front-end values.
  void emit_screen_size() const;
  void emit_screen_scale() const;     // and "screen::screen-scale" to every socket
  void emit_selected_widget() const;  // and "screen::selected-widget::post" to every socket
  void emit_current_screen() const;
  void emit_online_list() const;
  void emit_socket_status() const;

  // Socket messages.
  void emit_screen_size_to_socket() const;
  // "widgets::widget-list" to the pages of `screen` (of every screen when none) and to the editor for its
  // current screen.
  void emit_widget_list(std::optional<std::uint64_t> screen) const;
  void emit_widget_list_to_editor() const;
  // "setup" for the widget to the editor (when it shows the widget's screen) and the pages of its screen.
  void push_widget_setup(const Uuid& id) const;
  // "widgets::widget::put" to every socket, or to every socket but `except`; queued on them at once, so
  // puts made one after another reach each socket in that order.
  void push_widget_put(const Widget& widget, std::optional<SocketId> except = std::nullopt) const;

  // The front-end bodies, given the payload text (the listeners call them on the blocking pool, one after
  // another in the order the events arrived).
  void screen_scale_set(std::string_view payload) const;
  void selected_widget_set(std::string_view payload) const;
  void current_screen_set(std::string_view payload) const;
  // "s::widgets::widget-list::get": the ids of the editor's screen to the front end.
  void widget_list_get(std::string_view payload) const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The program's screens, created on first use with empty links.
Screens& screens();

// register_screen_listeners: called once by the widget store's first initialisation. Keeps `links`,
// starts from a fresh state, and registers the front-end listeners on APP_HANDLE and "/widgets" on
// SOCKET_IO.
void register_screen_listeners(ScreenLinks links);

// The process-wide forms of the operations above, for the widget store and the executor.
std::uint64_t current_screen();
void emit_widget_list(std::optional<std::uint64_t> screen);
void emit_widget_list_to_editor();
void push_widget_setup(const Uuid& id);
void push_widget_put(const Widget& widget, std::optional<SocketId> except = std::nullopt);

// Sends the widget's setup again to the clients of its screen; nothing when the widget is gone.
void table2_refresh(const Uuid& widget);

}  // namespace vortiq::widgets::screen
