// The screen state and "/widgets" against real socket.io-client peers, with a small widget store of the
// test's own behind the links.
#include "vortiq/widgets/screen/screen.hpp"

#include "actions/executor/support/node_peer.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/socketio/server.hpp"
#include "vortiq/servers/start/local_servers.hpp"
#include "vortiq/widgets/screen/overlays.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vortiq::widgets::screen {
namespace {

using nlohmann::json;
using testing::NodePeer;
using namespace std::chrono_literals;
namespace socketio = servers::socketio;
namespace fake = platform::framework::fake;

// Everything published to the windows, in order; each event is taken once.
class Published {
 public:
  // The payload is copied in under the lock. Waiters may be looking for different names, hence
  // notify_all: waking just one could wake a waiter this event does not satisfy.
  void add(std::string_view event, const json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    cv_.notify_all();
  }
  // Takes the oldest event of this name and leaves those of other names queued, so a test may read
  // different names in another order than they were published. Nothing within 20 seconds gives
  // nullopt, which then fails the caller's comparison.
  std::optional<json> next(std::string_view event) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // The predicate runs once before any waiting, so an event already queued is returned at once.
    // It also removes what it finds, which is sound because the wait ends as soon as it returns
    // true.
    cv_.wait_for(lock, 20s, [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first == event) {
          found = std::move(it->second);
          events_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Events of that name not taken yet.
  std::size_t count(std::string_view event) {
    // Does not wait, so a count of zero means something only after a later event has been seen to
    // arrive.
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [name, payload] : events_) n += name == event;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, json>> events_;
};

// A widget store as the links see it: widgets by id, each screen's ordered ids.
struct FakeStore {
  std::mutex mutex;
  std::map<Uuid, Widget> widgets;
  std::map<std::uint64_t, std::vector<Uuid>> lists;
  std::vector<std::pair<Widget, SocketId>> socket_puts;
  int saves = 0;

  // The JSON names no id, so the id is read back from the parsed widget. The parse result is
  // dereferenced unchecked: a test has to pass a type the record parser accepts.
  Uuid add(const std::string& type, const std::string& name, std::uint64_t screen) {
    auto widget = records::widget::deserialize_widget_text(
        json{{"type", type}, {"name", name}, {"screen", screen}}.dump());
    // Taken before the widget is moved into the map below.
    const Uuid id = records::widget::widget_id(*widget);
    std::lock_guard lock(mutex);
    widgets.emplace(id, std::move(*widget));
    lists[screen].push_back(id);
    return id;
  }
  json list(std::uint64_t screen) {
    std::lock_guard lock(mutex);
    json out = json::array();
    // Indexing creates an empty list for a screen without widgets, so such a screen gives [] and
    // not an exception.
    for (const auto& id : lists[screen]) out.push_back(id.to_string());
    return out;
  }
};

// The lambdas hold the shared pointers by value, so store and event log live as long as the links
// do. Each callback takes the store's mutex for its own duration, so a test must not hold that
// mutex while waiting for a callback to run.
ScreenLinks links_to(const std::shared_ptr<FakeStore>& store, const std::shared_ptr<Published>& published) {
  ScreenLinks l;
  l.ids_on_screen = [store](std::uint64_t screen) {
    std::lock_guard lock(store->mutex);
    return store->lists[screen];
  };
  // The return type is spelled out because nullopt and a Widget would otherwise deduce to
  // different types. An unknown id gives nullopt.
  l.find_widget = [store](const Uuid& id) -> std::optional<Widget> {
    std::lock_guard lock(store->mutex);
    auto it = store->widgets.find(id);
    if (it == store->widgets.end()) return std::nullopt;
    return it->second;
  };
  // The widget comes by value, so it lives in the coroutine's own frame. Its name is echoed under
  // "drawn", which lets a test tell whose set-up data arrived.
  l.setup_data = [](Widget widget) -> rt::Task<json> {
    co_return json{{"drawn", records::widget::widget_name(widget)}};
  };
  // The put is only recorded with its sender; the stored widgets stay as they were. Tests look at
  // socket_puts, not at the map.
  l.socket_widget_put = [store](Widget widget, const SocketId& sender) {
    std::lock_guard lock(store->mutex);
    store->socket_puts.emplace_back(std::move(widget), sender);
  };
  l.socket_save = [store] {
    std::lock_guard lock(store->mutex);
    ++store->saves;
  };
  l.publish = [published](std::string_view event, const json& payload) { published->add(event, payload); };
  return l;
}

// For effects that publish no event to wait for. Tries 2000 times with 10 ms between, about 20
// seconds, the same patience as Published::next, and then once more after the last sleep.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A live server with the namespace on it, and a client helper for each role. The helpers take the
// events an admission publishes, so a test starts with those names drained and the next one it
// reads comes from its own action.
struct Overlay : ::testing::Test {
  // The namespace is registered before the server listens and before the gate opens, so no peer
  // can arrive while "/widgets" is still unknown.
  Overlay() : server(rt::io(), config()), screens(links_to(store, published)) {
    screens.register_namespace(server);
    EXPECT_FALSE(server.listen());
    server.open_gate();
  }
  // Stopped here because members are destroyed in reverse order: screens would go first, while the
  // server could still be calling into it.
  ~Overlay() override { server.stop(); }

  static socketio::Config config() {
    socketio::Config c;
    // Port 0 lets the system pick a free port; the peers read the real one from server.port().
    c.port = 0;
    c.announce = false;
    return c;
  }

  std::unique_ptr<NodePeer> connect(const std::string& query) {
    return std::make_unique<NodePeer>(server.port(), "/widgets" + (query.empty() ? "" : "?" + query));
  }
  // The admission's "screen::socket-status" is left in the queue, and the test of comings and
  // goings counts on finding it there.
  std::unique_ptr<NodePeer> page(std::uint64_t screen) {
    auto p = connect("screen=" + std::to_string(screen));
    EXPECT_TRUE(p->connected());
    // Its admission is published last: once seen, the page is in the state.
    EXPECT_TRUE(published->next("c::screen::online-list::post"));
    return p;
  }
  // An editor's admission publishes one event more than a page's. Both are taken, or a later
  // next() for the size would return this stale one.
  std::unique_ptr<NodePeer> editor() {
    auto p = connect("handler=true");
    EXPECT_TRUE(p->connected());
    EXPECT_TRUE(published->next("c::screen::screen-size::post"));  // of the current screen, at its admission
    EXPECT_TRUE(published->next("c::screen::online-list::post"));
    return p;
  }
  // Comparing sets ignores the order of the list. The size check catches what a set would hide:
  // [1, 1, 4] collapses to two screens but has three entries.
  static std::set<std::uint64_t> screens_of(const json& list) {
    std::set<std::uint64_t> out;
    for (const auto& s : list) out.insert(s.get<std::uint64_t>());
    EXPECT_EQ(out.size(), list.size()) << "each screen once";
    return out;
  }
  // A line that never came turns into a null value, so the comparison fails with a message instead
  // of dereferencing an empty optional.
  static json args(const std::optional<json>& line) { return line ? (*line)["args"] : json(); }

  // Declaration order matters: store and published must exist before screens, whose initializer
  // hands them to links_to.
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<Published> published = std::make_shared<Published>();
  socketio::Server server;
  Screens screens;
};

TEST_F(Overlay, AdmitsThePagesOfAScreenAndTheEditorAndRefusesEveryOtherQuery) {
  const struct {
    std::string query;
    std::optional<std::uint64_t> screen;  // none: refused
  } cases[] = {
      {"screen=3", 3},
      {"screen=%2B3", std::nullopt},
      {"screen=007", 7},
      {"handler=false&screen=2", 2},
      {"screen=-3", std::nullopt},
      {"screen=3x", std::nullopt},
      {"screen=", std::nullopt},
      {"screen=18446744073709551616", std::nullopt},
      {"handler=yes", std::nullopt},
      {"Handler=true", std::nullopt},
      {"", std::nullopt},
  };
  // Keeps the admitted peers connected until the count after the loop; letting each go at the end
  // of its turn would take its page out of the state.
  std::vector<std::unique_ptr<NodePeer>> admitted;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto peer = connect(c.query);
    ASSERT_EQ(peer->connected(), c.screen.has_value());
    if (!c.screen) continue;
    ASSERT_TRUE(published->next("c::screen::online-list::post"));
    // The state is read only after the online list was published, since connected() on the client
    // may be true before the server has finished the admission.
    EXPECT_EQ(screens.snapshot().pages.at(peer->id()), *c.screen);
    admitted.push_back(std::move(peer));
  }
  // The client percent-encodes a "+", which the rules do not decode (a raw "+3" is read as 3).
  EXPECT_EQ(screens.snapshot().pages.size(), admitted.size());
  EXPECT_FALSE(screens.snapshot().editor);
}

TEST_F(Overlay, TheEditorGetsTheSizeOfTheCurrentScreenPublishedAndIsNoPage) {
  // The query also names screen 5, yet the socket must not be listed as a page of it.
  auto canvas = connect("EIO=4&handler=true&screen=5");
  ASSERT_TRUE(canvas->connected());
  EXPECT_EQ(published->next("c::screen::screen-size::post"), (json{{"width", 1080}, {"height", 1920}}));
  EXPECT_EQ(published->next("screen::socket-status"), true);
  EXPECT_EQ(published->next("c::screen::online-list::post"), json::array());
  const auto state = screens.snapshot();
  EXPECT_EQ(state.editor, canvas->id());
  EXPECT_TRUE(state.pages.empty());
}

TEST_F(Overlay, OnlineListAndStatusFollowThePagesAsTheyComeAndGo) {
  auto one_a = page(1);
  auto one_b = page(1);
  auto four = page(4);
  // The lists of the three admissions were taken by page(), so the one read next is the one asked
  // for here. Screen 1 has two pages but appears once.
  screens.emit_online_list();
  EXPECT_EQ(screens_of(*published->next("c::screen::online-list::post")), (std::set<std::uint64_t>{1, 4}));

  one_a->disconnect();
  // Screen 1 stays listed because its second page is still connected: the list is {1, 4}, two
  // entries. It drops out only when one_b leaves.
  EXPECT_EQ(published->next("c::screen::online-list::post").value_or(json()).size(), 2u);
  one_b->disconnect();
  EXPECT_EQ(published->next("c::screen::online-list::post"), json::array({4}));
  auto canvas = editor();
  four->disconnect();
  EXPECT_EQ(published->next("c::screen::online-list::post"), json::array());
  canvas->disconnect();
  EXPECT_EQ(published->next("c::screen::online-list::post"), json::array());
  // Four connections, then three departures while a socket remains, then the last one.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(published->next("screen::socket-status"), true) << i;
  // The status turns false only when no socket is left; the editor alone was enough to keep it
  // true.
  EXPECT_EQ(published->next("screen::socket-status"), false);
}

TEST_F(Overlay, WidgetListsGoToThePagesOfTheAskingScreenAndToTheEditorForItsOwnScreen) {
  const auto a = store->add("text", "a", 2);
  const auto b = store->add("image", "b", 2);
  const auto c = store->add("goal", "c", 0);
  (void)a, (void)b, (void)c;
  auto two = page(2);
  auto two_more = page(2);
  auto five = page(5);
  auto canvas = editor();

  // A page's request serves both pages of screen 2 and also the editor, who gets the list of the
  // current screen, 0, and not that of the asking page.
  two->emit("widgets::widget-list::req");
  // The arguments are an array holding one list, hence the extra array around it.
  EXPECT_EQ(args(two->next("widgets::widget-list")), json::array({store->list(2)}));
  EXPECT_EQ(args(two_more->next("widgets::widget-list")), json::array({store->list(2)}));
  EXPECT_EQ(args(canvas->next("widgets::widget-list")), json::array({store->list(0)}));

  // A request from the editor makes every page get the list of its own screen. Screen 5 has no
  // widgets, so its page gets an empty list and not silence.
  canvas->emit("widgets::widget-list::req");
  EXPECT_EQ(args(five->next("widgets::widget-list")), json::array({json::array()}));
  EXPECT_EQ(args(two->next("widgets::widget-list")), json::array({store->list(2)}));
  EXPECT_EQ(args(canvas->next("widgets::widget-list")), json::array({store->list(0)}));
  // The first request reached only screen 2 and the editor: the page of screen 5 got one list.
  EXPECT_FALSE(five->poll("widgets::widget-list", 200ms));
}

TEST_F(Overlay, ASizeReportOfAPageStoresItsScreensSizeAndRepublishesTheCurrentOne) {
  auto zero = page(0);
  auto five = page(5);
  auto canvas = editor();

  zero->emit("screen::screen-size::post", json::array({{{"width", 1920}, {"height", 1080}}}));
  const json landscape{{"width", 1920}, {"height", 1080}};
  EXPECT_EQ(published->next("c::screen::screen-size::post"), landscape);
  EXPECT_EQ(args(canvas->next("screen::screen-size::post")), json::array({landscape}));

  // The report is stored under screen 5, but what goes out is the size of the current screen, so
  // front end and editor see 1920x1080 again and never 640x480.
  five->emit("screen::screen-size::post", json::array({{{"width", 640}, {"height", 480}}}));
  EXPECT_EQ(published->next("c::screen::screen-size::post"), landscape)
      << "screen 0 is still the current one";
  EXPECT_EQ(args(canvas->next("screen::screen-size::post")), json::array({landscape}));
  EXPECT_EQ(screens.snapshot().sizes.at(5), (ScreenSize{640, 480}));

  // Each value breaks one rule: a fractional width, a negative width, no height, and no object at
  // all. None may replace the stored 1920x1080.
  for (const json& bad : {json{{"width", 19.5}, {"height", 1080}}, json{{"width", -1}, {"height", 1080}},
                          json{{"width", 1920}}, json("1920x1080")}) {
    zero->emit("screen::screen-size::post", json::array({bad}));
  }
  // The editor is no page of a screen, so its report has no size to change.
  canvas->emit("screen::screen-size::post", json::array({{{"width", 1}, {"height", 1}}}));
  // A request only the editor is answered to, also when a page asks; it follows the ignored reports.
  zero->emit("screen::screen-size::req");
  EXPECT_EQ(args(canvas->next("screen::screen-size::post")), json::array({landscape}));
  EXPECT_EQ(screens.snapshot().sizes.at(0), (ScreenSize{1920, 1080}));
  EXPECT_FALSE(zero->poll("screen::screen-size::post", 200ms));
}

TEST_F(Overlay, ASelectionFromASocketReachesEverySocketAndTheFrontEnd) {
  auto three = page(3);
  auto canvas = editor();
  const auto id = Uuid::new_v4();
  canvas->emit("screen::selected-widget::post", json::array({id.to_string()}));
  // The front end and both sockets are told, the sending canvas included: it gets its own
  // selection back.
  EXPECT_EQ(published->next("c::screen::selected-widget::post"), id.to_string());
  EXPECT_EQ(args(three->next("screen::selected-widget::post")), json::array({id.to_string()}));
  EXPECT_EQ(args(canvas->next("screen::selected-widget::post")), json::array({id.to_string()}));

  // Malformed text is dropped, while null is a valid value that clears the selection. The next
  // event read is null, which shows that the malformed one published nothing before it.
  canvas->emit("screen::selected-widget::post", json::array({"not a uuid"}));
  canvas->emit("screen::selected-widget::post", json::array({nullptr}));
  EXPECT_EQ(published->next("c::screen::selected-widget::post"), nullptr);
  EXPECT_EQ(args(canvas->next("screen::selected-widget::post")), json::array({nullptr}));
  EXPECT_EQ(args(three->next("screen::selected-widget::post")), json::array({nullptr}));

  // Asking gives the cleared selection as an explicit null; a page without a selection still gets
  // an answer.
  three->emit("screen::selected-widget::req");
  EXPECT_EQ(args(three->next("screen::selected-widget::post")), json::array({nullptr}));
  EXPECT_EQ(screens.snapshot().selected_widget, std::nullopt);
}

TEST_F(Overlay, SetupAndWidgetRequestsAnswerTheSenderAlone) {
  const auto goal = store->add("goal", "progress", 1);
  auto one = page(1);
  auto other = page(1);
  one->emit("widgets::setup::req", json::array({Uuid::new_v4().to_string()}));  // not stored: no answer
  one->emit("widgets::setup::req", json::array({goal.to_string()}));
  // The request for the unknown id went first on the same socket, so an answer to it would be read
  // here in place of the goal's.
  EXPECT_EQ(args(one->next("setup")), json::array({goal.to_string(), {{"drawn", "progress"}}}));

  one->emit("widgets::widget::req", json::array({goal.to_string()}));
  const auto put = one->next("widgets::widget::put");
  ASSERT_TRUE(put);
  EXPECT_EQ((*put)["args"][0]["id"], goal.to_string());
  EXPECT_EQ((*put)["args"][0]["type"], "goal");
  EXPECT_FALSE(other->poll("setup", 200ms));
  // No further wait is needed: the 200 ms of the poll before has already given a stray message
  // time to arrive.
  EXPECT_FALSE(other->poll("widgets::widget::put", 0ms));
}

TEST_F(Overlay, APutOrASaveFromASocketGoesToTheStoreWithTheSender) {
  const auto text = store->add("text", "caption", 0);
  auto canvas = editor();
  json widget = {{"type", "text"},
                 {"name", "moved"},
                 {"screen", 0},
                 {"id", text.to_string()},
                 {"bounds", {{"x", 40}, {"y", 50}}}};
  // An unknown type is sent ahead of the good put. The store must end with exactly one put, so
  // this one has to be dropped before it reaches the link.
  canvas->emit("widgets::widget::put", json::array({json{{"type", "nope"}, {"name", "x"}}}));
  canvas->emit("widgets::widget::put", json::array({widget}));
  canvas->emit("widgets::save::post");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(store->mutex);
    return store->socket_puts.size() == 1 && store->saves == 1;
  }));
  // Taken only after eventually() has returned, since its predicate locks the same mutex, which is
  // not recursive.
  std::lock_guard lock(store->mutex);
  EXPECT_EQ(records::widget::widget_name(store->socket_puts[0].first), "moved");
  EXPECT_EQ(store->socket_puts[0].second, canvas->id());
}

TEST_F(Overlay, ASetupPushReachesTheEditorOnlyWhileItShowsTheWidgetsScreen) {
  const auto timer = store->add("timer", "countdown", 3);
  auto three = page(3);
  auto four = page(4);
  auto canvas = editor();
  // The screen number comes as text. Changing the screen publishes its size and sends the editor
  // its list; both are taken here so that they do not linger for later reads.
  screens.current_screen_set("3");
  ASSERT_TRUE(published->next("c::screen::screen-size::post"));
  EXPECT_EQ(args(canvas->next("widgets::widget-list")), json::array({store->list(3)}));

  screens.push_widget_setup(timer);
  const json expected = json::array({timer.to_string(), {{"drawn", "countdown"}}});
  EXPECT_EQ(args(three->next("setup")), expected);
  EXPECT_EQ(args(canvas->next("setup")), expected);

  // Back on screen 0 the editor no longer shows the timer's screen. The page of screen 3 still
  // gets the push, as pages follow their own screen and not the current one.
  screens.current_screen_set("0");
  screens.push_widget_setup(timer);
  EXPECT_EQ(args(three->next("setup")), expected);
  screens.push_widget_setup(Uuid::new_v4());  // gone: nothing
  // Covers two pushes at once: the timer's, while the editor shows another screen, and that of an
  // id the store does not know.
  EXPECT_FALSE(canvas->poll("setup", 200ms));
  EXPECT_FALSE(four->poll("setup", 0ms));
}

// A gift streak can push set-ups faster than a page reads them: more than its send buffer holds at once
// still reach it, every one.
TEST_F(Overlay, ABurstOfSetupPushesLargerThanTheSendBufferReachesThePageWhole) {
  const auto timer = store->add("timer", "countdown", 3);
  auto three = page(3);
  constexpr std::size_t burst = 1000;
  // Keeps the burst meaningful if the default buffer grows: at 249 the product is 996 and the test
  // runs, at 250 it is 1000 and this fails. The fixture's config leaves max_buffer at that
  // default.
  ASSERT_GT(burst, socketio::Config{}.max_buffer * 4);
  // All pushes are made before the first read, so the backlog can build up.
  for (std::size_t i = 0; i < burst; ++i) screens.push_widget_setup(timer);
  const json expected = json::array({timer.to_string(), {{"drawn", "countdown"}}});
  for (std::size_t i = 0; i < burst; ++i) {
    const auto setup = three->next("setup");
    ASSERT_TRUE(setup) << "only " << i << " of " << burst << " set-ups arrived";
    ASSERT_EQ(args(setup), expected);
  }
}

TEST_F(Overlay, APushedPutReachesEverySocketOrEveryOneButTheSender) {
  const auto image = store->add("image", "logo", 6);
  auto six = page(6);
  auto canvas = editor();
  // A second set of links over the same store, used just to fetch a copy of the widget.
  const auto widget = *links_to(store, published).find_widget(image);
  screens.push_widget_put(widget);
  EXPECT_EQ(args(six->next("widgets::widget::put"))[0]["name"], "logo");
  EXPECT_EQ(args(canvas->next("widgets::widget::put"))[0]["name"], "logo");
  // The id given here names the socket to leave out, so the canvas does not get its own change
  // back.
  screens.push_widget_put(widget, canvas->id());
  EXPECT_EQ(args(six->next("widgets::widget::put"))[0]["id"], image.to_string());
  EXPECT_FALSE(canvas->poll("widgets::widget::put", 200ms));
}

TEST_F(Overlay, ASecondEditorReplacesTheFirstWhichThenLeavesItInPlace) {
  auto first = editor();
  auto second = editor();
  EXPECT_EQ(screens.snapshot().editor, second->id());
  // The leaving socket is no longer the one held as editor, so its departure must not clear the
  // place of the second. The online list published afterwards tells that the departure has been
  // handled before the state is read.
  first->disconnect();
  EXPECT_TRUE(published->next("c::screen::online-list::post"));
  EXPECT_EQ(screens.snapshot().editor, second->id());
  second->disconnect();
  EXPECT_TRUE(published->next("c::screen::online-list::post"));
  EXPECT_EQ(screens.snapshot().editor, std::nullopt);
}

// The front-end events, through a fake application's listeners.
struct FrontEnd : Overlay {
  // Works on a server and a Screens of its own, beside the pair of Overlay. Events of this pair
  // land in fe, not in published, and the helpers page() and editor() connect to the other server.
  // Here too the listeners are registered before listening.
  FrontEnd() {
    main = platform.open_window("main");
    screens_with_app.register_listeners(app, app_server);
    EXPECT_FALSE(app_server.listen());
    app_server.open_gate();
  }
  // Runs before screens_with_app is destroyed, for the same reason as in Overlay; that class's
  // destructor then stops its own server.
  ~FrontEnd() override { app_server.stop(); }
  // Waits for the result of the emit, so events sent this way are handled one after another. The
  // burst test goes round it to have many under way at once.
  void emit(std::string_view event, std::string_view payload) { main->page().emit(event, payload).get(); }

  fake::FakePlatform platform;
  // Declared after platform, which it is built on, and so destroyed before it.
  platform::framework::App app{fake::test_context(), platform, {}};
  std::shared_ptr<fake::FakeWindow> main;
  std::shared_ptr<Published> fe = std::make_shared<Published>();
  socketio::Server app_server{rt::io(), config()};
  Screens screens_with_app{links_to(store, fe)};
};

TEST_F(FrontEnd, StartValuesAnswerEveryReadingEvent) {
  // Reading events ignore how emptiness is written: no text, "null" and " null " with spaces are
  // each used once or more here.
  emit("s::screen::screen-size::get", "");
  EXPECT_EQ(fe->next("c::screen::screen-size::post"), (json{{"width", 1080}, {"height", 1920}}));
  emit("s::screen::screen-scale::get", "null");
  EXPECT_EQ(fe->next("c::screen::screen-scale::post"), 1.0);
  emit("s::widgets::screen::get", "null");
  EXPECT_EQ(fe->next("c::widgets::screen::post"), 0);
  emit("s::screen::selected-widget::get", " null ");
  EXPECT_EQ(fe->next("c::screen::selected-widget::post"), nullptr);
  emit("s::screen::online-list::get", "null");
  EXPECT_EQ(fe->next("c::screen::online-list::post"), json::array());
  emit("screen::socket-status::req", "null");
  EXPECT_EQ(fe->next("screen::socket-status"), false);
}

TEST_F(FrontEnd, TheCurrentScreenTakesOnlyAnUnsignedIntegerAndSendsItsListAndSize) {
  const auto nine = store->add("text", "nine", 9);
  // Connected by hand because editor() would reach the other server; the two admission events are
  // taken from fe for the same reason.
  auto canvas = std::make_unique<NodePeer>(app_server.port(), "/widgets?handler=true");
  ASSERT_TRUE(canvas->connected());
  ASSERT_TRUE(fe->next("c::screen::online-list::post"));
  ASSERT_TRUE(fe->next("c::screen::screen-size::post"));
  // A fraction, a negative number, a string, one more than the largest 64-bit value, and an array:
  // none is read as a screen, not even "[3]" or "\"2\"".
  for (const char* bad : {"1.0", "-1", "\"2\"", "18446744073709551616", "[3]"})
    emit("s::widgets::screen::post", bad);
  emit("s::widgets::screen::post", "9");
  // Had a bad value been taken, its own list would have been queued first and read here in place
  // of the one for screen 9.
  EXPECT_EQ(fe->next("c::widgets::widget-list::post"), json::array({nine.to_string()}));
  EXPECT_EQ(args(canvas->next("widgets::widget-list")), json::array({json::array({nine.to_string()})}));
  emit("s::widgets::screen::get", "null");
  EXPECT_EQ(fe->next("c::widgets::screen::post"), 9) << "the bad values changed nothing";
  EXPECT_EQ(fe->count("c::screen::screen-size::post"), 0u) << "screen 9 has no size";
  EXPECT_EQ(fe->count("c::widgets::widget-list::post"), 0u);

  emit("s::widgets::screen::post", "3");
  EXPECT_EQ(fe->next("c::widgets::widget-list::post"), json::array());
  // Screen 3 has a start size although no page ever reported one, unlike screen 9 above.
  EXPECT_EQ(fe->next("c::screen::screen-size::post"), (json{{"width", 1080}, {"height", 1920}}));
  // Setting the screen does not echo its number; only the reading event publishes it.
  EXPECT_EQ(fe->count("c::widgets::screen::post"), 0u);
  emit("s::widgets::widget-list::get", "null");  // not registered here: the widget store does
  EXPECT_EQ(screens_with_app.current_screen(), 3u);
}

TEST_F(FrontEnd, ScaleAndSelectionAreStoredPublishedAndBroadcast) {
  auto canvas = std::make_unique<NodePeer>(app_server.port(), "/widgets?handler=true");
  auto page = std::make_unique<NodePeer>(app_server.port(), "/widgets?screen=1");
  ASSERT_TRUE(canvas->connected() && page->connected());
  emit("s::screen::screen-scale::post", " 0.5 ");
  EXPECT_EQ(fe->next("c::screen::screen-scale::post"), 0.5);
  EXPECT_EQ(args(canvas->next("screen::screen-scale")), json::array({0.5}));
  EXPECT_EQ(args(page->next("screen::screen-scale")), json::array({0.5}));
  // The text value is dropped, and the whole number after it is accepted and held as 2.0. Were the
  // first one published, the next scale read would not be 2.0.
  emit("s::screen::screen-scale::post", "\"big\"");
  emit("s::screen::screen-scale::post", "2");
  EXPECT_EQ(fe->next("c::screen::screen-scale::post"), 2.0);
  EXPECT_EQ(screens_with_app.snapshot().scale, 2.0);

  const auto id = Uuid::new_v4();
  emit("s::screen::selected-widget::post", "\"" + id.to_string() + "\"");
  EXPECT_EQ(fe->next("c::screen::selected-widget::post"), id.to_string());
  EXPECT_EQ(args(page->next("screen::selected-widget::post")), json::array({id.to_string()}));
  // A number is neither an id nor null, so the selection stays, and the reading event after it
  // still gives the id.
  emit("s::screen::selected-widget::post", "42");
  emit("s::screen::selected-widget::get", "null");
  EXPECT_EQ(fe->next("c::screen::selected-widget::post"), id.to_string());
  EXPECT_EQ(args(canvas->next("screen::selected-widget::post")), json::array({id.to_string()}));
  EXPECT_EQ(args(canvas->next("screen::selected-widget::post")), json::array({id.to_string()}));
}

// A drag of the editor's zoom and a run of selections from the canvas: many changes in a row, none
// awaited. Each value is stored, published and broadcast in the order sent, every one of them, and the
// last one sent is the one held.
TEST_F(FrontEnd, BurstsOfScalesAndSelectionsAreStoredAndBroadcastInTheOrderSent) {
  auto canvas = std::make_unique<NodePeer>(app_server.port(), "/widgets?handler=true");
  auto page = std::make_unique<NodePeer>(app_server.port(), "/widgets?screen=1");
  ASSERT_TRUE(canvas->connected() && page->connected());
  constexpr int n = 300;
  // Collects everything a receiver got and compares it as one array, so a lost, repeated or
  // swapped value shows up. A failed ASSERT leaves just this lambda, not the test.
  const auto expect_in_order = [&](std::string_view socket_event, std::string_view fe_event,
                                   const json& sent) {
    SCOPED_TRACE(fe_event);
    for (NodePeer* socket : {canvas.get(), page.get()}) {
      json got = json::array();
      for (std::size_t i = 0; i < sent.size(); ++i) {
        auto line = socket->next(socket_event);
        ASSERT_TRUE(line) << i;
        got.push_back((*line)["args"][0]);
      }
      EXPECT_EQ(got, sent) << (socket == canvas.get() ? "the canvas" : "the page");
    }
    json published = json::array();
    for (std::size_t i = 0; i < sent.size(); ++i) published.push_back(fe->next(fe_event).value_or(json()));
    EXPECT_EQ(published, sent) << "the front end";
  };

  json scales = json::array();
  std::vector<std::future<fake::InvokeResult>> emitted;
  for (int i = 1; i <= n; ++i) {
    // The values 1.5 to 300.5 are all different, so a swap is visible, and halves are exact in
    // binary, so they compare equal after the trip through JSON text.
    scales.push_back(i + 0.5);
    emitted.push_back(main->page().emit("s::screen::screen-scale::post", scales.back().dump()));
  }
  // Awaited only once all have been sent; waiting inside the loop would leave nothing to put in
  // order.
  for (auto& e : emitted) e.get();
  expect_in_order("screen::screen-scale", "c::screen::screen-scale::post", scales);
  EXPECT_EQ(screens_with_app.snapshot().scale, n + 0.5);

  json selections = json::array();
  for (int i = 0; i < n; ++i) {
    selections.push_back(Uuid::new_v4().to_string());
    // These come in over a socket and not from the window, so this half covers the other way into
    // the same state.
    canvas->emit("screen::selected-widget::post", json::array({selections.back()}));
  }
  expect_in_order("screen::selected-widget::post", "c::screen::selected-widget::post", selections);
  // Read after the last value was received everywhere, so no change is still on its way.
  EXPECT_EQ(screens_with_app.snapshot().selected_widget, *Uuid::parse(selections.back().get<std::string>()));
}

// The program's own screens: registered through the handles, refreshed by the change signals.
TEST(ProgramScreens, ATable2WidgetRefreshesItsScreenAfterAChangeSignalUntilItIsSwitchedOff) {
  fake::FakePlatform platform;
  platform::framework::App app{fake::test_context(), platform, {}};
  // The handle, the server and the debouncer are reached through free functions from here on, not
  // through a fixture, so the test puts them up and takes them down itself.
  hub::handles::set_app_handle(app);
  servers::start::SocketioOptions options;
  options.port = 0;
  servers::start::start_socketio_server(options);
  misc::debouncer::debouncer_create();
  auto store = std::make_shared<FakeStore>();
  auto published = std::make_shared<Published>();
  const auto table = store->add("table2", "rows", 2);
  // Registered before the gate permit is added, as the fixtures register before open_gate.
  register_screen_listeners(links_to(store, published));
  servers::start::add_socketio_start_gate_permit();
  ASSERT_TRUE(widgets_namespace());

  auto two = std::make_unique<NodePeer>(servers::start::socketio_server().port(), "/widgets?screen=2");
  ASSERT_TRUE(two->connected());
  ASSERT_TRUE(published->next("c::screen::online-list::post"));
  // Subscribed as the widget store does while the widget is on.
  const auto subscription = misc::debouncer::debouncer_subscribe({"actions::changed", "triggers::changed"},
                                                                 100ms, [table] { table2_refresh(table); });
  ASSERT_TRUE(subscription);
  // Six signals under two names fall within the 100 ms delay of one subscription, so they must end
  // in a single refresh. The poll below waits 400 ms, long enough for a second one to show.
  for (int i = 0; i < 5; ++i) misc::debouncer::debounce("triggers::changed");
  misc::debouncer::debounce("actions::changed");
  const auto setup = two->next("setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ((*setup)["args"], json::array({table.to_string(), {{"drawn", "rows"}}}));
  EXPECT_FALSE(two->poll("setup", 400ms)) << "one burst, one refresh";

  // The signal after this has no subscriber left, so the page must stay quiet for the same 400 ms.
  misc::debouncer::debouncer_unsubscribe(*subscription);
  misc::debouncer::debounce("triggers::changed");
  EXPECT_FALSE(two->poll("setup", 400ms));
  // The peer goes before the server it is connected to, and the handles are cleared last, the
  // reverse of the set-up.
  two.reset();
  servers::start::drop_local_servers();
  hub::handles::clear_handles();
}

}  // namespace
}  // namespace vortiq::widgets::screen
