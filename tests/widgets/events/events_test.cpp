// The widget store with the front end and the overlay pages: placement, creation, edits from the front
// end and from the editor canvas, duplicates, deletes, bounds and the "table2" subscriptions, against the
// fake platform's main window and real socket.io-client pages on "/widgets".
#include "output_capture.hpp"
#include "vortiq/widgets/widgets.hpp"

#include "actions/executor/support/node_peer.hpp"
#include "rt/test_support.hpp"
#include "vortiq/actions/executor/steptable/steptable.hpp"
#include "vortiq/commands/commands.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/servers/start/local_servers.hpp"
#include "vortiq/widgets/screen/overlays.hpp"
#include "vortiq/widgets/screen/screen.hpp"
#include "vortiq/widgets/store/host.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace rw = vortiq::records::widget;
namespace ww = vortiq::widgets;
namespace fake = vortiq::platform::framework::fake;
using vortiq::json::Uuid;
using vortiq::testing::NodePeer;
using Json = nlohmann::json;
using vortiq::widgets::Widget;
using namespace std::chrono_literals;

constexpr const char* kList = "c::widgets::widget-list::post";
constexpr const char* kListAll = "c::widgets::widget-list-all::post";
constexpr const char* kCreated = "widget::created";
// An event of the tests' own, used by events() to mark how far the page's queue has been read.
constexpr const char* kBarrier = "test::barrier";

// The name carries the widget's id, so the page hears about a widget only after listen() was
// called for that id.
std::string widget_event(const Uuid& id) {
  return "c::widgets::widget::" + id.to_string() + "::post";
}

// The program as far as the widgets need it: the two handles on the fake platform with the program's
// commands, the Socket.IO server, a quick "current-profile" saver and the first widgets_init. Made once;
// never torn down.
struct World {
  World() {
    // The window and both handles are in place before the server starts and widgets_init runs,
    // since the widget code reaches the front end through them.
    main = platform.open_window("main");
    vortiq::hub::handles::set_app_handle(app);
    vortiq::hub::handles::set_main_window(main);
    // Port 0 lets the system choose a free port, so the real number is read back below, once the
    // server's start gate has its permit.
    vortiq::servers::start::start_socketio_server({.port = 0, .extra_allowed_origins = {}});
    (void)vortiq::misc::debouncer::debouncer_register("current-profile", 1ms, [this] { ++saves; });
    // Only this first call passes the profile writer. The later calls in SetUp pass just a store,
    // and the writer given here goes on being used: a canvas save in a later test still raises
    // writes.
    ww::widgets_init(ww::widgets_store_new(), {.write_current_profile = [this] { ++writes; }});
    vortiq::servers::start::add_socketio_start_gate_permit();
    port = vortiq::servers::start::socketio_server().port();
    // Waits for each subscription, so an event emitted by the first test cannot slip past the
    // page.
    for (const char* name : {kList, kListAll, kCreated, kBarrier}) main->page().listen(name).get();
  }

  // Static because it is called while the member app is being initialised, before the
  // constructor's body runs. It routes the page's invoke calls to the program's real commands.
  static vortiq::platform::framework::AppCallbacks commands() {
    vortiq::platform::framework::AppCallbacks callbacks;
    callbacks.invoke_on_arrival = vortiq::commands::invoke_on_arrival;
    callbacks.invoke_handler = vortiq::commands::invoke_handler;
    return callbacks;
  }

  // Must stay above app, whose initialiser takes it: members are built in the order they are
  // declared.
  fake::FakePlatform platform;
  vortiq::platform::framework::App app{fake::test_context(), platform, commands()};
  std::shared_ptr<fake::FakeWindow> main;
  std::uint16_t port = 0;
  // Counts runs of the debounced "current-profile" saver, while writes counts the direct profile
  // writes a canvas asks for. Both are raised by callbacks and read by the test thread, hence
  // atomic.
  std::atomic<int> saves{0};
  std::atomic<int> writes{0};
  std::atomic<int> barriers{0};
};

// The first call builds the world and later calls share it. The pointer is not deleted, so no
// destructor runs at exit while server or debouncer threads could still use the members.
World& world() {
  static World* w = new World();
  return *w;
}

// Gives each test its own store on the shared World, together with helpers that turn asynchronous
// effects into something to compare: events() for the front end, saved() for the profile saver,
// and NodePeer sockets for the overlay pages.
class Widgets : public testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, because the calls below need the handles and the server that World sets
    // up.
    world();
    // A profile switch: a fresh store for every test, on screen 0.
    ww::widgets_init(store);
    vortiq::widgets::screen::screens().current_screen_set("0");
    // Throws away what the switch and the previous test sent, then takes the current save count as
    // the baseline, so a test starts from its own effects.
    events();
    saves_seen = world().saves.load();
  }
  void TearDown() override {
    // One test installs a refresh function that captures its local variables by reference. Putting
    // the normal one back keeps a later signal from calling into a finished test.
    ww::widgets_set_table_refresh([](const Uuid& id) { vortiq::widgets::screen::table2_refresh(id); });
  }

  // The front-end events emitted since the last call, in order.
  std::vector<fake::PageEvent> events() {
    // Emits a numbered marker and reads the page's queue up to it, so whatever was emitted before
    // the call is collected without guessing a delay. With n = 7, events ahead of marker 7 are
    // returned and an older marker is skipped. The result covers only what had been emitted by
    // then: work still running elsewhere needs a loop around this.
    const int n = ++world().barriers;
    (void)world().app.emit(kBarrier, n);
    std::vector<fake::PageEvent> out;
    while (auto e = world().main->page().next_event()) {
      if (e->event == kBarrier && e->payload == n) return out;
      if (e->event != kBarrier) out.push_back(std::move(*e));
    }
    // The queue ran dry before the marker came. The test is marked as failed, but the events read
    // so far are still returned.
    ADD_FAILURE() << "the barrier did not arrive";
    return out;
  }
  std::vector<std::string> names(const std::vector<fake::PageEvent>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.event);
    return out;
  }
  // Call this before the edit under test; a widget event sent earlier does not reach the page.
  void listen(const Uuid& id) { world().main->page().listen(widget_event(id)).get(); }
  // Waits until the front end has been sent the widget of `id` (listened to) once more.
  bool shown(const Uuid& id) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& e : events()) {
        if (e.event == widget_event(id)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until the saver has run once more than last time.
  bool saved() {
    const int before = saves_seen;
    for (int i = 0; i < 2000 && world().saves.load() <= before; ++i) std::this_thread::sleep_for(1ms);
    saves_seen = world().saves.load();
    return saves_seen > before;
  }
  // The 30 ms are well above the saver's 1 ms delay, so a save that was wrongly requested has time
  // to run and be counted.
  bool not_saved() {
    std::this_thread::sleep_for(30ms);
    return world().saves.load() == saves_seen;
  }

  // Writes straight into the store, past the handlers, so no list is sent to the front end. The
  // JSON holds no id; the reader supplies one, and it is read out before the widget is moved away.
  Uuid add(const std::string& type, const std::string& name, std::uint64_t screen) {
    auto w = rw::deserialize_widget_value(Json{{"type", type}, {"name", name}, {"screen", screen}});
    const Uuid id = rw::widget_id(*w);
    ww::widgets_upsert(store, std::move(*w));
    return id;
  }
  // The id must be in the store, as the result is dereferenced unchecked. The copy still shares
  // the widget's runtime record, which lets tests look at a replaced or deleted table's
  // subscription later.
  Widget get(const Uuid& id) { return *ww::widgets_get(store, id); }
  // One edit of a widget that moves it to (x, -x); an edit the front end awaits gives its answer.
  using Edits = std::function<std::optional<std::future<fake::InvokeResult>>(const Widget& widget, int x)>;
  // Works on image widgets only; std::get throws for another type. Setting y to -x ties the two
  // together, so edit 3 is (3, -3) and a mixture of two edits would be noticed.
  static Widget moved_to(Widget widget, int x) {
    auto& bounds = std::get<rw::ImageWidget>(widget).bounds;
    bounds.x = x;
    bounds.y = -x;
    return widget;
  }
  // Returns the command's future without waiting for it, so a caller can send many updates back to
  // back and collect the answers afterwards.
  static Edits bounds_updates() {
    return [](const Widget& widget, int x) -> std::optional<std::future<fake::InvokeResult>> {
      const Json args = {{"id", rw::widget_id(widget).to_string()}, {"updates", {{"x", x}, {"y", -x}}}};
      return world().main->page().invoke("widgets_widget_update_bounds", args);
    };
  }
  // Waits only for the page's emit. An event has no answer that tells when the put was carried
  // out, hence nullopt.
  static Edits front_end_puts() {
    return [](const Widget& widget, int x) -> std::optional<std::future<fake::InvokeResult>> {
      world().main->page().emit("widgets::widget::put", rw::widget_to_json_text(moved_to(widget, x))).get();
      return std::nullopt;
    };
  }
  // Holds the canvas by reference, so the peer must outlive the returned function.
  static Edits canvas_puts(NodePeer& canvas) {
    return [&canvas](const Widget& widget, int x) -> std::optional<std::future<fake::InvokeResult>> {
      // The outer array is the argument list of the socket event, with the widget as its one
      // argument.
      canvas.emit("widgets::widget::put", Json::array({*rw::serialize_widget(moved_to(widget, x))}));
      return std::nullopt;
    };
  }
  // The delete and duplicate handlers take JSON text, so the id needs its quotes.
  std::string quoted(const Uuid& id) { return '"' + id.to_string() + '"'; }
  std::string text(const Widget& w) { return rw::widget_to_json_text(w); }
  static std::vector<Uuid> ids_of(const Json& list) {
    std::vector<Uuid> out;
    for (const auto& id : list) out.push_back(*Uuid::parse(id.get<std::string>()));
    return out;
  }
  // Lets a widget react to an action as a step would, and waits for the result. This is how the
  // tests change runtime state such as a goal's amount, which a put of the widget does not carry.
  // A reaction without data comes back as null.
  Json apply(const Uuid& id, Json event) {
    vortiq::actions::executor::steps::RunContext run{std::make_shared<const Json>(Json::object()),
                                                     std::make_shared<const Json>(Json::object())};
    auto applied = vortiq::rt::testing::run_task(vortiq::rt::io(),
                                                 ww::widget_host()->apply_action(id, std::move(event), run));
    return applied.data.value_or(Json());
  }
  // Reads the set-up data made for an overlay page, which here serves as a view of the widget's
  // runtime state.
  Json setup(const Uuid& id) {
    return vortiq::rt::testing::run_task(vortiq::rt::io(), ww::widget_setup_data(get(id)));
  }

  // googletest builds a new fixture object for each test, so this store starts empty each time.
  ww::Widgets store = ww::widgets_store_new();
  int saves_seen = 0;
};

TEST_F(Widgets, PlacementKeepsEachScreensOrder) {
  const Uuid a = add("text", "a", 0), b = add("text", "b", 0), c = add("text", "c", 0),
             d = add("text", "d", 1);
  using Ids = std::vector<Uuid>;
  EXPECT_EQ(ww::widgets_ids_on_screen(store, 0), (Ids{a, b, c}));
  auto b_again = get(b);
  ww::widgets_upsert(store, b_again);
  EXPECT_EQ(ww::widgets_ids_on_screen(store, 0), (Ids{a, b, c})) << "same screen: same place";
  // A change of screen takes the widget out of its old list and appends it to the new one: b lands
  // behind d.
  std::get<rw::TextWidget>(b_again).screen = 1;
  EXPECT_TRUE(ww::widgets_upsert(store, b_again));
  EXPECT_EQ(ww::widgets_ids_on_screen(store, 0), (Ids{a, c}));
  EXPECT_EQ(ww::widgets_ids_on_screen(store, 1), (Ids{d, b}));

  // Each row moves one of three widgets and lists the old positions in their new order. Moving 0
  // to 2 takes the first out and puts it last, giving 1, 2, 0. Position 3 is past the end of three
  // widgets, so that move is refused and the order stays.
  const struct {
    std::uint64_t from, to;
    bool moved;
    std::vector<int> expected;
  } reorders[] = {
      {0, 2, true, {1, 2, 0}}, {2, 0, true, {2, 0, 1}}, {1, 1, true, {0, 1, 2}}, {0, 3, false, {0, 1, 2}}};
  for (const auto& r : reorders) {
    // A separate store per row, so one row's move does not change the start of the next.
    auto fresh = ww::widgets_store_new();
    Ids three;
    for (int i = 0; i < 3; ++i) {
      auto w = rw::deserialize_widget_value(Json{{"type", "text"}, {"name", "x"}, {"screen", 5}});
      three.push_back(rw::widget_id(*w));
      ww::widgets_upsert(fresh, std::move(*w));
    }
    EXPECT_EQ(ww::widgets_reorder(fresh, 5, r.from, r.to), r.moved);
    Ids expected;
    for (int k : r.expected) expected.push_back(three[k]);
    EXPECT_EQ(ww::widgets_ids_on_screen(fresh, 5), expected) << r.from << "->" << r.to;
  }
  EXPECT_FALSE(ww::widgets_reorder(store, 9, 0, 0)) << "a screen without a list";

  EXPECT_TRUE(ww::widgets_remove(store, a));
  EXPECT_TRUE(ww::widgets_remove(store, c));
  EXPECT_FALSE(ww::widgets_remove(store, c));
  EXPECT_TRUE(ww::widgets_ids_on_screen(store, 0).empty()) << "an emptied screen keeps an empty list";
  // Only screen 1 still has widgets, in the order they arrived there.
  EXPECT_EQ(ww::widgets_ids_all(store), (Ids{d, b}));
}

TEST_F(Widgets, ListAllSortsByScreenAndListGetAnswersTheEditorsScreen) {
  const Uuid x = add("text", "x", 3), y = add("text", "y", 3), z = add("text", "z", 0);
  ww::widget_list_all_handler("null");
  ww::widget_list_all_handler("5");  // not null: ignored
  vortiq::widgets::screen::screens().current_screen_set("3");
  ww::widget_list_get_handler(" null ");
  auto got = events();
  // The middle list comes from switching the editor to screen 3, the first from the list-all
  // request and the last from the list request. The ignored "5" adds nothing.
  ASSERT_EQ(names(got), (std::vector<std::string>{kListAll, kList, kList}));
  // Screen 0 sorts ahead of screen 3, although z was added last; within screen 3, x and y keep
  // their order.
  EXPECT_EQ(ids_of(got[0].payload), (std::vector<Uuid>{z, x, y}));
  EXPECT_EQ(ids_of(got[2].payload), (std::vector<Uuid>{x, y})) << "the editor's screen only";
}

TEST_F(Widgets, NewNamesFillTheFirstGap) {
  const auto named = [](std::vector<std::string> taken) {
    std::vector<Widget> widgets;
    for (const auto& name : taken)
      widgets.push_back(*rw::deserialize_widget_value(Json{{"type", "text"}, {"name", name}}));
    return ww::widget_new_name(widgets);
  };
  EXPECT_EQ(named({}), "New Widget");
  EXPECT_EQ(named({"New Widget"}), "New Widget 1");
  // The plain name is tried first and then numbers from 1 upwards: 1 is taken and 2 is free, so
  // the 3 further on does not matter.
  EXPECT_EQ(named({"New Widget", "New Widget 1", "New Widget 3"}), "New Widget 2");
  EXPECT_EQ(named({"New Widget", "New Widget 2"}), "New Widget 1");
  EXPECT_EQ(named({"new widget", "New Widget 1"}), "New Widget") << "case counts";
}

TEST_F(Widgets, CreationPutsTheNewWidgetOnTheEditorsScreenWithTheTypesDefaults) {
  // Takes the plain name on another screen. The goal below becomes "New Widget 1", which shows
  // that names are compared across screens.
  add("text", "New Widget", 0);
  vortiq::widgets::screen::screens().current_screen_set("2");
  // Drops the list that the screen switch sent, so the next batch holds only what the creation
  // sends.
  events();
  ww::widget_create_handler(R"(["goal", null])");
  auto got = events();
  // The list goes out before the created id, so the front end already knows the widget when it is
  // told which one is new.
  ASSERT_EQ(names(got), (std::vector<std::string>{kList, kCreated}));
  const auto ids = ids_of(got[0].payload);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(got[1].payload, ids[0].to_string());
  const auto goal = std::get<rw::GoalWidget>(get(ids[0]));
  EXPECT_EQ(goal.name, "New Widget 1");
  EXPECT_EQ(goal.screen, 2u);
  EXPECT_EQ(goal.setup.settings.bar_color, "blue");
  ASSERT_EQ(goal.setup.settings.items.size(), 1u);
  EXPECT_EQ(goal.setup.settings.items[0].amount, 200.0);
  EXPECT_EQ(goal.bounds.width, 200.0);
  EXPECT_TRUE(goal.bounds.is_visible);
  EXPECT_FALSE(goal.bounds.flipped);
  EXPECT_TRUE(goal.o_active->active) << "switched on";
  EXPECT_TRUE(saved());

  // A set-up sent along is used as given, where null asks for the type's defaults.
  ww::widget_create_handler(R"(["image", {"settings": {"fit": "cover"}, "assets": {}}])");
  ww::widget_create_handler(R"(["table2", null])");
  got = events();
  ASSERT_EQ(names(got), (std::vector<std::string>{kList, kCreated, kList, kCreated}));
  const auto image = std::get<rw::ImageWidget>(get(*Uuid::parse(got[1].payload.get<std::string>())));
  EXPECT_EQ(image.setup.settings, (Json{{"fit", "cover"}}));
  // Four events came back, two for each creation, so index 3 holds the table's id.
  const auto table = std::get<rw::Table2Widget>(get(*Uuid::parse(got[3].payload.get<std::string>())));
  EXPECT_EQ(table.setup.settings.columns, 5u);
  EXPECT_TRUE(ww::table2_subscription(table)) << "a new table subscribes";

  ::vortiq::testing::capture_stdout();
  ww::widget_create_handler(R"(["clock", null])");
  const std::string printed = ::vortiq::testing::captured_stdout();
  EXPECT_FALSE(printed.empty()) << "an unknown type prints the reader's error";
  // In turn: one element too many, a type that is no string, a set-up that is a plain number, and
  // text that is no JSON. None of them may create a widget.
  for (const char* ignored : {R"(["text", null, 1])", R"([5, null])", R"(["text", 7])", "nope"}) {
    ww::widget_create_handler(ignored);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(ww::widgets_ids_on_screen(store, 2).size(), 3u);
}

TEST_F(Widgets, APutOnTheSameScreenKeepsTheRuntimeAndAMoveResendsTheLists) {
  const Uuid goal = add("goal", "g", 0), other = add("text", "t", 0);
  listen(goal);
  // The points go into the runtime record, not into a field of the widget, so the put below can
  // show whether that record is kept.
  apply(goal, {{"points", 5}});
  auto edited = get(goal);
  std::get<rw::GoalWidget>(edited).name = "renamed";
  // A line break after the JSON is accepted, unlike the trailing word at the end of this test.
  ww::widget_put_handler(text(edited) + "\n");
  auto got = events();
  ASSERT_EQ(names(got), (std::vector<std::string>{widget_event(goal)}));
  EXPECT_EQ(got[0].payload["name"], "renamed");
  EXPECT_EQ(setup(goal), (Json{{"amount", 5.0}, {"selected", "0"}})) << "progress survives the edit";
  EXPECT_TRUE(saved());

  // The editor still shows screen 0, so the list sent is that of screen 0 without the goal. No
  // widget event is sent for a move, although the page listens for it.
  std::get<rw::GoalWidget>(edited).screen = 1;
  ww::widget_put_handler(text(edited));
  got = events();
  ASSERT_EQ(names(got), (std::vector<std::string>{kList}));
  EXPECT_EQ(ids_of(got[0].payload), (std::vector<Uuid>{other}));
  EXPECT_EQ(ww::widgets_ids_on_screen(store, 1), (std::vector<Uuid>{goal}));
  EXPECT_EQ(setup(goal), (Json{{"amount", 0.0}, {"selected", "0"}})) << "a move starts afresh";

  // The store does not hold this id yet. A put from the front end adds it, which a put from a
  // socket does not do.
  const auto fresh = *rw::deserialize_widget_value(Json{{"type", "text"}, {"name", "new"}});
  listen(rw::widget_id(fresh));
  ww::widget_put_handler(text(fresh));
  EXPECT_EQ(names(events()), (std::vector<std::string>{widget_event(rw::widget_id(fresh))}))
      << "added, no list";
  // The widget is stored and listened to, so an accepted put would show as an event; none means
  // the whole text was refused.
  ww::widget_put_handler(text(fresh) + " trailing");
  EXPECT_TRUE(events().empty());
}

TEST_F(Widgets, AReplacedTableThatLosesItsRuntimeStopsItsSubscription) {
  const Uuid id = add("table2", "t", 0);
  ww::widget_set_active(get(id), true);
  // This copy shares the runtime record, so it tells later whether the old subscription was really
  // ended after the stored widget has been replaced.
  const auto before = std::get<rw::Table2Widget>(get(id));
  ASSERT_TRUE(ww::table2_subscription(before));

  auto same = get(id);
  ww::widget_put_handler(text(same));
  EXPECT_EQ(ww::table2_subscription(std::get<rw::Table2Widget>(get(id))), ww::table2_subscription(before))
      << "an edit in place keeps the one subscription";

  // A change of screen drops the runtime, so the old subscription has to be ended and a new one
  // made. The one printed line shows that the switch-off happened once.
  std::get<rw::Table2Widget>(same).screen = 4;
  ::vortiq::testing::capture_stdout();
  ww::widget_put_handler(text(same));
  EXPECT_EQ(::vortiq::testing::captured_stdout(), "table turn off\n");
  EXPECT_FALSE(ww::table2_subscription(before)) << "no orphan listener";
  EXPECT_TRUE(ww::table2_subscription(std::get<rw::Table2Widget>(get(id))));
}

TEST_F(Widgets, DuplicateSharesTheRuntimeAndDeleteStopsATable) {
  const Uuid goal = add("goal", "g", 0);
  ww::widget_duplicate_handler(quoted(goal));
  auto got = events();
  ASSERT_EQ(names(got), (std::vector<std::string>{kList}));
  const auto ids = ids_of(got[0].payload);
  // The copy gets an id of its own and is placed behind the original on the same screen.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], goal);
  const Uuid copy = ids[1];
  EXPECT_EQ(rw::widget_name(get(copy)), "g");
  // Applied to the copy but read back through the original.
  apply(copy, {{"points", 3}});
  EXPECT_EQ(setup(goal), (Json{{"amount", 3.0}, {"selected", "0"}})) << "one runtime record for both";
  EXPECT_TRUE(saved());

  ww::widget_duplicate_handler(quoted(Uuid::new_v4()));
  ww::widget_delete_handler(quoted(Uuid::new_v4()));
  ww::widget_delete_handler("not a uuid");
  EXPECT_TRUE(events().empty());
  // Counts from the save seen just above, so it covers the three handler calls that found nothing
  // to act on.
  EXPECT_TRUE(not_saved());

  const Uuid table = add("table2", "t", 0);
  ww::widget_set_active(get(table), true);
  // Keeps the runtime record within reach after the store has dropped the table, which makes the
  // ended subscription visible.
  const auto held = std::get<rw::Table2Widget>(get(table));
  ::vortiq::testing::capture_stdout();
  ww::widget_delete_handler(quoted(table));
  EXPECT_EQ(::vortiq::testing::captured_stdout(), "table turn off\n");
  EXPECT_FALSE(ww::table2_subscription(held));
  EXPECT_EQ(ids_of(events().at(0).payload), (std::vector<Uuid>{goal, copy}));
  EXPECT_FALSE(ww::widgets_get(store, table));
}

TEST_F(Widgets, OrderMovesWithinTheEditorsScreenAndAlwaysPublishes) {
  const Uuid a = add("text", "a", 0), b = add("text", "b", 0), c = add("text", "c", 0);
  ww::widgets_order_handler("[0, 2]");
  ww::widgets_order_handler("[0, 3]");
  ww::widgets_order_handler("[-1, 0]");
  // Three requests give two lists. [0, 2] turns a, b, c into b, c, a; [0, 3] is out of range,
  // changes nothing and still publishes; [-1, 0] is rejected before that, as a negative position
  // is not accepted.
  auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(ids_of(got[0].payload), (std::vector<Uuid>{b, c, a}));
  EXPECT_EQ(ids_of(got[1].payload), (std::vector<Uuid>{b, c, a}));
}

TEST_F(Widgets, BoundsMergeKnownKeysAndKeepTheRuntime) {
  const Uuid goal = add("goal", "g", 0), after = add("text", "t", 0);
  listen(goal);
  apply(goal, {{"points", 7}});
  // The rows build on one another: each expects the result of the rows before it as well.
  // isVisible is false from the second row on, and the empty object in the last row changes
  // nothing but still sends the widget and saves.
  const struct {
    Json updates;
    double x, y;
    bool visible, flipped;
  } cases[] = {
      {{{"x", 10}, {"y", 20}}, 10, 20, true, false}, {{{"isVisible", false}}, 10, 20, false, false},
      {{{"flipped", true}}, 10, 20, false, false},  // not the stored spelling: ignored
      {{{"fliped", true}}, 10, 20, false, true},     {Json::object(), 10, 20, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updates.dump());
    ASSERT_TRUE(ww::widgets_update_bounds(goal, c.updates));
    const auto bounds = std::get<rw::GoalWidget>(get(goal)).bounds;
    EXPECT_EQ(bounds.x, c.x);
    EXPECT_EQ(bounds.y, c.y);
    EXPECT_EQ(bounds.width, 200.0);
    EXPECT_EQ(bounds.is_visible, c.visible);
    EXPECT_EQ(bounds.flipped, c.flipped);
    EXPECT_EQ(names(events()), (std::vector<std::string>{widget_event(goal)}));
    EXPECT_TRUE(saved());
  }
  EXPECT_EQ(ww::widgets_ids_on_screen(store, 0), (std::vector<Uuid>{goal, after}));
  EXPECT_EQ(setup(goal), (Json{{"amount", 7.0}, {"selected", "0"}}));

  // A value of the wrong type fails the whole update: the width stays 200 and nothing is sent or
  // saved.
  EXPECT_FALSE(ww::widgets_update_bounds(goal, {{"width", "wide"}}));
  EXPECT_EQ(std::get<rw::GoalWidget>(get(goal)).bounds.width, 200.0);
  EXPECT_TRUE(ww::widgets_update_bounds(Uuid::new_v4(), {{"x", 1}})) << "an unknown id is no failure";
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(not_saved());

  // The table was stored without being switched on, so it has no subscription yet. The first
  // update makes one and the second has to keep that same one.
  const Uuid table = add("table2", "t", 0);
  ASSERT_TRUE(ww::widgets_update_bounds(table, {{"x", 1}}));
  const auto subscription = ww::table2_subscription(std::get<rw::Table2Widget>(get(table)));
  ASSERT_TRUE(subscription) << "bounds switch the widget on";
  ASSERT_TRUE(ww::widgets_update_bounds(table, {{"x", 2}}));
  EXPECT_EQ(ww::table2_subscription(std::get<rw::Table2Widget>(get(table))), subscription);
}

// One widget's edits of each kind sent many in a row, none awaited: bounds updates and puts from the front
// end, puts from the editor canvas (a drag). They are applied and shown in the order sent: the front end
// and every socket but the sender see each position in turn, and the last one sent is the one stored.
TEST_F(Widgets, ABurstOfEditsOfOneWidgetIsAppliedAndShownInTheOrderSent) {
  // This peer stands for an overlay page showing screen 0, the next one for the editor canvas.
  // Both must be connected before the first edit, or they would miss puts.
  NodePeer page(world().port, "/widgets?screen=0");
  NodePeer canvas(world().port, "/widgets?handler=true");
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(canvas.connected());
  constexpr int n = 300;
  const struct {
    const char* what;
    Edits edits;
    bool from_canvas;
  } cases[] = {
      {"bounds updates", bounds_updates(), false},
      {"front-end puts", front_end_puts(), false},
      {"canvas puts", canvas_puts(canvas), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new widget per kind of edit gives a new event name, so front-end events of one row cannot
    // be counted in the next.
    const Uuid image = add("image", "i", 0);
    listen(image);
    std::vector<double> sent;
    std::vector<std::future<fake::InvokeResult>> answers;
    for (int i = 1; i <= n; ++i) {
      sent.push_back(i);
      // The widget read here may lag behind edits still waiting, which does no harm because each
      // edit sets both x and y itself.
      if (auto answer = c.edits(get(image), i)) answers.push_back(std::move(*answer));
    }
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
      EXPECT_TRUE(answer.get().ok);
    }

    for (NodePeer* socket : {&page, &canvas}) {
      if (c.from_canvas && socket == &canvas) continue;  // the sender gets nothing back
      std::vector<double> put;
      // Takes n puts in arrival order and compares the whole sequence 1, 2, ... 300, so a lost,
      // doubled or swapped put fails.
      for (int i = 0; i < n; ++i) {
        auto line = socket->next("widgets::widget::put");
        ASSERT_TRUE(line) << i;
        put.push_back((*line)["args"][0]["bounds"]["x"].get<double>());
      }
      EXPECT_EQ(put, sent) << (socket == &page ? "the page" : "the canvas");
    }
    std::vector<double> shown;
    // The front end may still be catching up, so each batch is appended until 300 positions are
    // there or the rounds run out.
    for (int wait = 0; wait < 500 && shown.size() < sent.size(); ++wait) {
      for (const auto& e : events()) {
        if (e.event == widget_event(image)) shown.push_back(e.payload["bounds"]["x"].get<double>());
      }
      if (shown.size() < sent.size()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(shown, sent) << "the front end";
    const auto stored = std::get<rw::ImageWidget>(get(image)).bounds;
    EXPECT_EQ(stored.x, n);
    EXPECT_EQ(stored.y, -n);
    EXPECT_TRUE(saved());
  }
}

// A delete sent amid or right after a burst of the widget's edits is the last word on the widget: the
// edits queued before it are shown in order, those behind it find nothing and change, send and save
// nothing, and neither the front end nor any socket gets the widget after the list without it. A
// front-end put adds a widget the store does not hold, so a put sent just before the delete, also the
// one that adds the widget, must not bring it back. Several rounds: the race it guards against shows in
// some rounds only.
TEST_F(Widgets, ADeleteAmidOrAfterABurstOfEditsIsTheLastWordOnTheWidget) {
  NodePeer page(world().port, "/widgets?screen=0");
  NodePeer canvas(world().port, "/widgets?handler=true");
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(canvas.connected());
  // Both names are read from one stream. Waiting for them separately would lose the order between
  // a put and a list, which is what this test is about.
  const std::vector<std::string_view> put_or_list = {"widgets::widget::put", "widgets::widget-list"};
  const auto lists = [](const Json& ids, const Uuid& id) {
    return std::find(ids.begin(), ids.end(), Json(id.to_string())) != ids.end();
  };
  // Example: with n = 400 and delete_before = 200, edits 1 to 199 go out, then the delete, then
  // edits 200 to 400. With n = 30 and delete_before = 31 the loop never reaches the delete, so it
  // follows the last edit.
  const struct {
    const char* what;
    Edits edits;
    bool stored_first;     // false: the first edit (a put) adds the widget
    int n, delete_before;  // delete_before > n: the delete follows the last edit
    int rounds;
  } cases[] = {
      {"bounds updates, the delete amid them", bounds_updates(), true, 400, 200, 10},
      {"front-end puts, the delete after them", front_end_puts(), true, 30, 31, 10},
      {"one front-end put, then the delete", front_end_puts(), true, 1, 2, 20},
      {"a front-end put that adds the widget, then the delete", front_end_puts(), false, 1, 2, 20},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      // Built here and not read from the store, because the edits need the widget also when it was
      // not stored first or is already deleted.
      Widget widget = *rw::deserialize_widget_value(Json{{"type", "image"}, {"name", "i"}, {"screen", 0}});
      const Uuid image = rw::widget_id(widget);
      if (c.stored_first) ww::widgets_upsert(store, widget);
      listen(image);
      std::vector<std::future<fake::InvokeResult>> answers;
      // Goes through the page's event, like a user's delete, so it is queued behind the edits sent
      // before it.
      const auto delete_it = [&] {
        world().main->page().emit("widgets::widget::delete", quoted(image)).get();
      };
      for (int i = 1; i <= c.n; ++i) {
        if (i == c.delete_before) delete_it();
        if (auto answer = c.edits(widget, i)) answers.push_back(std::move(*answer));
      }
      if (c.delete_before > c.n) delete_it();
      for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        // An update that finds the widget gone also answers null: it has nothing to change, and
        // that counts as no failure.
        EXPECT_TRUE(answer.get().value.is_null());
      }
      // The front end: positions in the order sent, then the list without the widget, then nothing of it.
      std::vector<fake::PageEvent> got;
      // Searches anew at each call, because inserting into got may invalidate an iterator kept
      // from before.
      const auto deleted_at = [&] {
        return std::find_if(got.begin(), got.end(),
                            [](const fake::PageEvent& e) { return e.event == kList; });
      };
      for (int i = 0; i < 200 && deleted_at() == got.end(); ++i) {
        auto more = events();
        got.insert(got.end(), more.begin(), more.end());
        if (deleted_at() == got.end()) std::this_thread::sleep_for(10ms);
      }
      ASSERT_NE(deleted_at(), got.end()) << "the delete found the widget and published its removal";
      EXPECT_FALSE(lists(deleted_at()->payload, image));
      std::vector<double> shown;
      for (auto e = got.begin(); e != deleted_at(); ++e) {
        if (e->event == widget_event(image)) shown.push_back(e->payload["bounds"]["x"].get<double>());
      }
      // Gives the number of edits sent ahead of the delete: min(400, 199) = 199 for the first row,
      // min(30, 30) = 30 for the second, and 1 for the last two.
      const int before_delete = std::min(c.n, c.delete_before - 1);
      ASSERT_GE(shown.size(), static_cast<std::size_t>(before_delete)) << "every edit sent before the delete";
      // More positions than required may be shown before the list, but they must still run 1, 2, 3
      // without a gap or a swap.
      for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], static_cast<double>(i + 1));
      for (auto e = std::next(deleted_at()); e != got.end(); ++e) {
        EXPECT_NE(e->event, widget_event(image)) << "after the delete";
      }

      EXPECT_FALSE(ww::widgets_get(store, image)) << "the widget stays deleted";
      EXPECT_EQ(ww::widgets_ids_on_screen(store, 0), std::vector<Uuid>{});
      EXPECT_EQ(*ww::serialize_widgets(store), Json::array()) << "what the profile would save";

      // Every socket: the same positions, the list without the widget, and no put of it after that list
      // (a second list, sent now, marks the end of what the round sent).
      vortiq::widgets::screen::emit_widget_list(std::nullopt);
      for (NodePeer* socket : {&page, &canvas}) {
        SCOPED_TRACE(socket == &page ? "the page" : "the canvas");
        std::vector<double> put;
        int lists_seen = 0;
        // The first list comes from the delete, the second from the call just above. A put between
        // them would mean the widget came back. Reading both also leaves the stream clear for the
        // next round.
        while (lists_seen < 2) {
          auto line = socket->next_of(put_or_list);
          ASSERT_TRUE(line);
          if ((*line)["event"] == "widgets::widget-list") {
            EXPECT_FALSE(lists((*line)["args"][0], image));
            ++lists_seen;
          } else {
            EXPECT_EQ(lists_seen, 0) << "a put after the list without the widget";
            put.push_back((*line)["args"][0]["bounds"]["x"].get<double>());
          }
        }
        // The sockets must have seen exactly the positions the front end saw.
        EXPECT_EQ(put, shown);
      }
    }
  }
}

// Off then at once on again, many times over: each table ends with exactly one subscription, which one
// change signal turns into exactly one refresh.
TEST_F(Widgets, SwitchingATableOffAndOnNeverLosesOrDoublesItsSubscription) {
  std::mutex mutex;
  // A multiset keeps repeats, so a table refreshed twice counts twice. The mutex is needed because
  // the refresh function may run on another thread than the test.
  std::multiset<Uuid> refreshed;
  ww::widgets_set_table_refresh([&](const Uuid& id) {
    std::lock_guard lock(mutex);
    refreshed.insert(id);
  });
  std::vector<Uuid> tables;
  for (int i = 0; i < 4; ++i) tables.push_back(add("table2", "t", 0));
  std::vector<std::thread> switchers;
  ::vortiq::testing::capture_stdout();
  for (const auto& id : tables) {
    // The id is captured by value, since the loop variable is gone or changed by the time the
    // thread reads it. Each thread switches its own table, so four run side by side.
    switchers.emplace_back([&, id] {
      const auto w = get(id);
      for (int k = 0; k < 50; ++k) {
        ww::widget_set_active(w, true);
        ww::widget_set_active(w, false);
      }
      // The 50 rounds above end switched off; this last call leaves the table on, so one
      // subscription is expected.
      ww::widget_set_active(w, true);
    });
  }
  for (auto& t : switchers) t.join();
  (void)::vortiq::testing::captured_stdout();
  // One signal for the four tables: a lost subscription leaves a table out of the result, and a
  // doubled one puts it in twice.
  vortiq::misc::debouncer::debounce("triggers::changed");
  vortiq::rt::testing::wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return refreshed.size() >= tables.size();
      },
      "refreshes");
  std::this_thread::sleep_for(200ms);  // room for a doubled subscription to show itself
  std::lock_guard lock(mutex);
  // Compares the complete contents, so a missing table and a repeated one both fail.
  EXPECT_EQ(refreshed, std::multiset<Uuid>(tables.begin(), tables.end()));
}

TEST_F(Widgets, AProfileSwitchStopsTheOldTablesAndSendsThePagesTheirLists) {
  const Uuid table = add("table2", "t", 0);
  ww::widget_set_active(get(table), true);
  const auto old_table = std::get<rw::Table2Widget>(get(table));
  // Connected before the switch, because the list it waits for is sent by the switch itself.
  NodePeer page(world().port, "/widgets?screen=0");
  ASSERT_TRUE(page.connected());

  auto next = ww::widgets_store_new();
  // No screen is given, and the page on screen 0 is later sent this table in its list.
  auto incoming = *rw::deserialize_widget_value(Json{{"type", "table2"}, {"name", "n"}});
  const Uuid new_table = rw::widget_id(incoming);
  ww::widgets_upsert(next, std::move(incoming));
  ::vortiq::testing::capture_stdout();
  // Nothing switches the new table on by hand. The switch to its store has to do that, as well as
  // ending the old table's subscription, which prints the one line.
  ww::widgets_init(next);
  EXPECT_EQ(::vortiq::testing::captured_stdout(), "table turn off\n");
  EXPECT_FALSE(ww::table2_subscription(old_table));
  EXPECT_TRUE(ww::table2_subscription(std::get<rw::Table2Widget>(*ww::widgets_get(next, new_table))));
  auto list = page.next("widgets::widget-list");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["args"][0], Json::array({new_table.to_string()}));
  store = next;  // so that the next test's switch stops this one
}

TEST_F(Widgets, TheCanvasMovesAWidgetWithoutResettingItAndSavesOnRequest) {
  const Uuid goal = add("goal", "g", 0);
  apply(goal, {{"points", 9}});
  NodePeer canvas(world().port, "/widgets?handler=true");
  NodePeer page(world().port, "/widgets?screen=0");
  ASSERT_TRUE(canvas.connected());
  ASSERT_TRUE(page.connected());
  listen(goal);

  // Only the position differs from the stored goal, so the put stays on its screen and the amount
  // of 9 must survive.
  auto moved = get(goal);
  std::get<rw::GoalWidget>(moved).bounds.x = 321;
  canvas.emit("widgets::widget::put", Json::array({*rw::serialize_widget(moved)}));
  auto put = page.next("widgets::widget::put");
  ASSERT_TRUE(put);
  EXPECT_EQ((*put)["args"][0]["bounds"]["x"], 321.0);
  // The page's copy has arrived by now, so the put is already stored and can be checked without
  // another wait.
  EXPECT_EQ(std::get<rw::GoalWidget>(get(goal)).bounds.x, 321.0);
  EXPECT_EQ(setup(goal), (Json{{"amount", 9.0}, {"selected", "0"}})) << "dragging keeps the progress";
  EXPECT_TRUE(saved());
  EXPECT_EQ(names(events()), (std::vector<std::string>{widget_event(goal)}));

  // Unknown ids are never added from a socket.
  const auto stranger = *rw::deserialize_widget_value(Json{{"type", "text"}, {"name", "s"}});
  canvas.emit("widgets::widget::put", Json::array({*rw::serialize_widget(stranger)}));
  // Read before the save request is sent, so that the write it causes counts as new. The save
  // follows the stranger's put on the same socket, and once the write is seen the put has had its
  // turn.
  const int writes = world().writes.load();
  canvas.emit("widgets::save::post");
  vortiq::rt::testing::wait_until([&] { return world().writes.load() > writes; }, "the profile write");
  EXPECT_FALSE(ww::widgets_get(store, rw::widget_id(stranger)));
  // Covers the goal's put from the start of the test too: nothing was read from the canvas until
  // now.
  EXPECT_FALSE(canvas.poll("widgets::widget::put", 100ms)) << "the sender does not get its own put back";
}

// Edits that read the widget before they store it, made over and over while the widget is deleted (not in
// its turn: the delete's body called directly): an edit that read it just before the delete does not
// bring it back. Rounds, as the race shows in some of them only.
TEST_F(Widgets, EditsRacingADeleteNeverBringTheWidgetBack) {
  const auto overlays = vortiq::widgets::screen::widgets_namespace();
  ASSERT_TRUE(overlays);
  const struct {
    const char* what;
    // Takes the widget as it was before the race, so an edit can still hold data of a widget that
    // has been deleted since.
    std::function<void(const Widget& original, int x)> edit;
  } cases[] = {
      {"a canvas put",
       [&](const Widget& original, int x) {
         auto moved = original;
         std::get<rw::ImageWidget>(moved).bounds.x = x;
         // Called directly and not through the socket, so the edit does not wait for a turn and
         // can really overlap the delete.
         ww::socket_widget_put_body(std::move(moved), *overlays, "the canvas");
       }},
      {"a bounds update",
       [](const Widget& original, int x) {
         (void)ww::widgets_update_bounds(rw::widget_id(original), {{"x", x}});
       }},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      const Uuid id = add("image", "i", 0);
      const Widget original = get(id);
      std::atomic<int> made{0};
      // Makes 200 edits while the test thread waits for 50 of them, so the delete falls into
      // running edits and later ones meet a store without the widget.
      std::thread editor([&] {
        for (int x = 1; x <= 200; ++x) {
          c.edit(original, x);
          ++made;
        }
      });
      while (made.load() < 50) std::this_thread::yield();
      ww::widget_delete_handler(quoted(id));
      // The checks wait for the last edit, because one made after the delete must not restore the
      // widget either.
      editor.join();
      EXPECT_FALSE(ww::widgets_get(store, id));
      EXPECT_EQ(ww::widgets_ids_on_screen(store, 0), std::vector<Uuid>{});
    }
  }
  events();
}

// A canvas put that moves a table to another screen cannot keep its runtime: the replaced widget stops its
// subscription and the stored one carries the table on.
TEST_F(Widgets, ACanvasMoveOfATableLeavesExactlyOneSubscription) {
  const Uuid id = add("table2", "t", 0);
  ww::widget_set_active(get(id), true);
  // Shares the replaced widget's runtime record, so the end of the old subscription can be checked
  // after the move.
  const auto before = std::get<rw::Table2Widget>(get(id));
  NodePeer canvas(world().port, "/widgets?handler=true");
  ASSERT_TRUE(canvas.connected());
  auto moved = get(id);
  std::get<rw::Table2Widget>(moved).screen = 6;
  // The put arrives over a socket and has no answer, so the widget's front-end event is what tells
  // that it is done. The page must listen before the canvas emits.
  listen(id);
  ::vortiq::testing::capture_stdout();
  canvas.emit("widgets::widget::put", Json::array({*rw::serialize_widget(moved)}));
  // The put told the front end: it is done (a save left over from the test before may come sooner).
  ASSERT_TRUE(shown(id)) << "the put reached the front end";
  EXPECT_TRUE(saved());
  // The capture ends only after the put was shown, or the line could be printed too late to be
  // caught. Exactly one line means one switch-off.
  EXPECT_EQ(::vortiq::testing::captured_stdout(), "table turn off\n");
  EXPECT_FALSE(ww::table2_subscription(before));
  const auto stored = std::get<rw::Table2Widget>(get(id));
  EXPECT_EQ(stored.screen, 6u);
  EXPECT_TRUE(ww::table2_subscription(stored));
}

TEST_F(Widgets, TheWidgetStepsHostFindsCurrentWidgets) {
  const Uuid timer = add("timer", "t", 0);
  vortiq::actions::executor::steps::RunContext run{std::make_shared<const Json>(Json::object()),
                                                   std::make_shared<const Json>(Json::object())};
  auto host = ww::widget_host();
  // "set" on a timer gives data with a deadline. The id decides found, so an unknown id gives
  // found = false and no exception.
  auto found = vortiq::rt::testing::run_task(vortiq::rt::io(),
                                             host->apply_action(timer, Json{{"operation", "set"}}, run));
  EXPECT_TRUE(found.found);
  ASSERT_TRUE(found.data);
  EXPECT_GT((*found.data)["deadline"].get<std::uint64_t>(), 1000u);
  auto missing = vortiq::rt::testing::run_task(vortiq::rt::io(),
                                               host->apply_action(Uuid::new_v4(), Json::object(), run));
  EXPECT_FALSE(missing.found);
  EXPECT_TRUE(host->overlays());
  EXPECT_EQ(ww::widgets_widget_get(timer)["name"], "t");
  // An unknown id reads as JSON null, so a caller has to check before using a field.
  EXPECT_TRUE(ww::widgets_widget_get(Uuid::new_v4()).is_null());
}

// A reaction that gives nothing to send tells the step why, for the execution's log.
TEST_F(Widgets, TheHostSaysWhyAWidgetGaveNothingToSend) {
  const Uuid text = add("text", "t", 0);
  const Uuid table = add("table2", "r", 0);
  vortiq::actions::executor::steps::RunContext run{std::make_shared<const Json>(Json::object()),
                                                   std::make_shared<const Json>(Json::object())};
  auto host = ww::widget_host();
  // Whether there is something to send, and why not; the widget's turn is given back at once.
  const auto apply = [&](const Uuid& id, Json event) {
    auto applied =
        vortiq::rt::testing::run_task(vortiq::rt::io(), host->apply_action(id, std::move(event), run));
    return std::pair(applied.data.has_value(), applied.why_nothing);
  };
  using Outcome = std::pair<bool, std::string>;
  // The step has a duration and a mode but no text, so the widget has nothing to show and says so.
  EXPECT_EQ(apply(text, Json{{"duration", 5}, {"executionMode", "show_and_hide"}}),
            Outcome(false, "the text widget's step holds no text"));
  // The table does not react per step, whatever the operation, so the reason names the way its
  // rows do travel.
  EXPECT_EQ(apply(table, Json{{"operation", "set"}}),
            Outcome(false, "a table2 widget sends its rows as its set-up, not per step"));
  EXPECT_EQ(apply(text, Json{{"text", "Hello"}}), Outcome(true, ""));
}

// A widget step run through the program's step table: the stored goal reacts, every overlay page gets
// "execute" with the new progress, and the step ends once the page has acknowledged it.
TEST_F(Widgets, AWidgetStepReachesThePagesThroughTheStepTable) {
  const Uuid goal = add("goal", "g", 0);
  NodePeer page(world().port, "/widgets?screen=0");
  ASSERT_TRUE(page.connected());
  vortiq::actions::executor::steptable::StepTableOptions options;
  options.widgets = ww::widget_host();
  auto table = std::make_shared<vortiq::actions::executor::steptable::StepTable>(std::move(options));
  const vortiq::records::action::WidgetAction step{Json{{"points", 4}}, goal};
  vortiq::actions::executor::steps::RunContext run{std::make_shared<const Json>(Json::object()),
                                                   std::make_shared<const Json>(Json::object())};
  // Started without waiting, because the step cannot end until this thread, playing the page,
  // acknowledges it. Waiting here would block for good.
  auto done = boost::asio::co_spawn(vortiq::rt::io(), table->widget(step, run, {}), boost::asio::use_future);
  auto execute = page.next("execute");
  ASSERT_TRUE(execute);
  // Argument 0 is the widget's id and argument 2 its state after the step: a new goal starts at 0,
  // and 4 points make 4.
  EXPECT_EQ((*execute)["args"][0], goal.to_string());
  EXPECT_EQ((*execute)["args"][2], (Json{{"amount", 4.0}, {"selected", "0"}}));
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout) << "waits for the acknowledgement";
  // Sends back the number that came with the event, which ties the acknowledgement to this one
  // step.
  page.ack((*execute)["ack"].get<std::int64_t>());
  EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(setup(goal), (Json{{"amount", 4.0}, {"selected", "0"}}));
}

// Executions of one widget that overlap (a gift storm) reach the pages in the order their states were
// made: a goal page never sees its progress go back.
TEST_F(Widgets, OverlappingStepsOfOneWidgetReachThePagesInTheOrderOfTheirStates) {
  const Uuid goal = add("goal", "g", 0);
  NodePeer page(world().port, "/widgets?screen=0");
  ASSERT_TRUE(page.connected());
  vortiq::actions::executor::steptable::StepTableOptions options;
  options.widgets = ww::widget_host();
  auto table = std::make_shared<vortiq::actions::executor::steptable::StepTable>(std::move(options));
  const vortiq::records::action::WidgetAction step{Json{{"points", 1}}, goal};
  vortiq::actions::executor::steps::RunContext run{std::make_shared<const Json>(Json::object()),
                                                   std::make_shared<const Json>(Json::object())};
  constexpr int n = 300;
  std::vector<std::future<void>> steps;
  // Starts 300 steps at once without waiting, so they compete for the same goal.
  for (int i = 0; i < n; ++i)
    steps.push_back(
        boost::asio::co_spawn(vortiq::rt::io(), table->widget(step, run, {}), boost::asio::use_future));
  std::vector<double> amounts;
  for (int i = 0; i < n; ++i) {
    // Events are read in arrival order and acknowledged one by one, so a step that waits for the
    // page's acknowledgement can finish and later ones can follow.
    auto execute = page.next("execute");
    ASSERT_TRUE(execute) << i;
    amounts.push_back((*execute)["args"][2]["amount"].get<double>());
    page.ack((*execute)["ack"].get<std::int64_t>());
  }
  // Each step adds one point, so the amounts must read 1, 2, ... 300. Two steps that sent in the
  // wrong order would show as, say, 8 before 7.
  std::vector<double> expected(n);
  for (int i = 0; i < n; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(amounts, expected);
  // With the acknowledgements given, no step may be left hanging.
  for (auto& done : steps) EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
}

}  // namespace
