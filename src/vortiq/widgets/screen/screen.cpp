/*
 * Keeps the state that the editor canvas, the overlay pages and the front end share (current
 * screen, scale, selection, sizes, connected sockets) and tells them when it changes. Input
 * arrives as socket events or application events; a body stores the new value under the exclusive
 * lock, then an emitter reads the state under the shared lock and sends it. Scale, selection and
 * screen changes from the front end pass through one queue together with the sockets' selections.
 * The free functions at the end forward to the process-wide instance, which
 * register_screen_listeners replaces.
 */
#include "vortiq/widgets/screen/screen.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/access.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/serial.hpp"
#include "vortiq/servers/start/local_servers.hpp"
#include "vortiq/widgets/screen/overlays.hpp"
#include "vortiq/widgets/screen/query.hpp"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>

namespace vortiq::widgets::screen {

namespace window_events = hub::window_events;

namespace socketio = servers::socketio;
namespace payload = records::payload;
using nlohmann::json;

nlohmann::json screen_size_json(const ScreenSize& size) {
  return json{{"width", size.width}, {"height", size.height}};
}

// Gives the screens from 0 up to, but not including, kScreensWithStartSize a size from the start.
// A screen beyond them has no entry until one of its pages posts a size, and until then the size
// emitters send nothing for it.
ScreenState::ScreenState() {
  for (std::uint64_t screen = 0; screen < kScreensWithStartSize; ++screen)
    sizes.emplace(screen, ScreenSize{});
}

namespace {

using vortiq::json::member;
using vortiq::json::unsigned_of;

json ids_json(const std::vector<Uuid>& ids) {
  json out = json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

json optional_uuid_json(const std::optional<Uuid>& id) {
  return id ? json(id->to_string()) : json(nullptr);
}

// null (nothing selected) or one UUID string.
struct Selection {
  bool valid = false;          // false: the value is neither
  std::optional<Uuid> widget;  // when valid: the widget selected, none for null
};

// Keeps "clear the selection" apart from "ignore this value": null gives a valid result without a
// widget, while 42 or a string that is no UUID gives the default, invalid one.
Selection selection_of(const json& value) {
  if (value.is_null()) return {true, std::nullopt};
  if (!value.is_string()) return {};
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return {};
  return {true, *id};
}

// Both members must be present and unsigned, otherwise there is no size at all: {"width": 1920}
// alone never replaces half of a stored size. Other members are ignored.
std::optional<ScreenSize> size_of(const json& value) {
  const json* width = member(value, "width");
  const json* height = member(value, "height");
  if (!width || !height) return std::nullopt;
  auto w = unsigned_of(*width);
  auto h = unsigned_of(*height);
  if (!w || !h) return std::nullopt;
  return ScreenSize{*w, *h};
}

// The pointer leads into args and is good only as long as args lives, so handlers that queue work
// copy out what they need first.
const json* first_argument(const socketio::Args& args) {
  return args.empty() ? nullptr : &args.front();
}

// Posts fn to the blocking pool and returns at once. Nothing here orders two posted jobs; work
// that must keep its arrival order goes through in_turn instead.
template <class F>
void in_blocking_section(F fn) {
  boost::asio::post(rt::Runtime::global().blocking_pool(), [fn = std::move(fn)]() mutable {
    // Nobody waits for the job's result, so an exception is reported here instead of escaping from
    // the pool's handler.
    try {
      fn();
    } catch (...) {
      rt::report_task_failure(std::current_exception());
    }
  });
}

}  // namespace

// Held by shared_ptr so that queued jobs and tasks can keep it alive after the Screens that made
// it is gone. Two locks guard it, one for state and nsp_lock for nsp. Emitters take nsp_lock while
// they hold the state's lock, so nothing may take the two the other way round.
struct Screens::Core : std::enable_shared_from_this<Core> {
  explicit Core(ScreenLinks l) : links(std::move(l)) {}

  const ScreenLinks links;
  mutable std::shared_mutex lock;
  ScreenState state;
  // The front end's screen events and the sockets' selections, one after another in arrival order on the
  // blocking pool: a burst of scales or selections is stored and published in the order it was sent.
  rt::SerialQueues in_order{rt::SerialQueues::Where::blocking_pool};
  // Separate from the state's lock because overlays() is called by emitters already inside that
  // lock as well as by pushes that hold neither.
  mutable std::mutex nsp_lock;
  std::optional<socketio::Namespace> nsp;

  // Returns its own copy of the handle, so nsp_lock is released before anything is sent through
  // it.
  std::optional<socketio::Namespace> overlays() const {
    std::lock_guard guard(nsp_lock);
    return nsp;
  }

  // An unset link falls back to the hub's publish, so screens built with empty links can still
  // publish their events.
  void publish(std::string_view event, const json& value) const {
    if (links.publish) {
      links.publish(event, value);
    } else {
      hub::handles::publish(event, value);
    }
  }

  bool socket_exists(const socketio::Namespace& overlays, const SocketId& id) const {
    auto socket = overlays.socket(id);
    return socket && socket->connected();
  }

  std::vector<Uuid> ids_on_screen(std::uint64_t screen) const {
    return links.ids_on_screen ? links.ids_on_screen(screen) : std::vector<Uuid>{};
  }

  // ---- emitters; the caller holds the state's lock ----

  void emit_screen_size(const ScreenState& s) const {
    if (auto it = s.sizes.find(s.current_screen); it != s.sizes.end()) {
      publish(window_events::screen::kScreenSizePublished, screen_size_json(it->second));
    }
  }

  void emit_screen_size_to_socket(const ScreenState& s) const {
    if (!s.editor) return;
    auto size = s.sizes.find(s.current_screen);
    if (size == s.sizes.end()) return;
    auto overlays = this->overlays();
    if (!overlays || !socket_exists(*overlays, *s.editor)) return;
    overlays->emit(socketio::Targets::only({*s.editor}), "screen::screen-size::post",
                   {screen_size_json(size->second)});
  }

  // Groups the sockets by screen, so the ids are read from the store once per screen and not once
  // per socket. With pages A and B on screen 1, C on screen 2 and the editor while screen 1 is
  // current, no filter gives {1: A, B, editor} and {2: C}, two sends. With the filter 2 the groups
  // are {1: editor} and {2: C}: the filter applies to pages, never to the editor.
  void emit_widget_list(const ScreenState& s, std::optional<std::uint64_t> screen) const {
    auto overlays = this->overlays();
    if (!overlays) return;
    std::map<std::uint64_t, std::vector<SocketId>> groups;
    for (const auto& [id, page_screen] : s.pages) {
      if (!screen || page_screen == *screen) groups[page_screen].push_back(id);
    }
    if (s.editor) groups[s.current_screen].push_back(*s.editor);
    for (auto& [group_screen, sockets] : groups) {
      // Sockets gone meanwhile are skipped by the namespace; the others still get the list.
      overlays->emit(socketio::Targets::only(std::move(sockets)), "widgets::widget-list",
                     {ids_json(ids_on_screen(group_screen))});
    }
  }

  void emit_widget_list_to_editor(const ScreenState& s) const {
    if (!s.editor) return;
    auto overlays = this->overlays();
    if (!overlays || !socket_exists(*overlays, *s.editor)) return;
    overlays->emit(socketio::Targets::only({*s.editor}), "widgets::widget-list",
                   {ids_json(ids_on_screen(s.current_screen))});
  }

  void emit_screen_scale(const ScreenState& s) const {
    publish(window_events::screen::kScreenScalePublished, s.scale);
    push_to_every_socket("screen::screen-scale", json(s.scale));
  }

  void emit_selected_widget(const ScreenState& s) const {
    const json value = optional_uuid_json(s.selected_widget);
    publish(window_events::screen::kSelectedWidgetPublished, value);
    push_to_every_socket("screen::selected-widget::post", value);
  }

  void emit_current_screen(const ScreenState& s) const {
    publish(window_events::widgets::kScreenPublished, s.current_screen);
  }

  // The set sorts and drops duplicates: pages on screens 2, 0 and 2 publish [0, 2]. The editor is
  // kept outside pages and so does not make a screen online.
  void emit_online_list(const ScreenState& s) const {
    std::set<std::uint64_t> screens;
    for (const auto& [id, screen] : s.pages) screens.insert(screen);
    publish(window_events::screen::kOnlineListPublished, json(screens));
  }

  // Takes the state without using it, to have the signature that on_null expects of an emitter.
  void emit_socket_status(const ScreenState&) const {
    auto overlays = this->overlays();
    publish(window_events::screen::kSocketStatus, overlays && overlays->count() != 0);
  }

  // Picks the sockets that show the widget's screen: its pages, and the editor if that screen is
  // the current one. The choice is made here under the caller's lock; the slow part is left to the
  // task, which works from its own copy of the targets and needs no state.
  void push_widget_setup(const ScreenState& s, const Uuid& id) const {
    if (!links.find_widget) return;
    auto widget = links.find_widget(id);
    if (!widget) return;
    auto overlays = this->overlays();
    const std::uint64_t screen = records::widget::widget_screen(*widget);
    std::vector<SocketId> targets;
    if (overlays) {
      if (s.editor && screen == s.current_screen && socket_exists(*overlays, *s.editor))
        targets.push_back(*s.editor);
      for (const auto& [page, page_screen] : s.pages) {
        if (page_screen == screen && socket_exists(*overlays, page)) targets.push_back(page);
      }
    }
    send_widget_setup(std::move(*widget), std::move(targets));
  }

  // Computes the data once, outside the state's lock, and sends it to every target.
  void send_widget_setup(Widget widget, std::vector<SocketId> targets) const {
    rt::spawn([self = shared_from_this(), widget = std::move(widget),
               targets = std::move(targets)]() mutable -> rt::Task<void> {
      // Read now, because the widget is moved into setup_data below.
      const std::string id = records::widget::widget_id(widget).to_string();
      json data = json::object();
      // Not inside ?: : g++ 12 miscompiles a co_await there.
      if (self->links.setup_data) data = co_await self->links.setup_data(std::move(widget));
      // Checked after the data is computed: setup_data also runs for a widget that no socket shows
      // at the moment.
      if (targets.empty()) co_return;
      if (auto overlays = self->overlays()) {
        // A task: waits for room in a full send buffer rather than dropping the set-up.
        // Named first: g++ 12 cannot take a literal or a braced list as an argument inside co_await.
        std::string event = "setup";
        socketio::Args args{json(id), std::move(data)};
        (void)co_await overlays->emit_waiting(socketio::Targets::only(std::move(targets)), std::move(event),
                                              std::move(args));
      }
    });
  }

  // ---- broadcasts ----
  // Queued on the sockets at once (which never waits), not handed to a task: values broadcast one after
  // another reach every socket in that order, so the last value stored is the last one shown.

  void push_to_every_socket(std::string_view event, const json& value) const {
    if (auto overlays = this->overlays())
      overlays->emit(event, {value});  // a failed broadcast is not retried
  }

  // With except set, that one socket is left out of the broadcast. A widget that cannot be
  // serialized is not sent at all.
  void push_widget_put(const Widget& widget, std::optional<SocketId> except) const {
    auto overlays = this->overlays();
    if (!overlays) return;
    auto value = records::widget::serialize_widget(widget);
    if (!value) return;
    overlays->emit(except ? socketio::Targets::except(*except) : socketio::Targets::all(),
                   "widgets::widget::put", {*value});
  }

  // One fixed key for all jobs makes them a single queue; a key per event would let a scale and a
  // selection overtake each other.
  void in_turn(std::function<void()> job) { in_order.push(std::string(), std::move(job)); }

  // ---- the namespace ----

  std::optional<std::string> on_connect(const socketio::Socket& socket);
  void register_socket_handlers(const socketio::Socket& socket);
  void on_disconnect(const SocketId& id);
  void size_post(const SocketId& sender, const ScreenSize& size);
  void widget_list_request(const SocketId& sender);
  void selected_widget_post(std::optional<Uuid> value);
  std::uint64_t current_screen() const {
    std::uint64_t screen = 0;
    read([&](const ScreenState& s) { screen = s.current_screen; });
    return screen;
  }

  // ---- front-end bodies ----
  void screen_scale_set(std::string_view text);
  void selected_widget_set(std::string_view text);
  void current_screen_set(std::string_view text);
  void widget_list_get(std::string_view text) const;

  // Runs fn with the shared lock held. The mutex is not recursive, so fn must not call read, write
  // or current_screen again, and the links that an emitter calls must not come back to them
  // either.
  template <class F>
  void read(F&& fn) const {
    std::shared_lock guard(lock);
    fn(state);
  }
  // Runs fn alone with the state. Callers leave write before they emit and then take the shared
  // lock afresh, so if another change slips in between, the emitter sends the newer value and not
  // an outdated one.
  template <class F>
  void write(F&& fn) {
    std::unique_lock guard(lock);
    fn(state);
  }
};

// Decides whether a socket may join: a returned text refuses it, nullopt lets it in. The role is
// stored before the events go out, so the online list already contains a new page's screen.
std::optional<std::string> Screens::Core::on_connect(const socketio::Socket& socket) {
  const auto query = parse_connection_query(socket.handshake().query);
  const auto role = connection_role(query);
  if (!role) return std::string("refused");  // no usable query: the socket never joins
  if (role->editor) {
    // There is one editor at a time: a second editor connection takes the place of the first.
    write([&](ScreenState& s) { s.editor = socket.id(); });
    read([&](const ScreenState& s) { emit_screen_size(s); });
  } else {
    write([&](ScreenState& s) { s.pages[socket.id()] = role->screen; });
  }
  // The socket joins once this handler returns: it counts as connected for the status already.
  publish(window_events::screen::kSocketStatus, true);
  read([&](const ScreenState& s) { emit_online_list(s); });
  register_socket_handlers(socket);
  return std::nullopt;
}

void Screens::Core::on_disconnect(const SocketId& id) {
  write([&](ScreenState& s) {
    // Compared first, because an earlier editor's socket may leave after a newer one took over,
    // and that must not clear the newer one. Erasing an id that is not a page does nothing, so
    // both roles share this path.
    if (s.editor == id) s.editor.reset();
    s.pages.erase(id);
  });
  // The job reads the state when it runs, not when it is queued, so after several quick
  // disconnects the reports show the state as it is by then.
  in_blocking_section([self = shared_from_this()] {
    self->read([&](const ScreenState& s) { self->emit_socket_status(s); });
    self->read([&](const ScreenState& s) { self->emit_online_list(s); });
  });
}

// Stores the size for the sender's own screen but reports the size of the current one, which may
// differ. A page of screen 2 posting 1280 x 720 while screen 0 is current changes sizes[2], and
// the front end and the editor get screen 0's size again.
void Screens::Core::size_post(const SocketId& sender, const ScreenSize& size) {
  // Copied out of the read, since a shared lock cannot be turned into the exclusive one that the
  // write below needs.
  std::optional<std::uint64_t> screen;
  read([&](const ScreenState& s) {
    if (auto it = s.pages.find(sender); it != s.pages.end()) screen = it->second;
  });
  if (!screen) return;  // the editor, or a socket no longer registered
  write([&](ScreenState& s) { s.sizes[*screen] = size; });
  read([&](const ScreenState& s) { emit_screen_size(s); });
  read([&](const ScreenState& s) { emit_screen_size_to_socket(s); });
}

// A page's request refreshes all pages of its screen. A sender that is not a page, such as the
// editor, leaves screen empty, which refreshes the pages of every screen. The editor, if there is
// one, gets its list in both cases.
void Screens::Core::widget_list_request(const SocketId& sender) {
  std::optional<std::uint64_t> screen;
  read([&](const ScreenState& s) {
    if (auto it = s.pages.find(sender); it != s.pages.end()) screen = it->second;
  });
  read([&](const ScreenState& s) { emit_widget_list(s, screen); });
}

void Screens::Core::selected_widget_post(std::optional<Uuid> value) {
  write([&](ScreenState& s) { s.selected_widget = value; });
  read([&](const ScreenState& s) { emit_selected_widget(s); });
}

void Screens::Core::register_socket_handlers(const socketio::Socket& socket) {
  // Weak, because Core holds the namespace whose sockets keep these handlers; a strong pointer
  // here could let the two keep each other alive.
  std::weak_ptr<Core> weak = weak_from_this();
  // Wraps a body so that it runs only while Core exists. The locked pointer lasts for the call,
  // and bodies that queue work capture it to keep Core alive until that work is done.
  auto on = [&socket, weak](std::string event, auto body) {
    socket.on(std::move(event),
              [weak, body = std::move(body)](socketio::Socket sender, socketio::Args args, socketio::Ack) {
                if (auto self = weak.lock()) body(self, std::move(sender), std::move(args));
              });
  };
  using Self = std::shared_ptr<Core>;

  on("widgets::widget-list::req", [](Self self, socketio::Socket sender, socketio::Args) {
    in_blocking_section([self, id = sender.id()] { self->widget_list_request(id); });
  });
  on("widgets::save::post", [](Self self, socketio::Socket, socketio::Args) {
    if (!self->links.socket_save) return;
    in_blocking_section([self] { self->links.socket_save(); });
  });
  // Answers the asking socket alone. The lookup goes to the blocking pool and the data is awaited
  // in a task, so the handler itself returns at once. A malformed id or an unknown widget gets no
  // answer.
  on("widgets::setup::req", [](Self self, socketio::Socket sender, socketio::Args args) {
    const json* first = first_argument(args);
    if (!first || !first->is_string() || !self->links.find_widget) return;
    auto id = Uuid::parse(first->get_ref<const std::string&>());
    if (!id) return;
    in_blocking_section([self, sender = std::move(sender), id = *id]() mutable {
      auto widget = self->links.find_widget(id);
      if (!widget) return;
      rt::spawn(
          [self, sender = std::move(sender), id, widget = std::move(*widget)]() mutable -> rt::Task<void> {
            json data = json::object();
            if (self->links.setup_data) data = co_await self->links.setup_data(std::move(widget));
            sender.emit("setup", {json(id.to_string()), std::move(data)});
          });
    });
  });
  // The link is called directly and not through in_blocking_section, whose jobs have no fixed
  // order: two quick edits of one widget could otherwise change places.
  on("widgets::widget::put", [](Self self, socketio::Socket sender, socketio::Args args) {
    auto widget = records::widget::deserialize_widget_socket_args(args);
    if (!widget || !self->links.socket_widget_put) return;
    self->links.socket_widget_put(std::move(*widget), sender.id());  // queues it in the order it arrived
  });
  on("widgets::widget::req", [](Self self, socketio::Socket sender, socketio::Args args) {
    const json* first = first_argument(args);
    if (!first || !first->is_string() || !self->links.find_widget) return;
    auto id = Uuid::parse(first->get_ref<const std::string&>());
    if (!id) return;
    in_blocking_section([self, sender = std::move(sender), id = *id] {
      auto widget = self->links.find_widget(id);
      if (!widget) return;
      if (auto value = records::widget::serialize_widget(*widget))
        sender.emit("widgets::widget::put", {*value});
    });
  });
  on("screen::screen-size::post", [](Self self, socketio::Socket sender, socketio::Args args) {
    const json* first = first_argument(args);
    if (!first) return;
    if (auto size = size_of(*first)) self->size_post(sender.id(), *size);
  });
  // The answer goes to the editor, whichever socket asked.
  on("screen::screen-size::req", [](Self self, socketio::Socket, socketio::Args) {
    self->read([&](const ScreenState& s) { self->emit_screen_size_to_socket(s); });
  });
  // The answer goes to the front end and to all sockets, not just to the one that asked.
  on("screen::screen-scale::req", [](Self self, socketio::Socket, socketio::Args) {
    self->read([&](const ScreenState& s) { self->emit_screen_scale(s); });
  });
  // The value is checked before it is queued, so an invalid one costs no turn and leaves the
  // selection as it was.
  on("screen::selected-widget::post", [](Self self, socketio::Socket, socketio::Args args) {
    const json* first = first_argument(args);
    if (!first) return;
    auto selection = selection_of(*first);
    if (!selection.valid) return;
    self->in_turn([self, widget = selection.widget] { self->selected_widget_post(widget); });
  });
  // Waits its turn behind the selections queued before it, so the answer already shows their
  // result.
  on("screen::selected-widget::req", [](Self self, socketio::Socket, socketio::Args) {
    self->in_turn([self] { self->read([&](const ScreenState& s) { self->emit_selected_widget(s); }); });
  });
  socket.on_disconnect([weak](socketio::Socket gone, socketio::DisconnectReason) {
    if (auto self = weak.lock()) self->on_disconnect(gone.id());
  });
}

// ---- Screens ----

Screens::Screens(ScreenLinks links) : core_(std::make_shared<Core>(std::move(links))) {}
Screens::~Screens() = default;

// The connect callback holds Core weakly as well and refuses sockets once it is gone.
void Screens::register_namespace(socketio::Server& server) {
  std::weak_ptr<Core> weak = core_;
  auto nsp = server.add_namespace(std::string(kNamespace),
                                  [weak](socketio::Socket socket) -> std::optional<std::string> {
                                    auto self = weak.lock();
                                    if (!self) return std::string("gone");
                                    return self->on_connect(socket);
                                  });
  // Taken after add_namespace has returned, so the lock is never held across that call. Until the
  // handle is stored, overlays() gives none and the emitters skip the sockets.
  std::lock_guard guard(core_->nsp_lock);
  core_->nsp = std::move(nsp);
}

void Screens::register_listeners(platform::framework::App& app, socketio::Server& server) {
  using platform::framework::Event;
  // The listeners hold this pointer strongly, so Core lives as long as they do, even when another
  // Screens has become the current one.
  auto core = core_;
  // The body runs in the screen's queue, behind the events that arrived before.
  auto in_order = [&app, core](std::string_view name, std::function<void(std::string_view payload)> body) {
    app.listen(name, [core, body = std::move(body)](const Event& event) {
      core->in_turn([body, payload = event.payload] { body(payload); });
    });
  };
  // For requests whose payload must be a JSON unit value; any other payload is dropped without an
  // answer. Passing the emitter as a member pointer lets one wrapper serve all of these requests.
  auto on_null = [&in_order, core](std::string_view name, void (Core::*emitter)(const ScreenState&) const) {
    in_order(name, [core, emitter](std::string_view payload) {
      if (!payload::parse_json_unit(payload)) return;
      // shared_ptr has no ->* operator, hence the raw pointer.
      core->read([&](const ScreenState& s) { (core.get()->*emitter)(s); });
    });
  };
  // Answered in the listener itself: it only reads the state.
  app.listen(window_events::screen::kScreenSizeGet,
             [core](const Event&) { core->read([&](const ScreenState& s) { core->emit_screen_size(s); }); });
  on_null(window_events::screen::kScreenScaleGet, &Core::emit_screen_scale);
  in_order(window_events::screen::kScreenScaleSet,
           [core](std::string_view payload) { core->screen_scale_set(payload); });
  on_null(window_events::screen::kSelectedWidgetGet, &Core::emit_selected_widget);
  in_order(window_events::screen::kSelectedWidgetSet,
           [core](std::string_view payload) { core->selected_widget_set(payload); });
  on_null(window_events::widgets::kScreenGet, &Core::emit_current_screen);
  in_order(window_events::widgets::kScreenSet,
           [core](std::string_view payload) { core->current_screen_set(payload); });
  register_namespace(server);
  on_null(window_events::screen::kSocketStatusReq, &Core::emit_socket_status);
  on_null(window_events::screen::kOnlineListGet, &Core::emit_online_list);
}

// The copy is made under a single lock, so its fields belong to the same moment; later changes do
// not show in it.
ScreenState Screens::snapshot() const {
  ScreenState copy;
  core_->read([&](const ScreenState& s) { copy = s; });
  return copy;
}

std::optional<socketio::Namespace> Screens::overlays() const {
  return core_->overlays();
}

std::uint64_t Screens::current_screen() const {
  return core_->current_screen();
}

// This and the emitters below take the shared lock on behalf of Core's versions, which expect it
// to be held. They must not be called from inside read or write.
void Screens::emit_screen_size() const {
  core_->read([&](const ScreenState& s) { core_->emit_screen_size(s); });
}
void Screens::emit_screen_scale() const {
  core_->read([&](const ScreenState& s) { core_->emit_screen_scale(s); });
}
void Screens::emit_selected_widget() const {
  core_->read([&](const ScreenState& s) { core_->emit_selected_widget(s); });
}
void Screens::emit_current_screen() const {
  core_->read([&](const ScreenState& s) { core_->emit_current_screen(s); });
}
void Screens::emit_online_list() const {
  core_->read([&](const ScreenState& s) { core_->emit_online_list(s); });
}
void Screens::emit_socket_status() const {
  core_->read([&](const ScreenState& s) { core_->emit_socket_status(s); });
}
void Screens::emit_screen_size_to_socket() const {
  core_->read([&](const ScreenState& s) { core_->emit_screen_size_to_socket(s); });
}
void Screens::emit_widget_list(std::optional<std::uint64_t> screen) const {
  core_->read([&](const ScreenState& s) { core_->emit_widget_list(s, screen); });
}
void Screens::emit_widget_list_to_editor() const {
  core_->read([&](const ScreenState& s) { core_->emit_widget_list_to_editor(s); });
}
void Screens::push_widget_setup(const Uuid& id) const {
  core_->read([&](const ScreenState& s) { core_->push_widget_setup(s, id); });
}
// Takes no state lock, unlike its neighbours, because a put does not look at the state.
void Screens::push_widget_put(const Widget& widget, std::optional<SocketId> except) const {
  core_->push_widget_put(widget, std::move(except));
}

// Anything but a JSON number is dropped without an answer. The stored scale goes out to the front
// end too, so the sender hears its own value back.
void Screens::Core::screen_scale_set(std::string_view text) {
  auto value = payload::parse_json_value(text);
  if (!value || !value->is_number()) return;
  const double scale = value->get<double>();
  write([&](ScreenState& s) { s.scale = scale; });
  read([&](const ScreenState& s) { emit_screen_scale(s); });
}

// Ends in the same store and broadcast as a selection from a socket. The text null clears the
// selection, while an unreadable value leaves the old one in place.
void Screens::Core::selected_widget_set(std::string_view text) {
  auto value = payload::parse_json_value(text);
  if (!value) return;
  auto selection = selection_of(*value);
  if (!selection.valid) return;
  selected_widget_post(selection.widget);
}

// The screen must be stored first, because all three messages after it read the current screen
// from the state: the list for the front end, the list for the editor and the size. The pages are
// not told, since theirs is fixed when they connect.
void Screens::Core::current_screen_set(std::string_view text) {
  auto value = payload::parse_json_value(text);
  if (!value) return;
  auto screen = unsigned_of(*value);
  if (!screen) return;
  write([&](ScreenState& s) { s.current_screen = *screen; });
  // The list of the (new) current screen; the state's lock is not held while the store is read.
  publish(window_events::widgets::kWidgetListPublished, ids_json(ids_on_screen(current_screen())));
  read([&](const ScreenState& s) { emit_widget_list_to_editor(s); });
  read([&](const ScreenState& s) { emit_screen_size(s); });
}

void Screens::Core::widget_list_get(std::string_view text) const {
  if (!payload::parse_json_unit(text)) return;
  publish(window_events::widgets::kWidgetListPublished, ids_json(ids_on_screen(current_screen())));
}

void Screens::screen_scale_set(std::string_view text) const {
  core_->screen_scale_set(text);
}
void Screens::selected_widget_set(std::string_view text) const {
  core_->selected_widget_set(text);
}
void Screens::current_screen_set(std::string_view text) const {
  core_->current_screen_set(text);
}
void Screens::widget_list_get(std::string_view text) const {
  core_->widget_list_get(text);
}

// ---- the process-wide screens ----

namespace {

struct Holder {
  std::mutex mutex;
  // Starts with empty links, so calls made before register_screen_listeners find a usable object:
  // it has no namespace to send on, and its widget lists are empty.
  std::shared_ptr<Screens> current = std::make_shared<Screens>(ScreenLinks{});
  // Replaced screens stay alive: listeners of an earlier application in this process may still hold them.
  std::vector<std::shared_ptr<Screens>> replaced;
};

Holder& holder() {
  static Holder* h = new Holder();  // outlives tasks that still run at exit
  return *h;
}

// Hands out a shared pointer, so the mutex covers just the copy of the pointer and not the work
// done with it.
std::shared_ptr<Screens> current_screens() {
  auto& h = holder();
  std::lock_guard guard(h.mutex);
  return h.current;
}

}  // namespace

// The reference outlives the temporary pointer because Holder keeps both the current and the
// replaced Screens.
Screens& screens() {
  return *current_screens();
}

void register_screen_listeners(ScreenLinks links) {
  auto fresh = std::make_shared<Screens>(std::move(links));
  {
    auto& h = holder();
    std::lock_guard guard(h.mutex);
    // Swapped in before the listeners are registered, so an event that fires early already finds
    // the fresh Screens through the free functions. The mutex is released at the end of this
    // block, since those functions take it too.
    h.replaced.push_back(std::exchange(h.current, fresh));
  }
  fresh->register_listeners(hub::handles::app_handle(), servers::start::socketio_server());
}

std::optional<socketio::Namespace> widgets_namespace() {
  // Reached through the holder so that the widget step always sends on the namespace of this run.
  return current_screens()->overlays();
}

std::uint64_t current_screen() {
  return current_screens()->current_screen();
}
void emit_widget_list(std::optional<std::uint64_t> screen) {
  current_screens()->emit_widget_list(screen);
}
void emit_widget_list_to_editor() {
  current_screens()->emit_widget_list_to_editor();
}
void push_widget_setup(const Uuid& id) {
  current_screens()->push_widget_setup(id);
}
void push_widget_put(const Widget& widget, std::optional<SocketId> except) {
  current_screens()->push_widget_put(widget, std::move(except));
}

// ---- trigger-table refresh ----

void table2_refresh(const Uuid& widget) {
  // A refresh is a full push of the set-up, so the data is computed anew through setup_data.
  push_widget_setup(widget);
}

}  // namespace vortiq::widgets::screen
