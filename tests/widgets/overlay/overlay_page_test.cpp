// The built overlay page in headless Chromium, against the program's local servers, its widget store and
// the executor's widget step: a widget created in the front end appears on the page of its screen, a
// widget step's "execute" is drawn, and the step ends once the page has acknowledged it.
#include "actions/executor/support/node_peer.hpp"
#include "vortiq/actions/executor/widget/widgetex.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/assets/assetimport.hpp"
#include "vortiq/assets/assetmanager.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/start/local_servers.hpp"
#include "vortiq/widgets/screen/screen.hpp"
#include "vortiq/widgets/store/host.hpp"
#include "vortiq/widgets/widgets.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace vortiq::widgets {
namespace {

using nlohmann::json;
using Uuid = vortiq::json::Uuid;
using testing::NodePeer;
using namespace std::chrono_literals;
namespace fake = platform::framework::fake;
namespace start = servers::start;
namespace widget_step = actions::executor::widget;

// Each test gets a fresh fixture: the constructor brings up both servers on free ports and an
// empty widget store, and the destructor takes them down. Tests act as the front end through
// main->page(), which emits and receives events, and drive Chromium through a NodePeer, which
// takes JSON commands tagged "op" and gives back answers picked by name. Widget steps run on the
// runtime's io context while the test thread waits on their futures.
struct OverlayPage : ::testing::Test {
  OverlayPage() {
    // The process id keeps test processes running at the same time apart; tests within one process
    // reuse the path, so the destructor has to empty it.
    data_dir = std::filesystem::temp_directory_path() / ("vortiq-overlay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data_dir / "assets");
    main = platform.open_window("main");
    vortiq::app::attach_handles(app);
    misc::debouncer::debouncer_create();
    rt::spawn(
        start::webserver_task({.port = 0, .resource_dir = VORTIQ_OVERLAY_RESOURCES, .data_dir = data_dir}));
    // The task starts in the background, so the port is unknown at first. This waits at most 1000
    // × 10 ms = 10 s. A constructor cannot use ASSERT_*, so a server that never came up is
    // reported by open_into instead.
    for (int i = 0; i < 1000 && !start::web_server_port(); ++i) std::this_thread::sleep_for(10ms);
    // The web server listens on a free port here, not on the usual one the Socket.IO server admits.
    start::SocketioOptions socketio;
    // Port 0 asks the system for a free port; open_into reads the real one back and passes it to
    // the page.
    socketio.port = 0;
    // An origin includes its port, so this must come after the web server has one, and before the
    // Socket.IO server is started with these options.
    if (auto port = start::web_server_port())
      socketio.extra_allowed_origins = {"http://127.0.0.1:" + std::to_string(*port)};
    start::start_socketio_server(socketio);
    widgets_init(widgets_store_new());
    start::add_socketio_start_gate_permit();
  }
  ~OverlayPage() override {
    // The page goes first, while its servers still exist, and the data directory last, since the
    // web server was given it. Extra pages held by a test body are locals and are gone before this
    // runs.
    page.reset();
    start::drop_local_servers();
    hub::handles::clear_handles();
    std::filesystem::remove_all(data_dir);
  }

  void open(const std::string& query) { open_into(page, query); }
  // The parameter hides the member of the same name, so a test can open a second page beside it.
  // ASSERT_* leaves only this function, not the test, so callers check HasFatalFailure() before
  // using the page.
  void open_into(std::unique_ptr<NodePeer>& page, const std::string& query) {
    ASSERT_TRUE(start::web_server_port());
    page = NodePeer::script("e2e/overlay_page.mjs", {std::to_string(*start::web_server_port()),
                                                     std::to_string(start::socketio_server().port()), query});
    const auto loaded = page->next("loaded", 60s);
    // Three stages are told apart on failure: the browser did not start, the page was not served,
    // or it loaded but did not join the socket.
    ASSERT_TRUE(loaded) << "Chromium did not start";
    ASSERT_EQ((*loaded)["status"], 200) << "the page is served under /widgets/";
    ASSERT_TRUE(page->next("connected", 60s)) << "the page joins /widgets" << complaints(*page);
  }

  // Creates a widget on the editor's screen as the front end does; its id.
  Uuid create(const json& type_and_setup) {
    // Listening starts before the post, so the event that the post causes cannot be missed.
    main->page().listen("widget::created").get();
    // The argument is JSON text of a pair, the widget's type and its setup; a null setup leaves
    // the settings to the program's defaults.
    main->page().emit("widgets::widget::post", type_and_setup.dump()).get();
    auto created = main->page().next_event_named("widget::created", 20s);
    EXPECT_TRUE(created);
    // ASSERT_* cannot be used in a function that returns a value. On a timeout the failure is
    // recorded, and the test goes on with a default Uuid.
    return created ? *Uuid::parse(created->payload.get<std::string>()) : Uuid();
  }

  // Runs a widget step on `target` with `event`; it may end only through the pages' acknowledgements.
  // `payload`: the live event that started the execution, when not null.
  std::future<void> run_step(const Uuid& target, json event,
                             actions::executor::steps::ControlChannel control = {}, json payload = nullptr) {
    // The coroutine shares ownership of the host, but it reaches `ids` through `this`, so the
    // fixture must outlive the step.
    auto host = widget_host;
    auto run = actions::executor::steps::empty_run_context();
    if (!payload.is_null()) run.payload = std::make_shared<const json>(std::move(payload));
    // The lambda is handed over uncalled. A coroutine lambda's captures live in the lambda object,
    // not in the coroutine frame, and co_spawn keeps that object until the coroutine ends; calling
    // it here would leave the captures dangling.
    return boost::asio::co_spawn(
        rt::io(),
        [host, target, event = std::move(event), control, run, this]() mutable -> rt::Task<void> {
          const records::action::WidgetAction step{std::move(event), target};
          // The 10 min limit lies far beyond the 60 s that tests wait, so a step that merely ran
          // out of time cannot pass for one that was acknowledged.
          widget_step::WidgetStepContext context{.host = *host, .ids = ids, .ack_limit = 10min, .print = {}};
          co_await widget_step::widget_step(step, run, control, context);
        },
        boost::asio::use_future);
  }
  std::future<void> run_step_for(const Uuid& target, json event, json payload) {
    return run_step(target, std::move(event), {}, std::move(payload));
  }

  // How the page draws the widget once its frame shows `text`.
  json drawn(const Uuid& id, const std::string& text) {
    // The page is asked once and answers when the frame shows the text, so the wait for a redraw
    // happens on its side, bounded here by 60 s.
    page->send({{"op", "style"}, {"id", id.to_string()}, {"text", text}});
    auto answer = page->next("style", 60s);
    EXPECT_TRUE(answer) << text << complaints();
    return answer ? *answer : json::object();
  }
  std::string web_origin() { return "http://127.0.0.1:" + std::to_string(*start::web_server_port()); }

  // What the page reported going wrong.
  static std::string complaints(NodePeer& page) {
    std::string out;
    // A poll of 0 ms takes only what has already arrived. Lines are consumed, so a second call
    // returns just the newer ones, and they come grouped by kind rather than in order of time. An
    // empty result means nothing was reported.
    for (const char* kind : {"pageerror", "console", "failed"}) {
      while (auto line = page.poll(kind, 0ms)) out += "\n" + line->dump();
    }
    return out;
  }
  std::string complaints() { return complaints(*page); }

  void expect(const char* op, const Uuid& id, const std::string& text) {
    page->send({{"op", op}, {"id", id.to_string()}, {"text", text}});
    // Only "frame" is answered under its own name; other ops used here are answered with "seen".
    // The std::string makes this compare the characters and not the pointers.
    const auto answer = page->next(op == std::string("frame") ? "frame" : "seen", 60s);
    EXPECT_TRUE(answer) << op << " " << text << complaints();
  }

  std::optional<records::widget::Widget> stored(const Uuid& id) { return widgets_get(widgets_current(), id); }

  std::filesystem::path data_dir;
  // Declared before `app`, whose initializer uses it: members are built in declaration order and
  // destroyed in reverse.
  fake::FakePlatform platform;
  platform::framework::App app{fake::test_context(), platform, {}};
  std::shared_ptr<fake::FakeWindow> main;
  rt::IdPool ids;
  // One host serves all the steps of a test, so a later step meets what an earlier one left in it.
  std::shared_ptr<actions::executor::widget::WidgetHost> widget_host = widget_host_new();
  // Empty until open() is called; the helpers without a page argument dereference it.
  std::unique_ptr<NodePeer> page;
};

TEST_F(OverlayPage, ShowsANewWidgetDrawsItsExecuteAndAcknowledgesItSoTheStepEnds) {
  open("screen=0");
  // A fatal failure inside open() ends only open(); without this check the next command would go
  // to a page that is null or never connected.
  if (HasFatalFailure()) return;

  // Created with the page already open, so the widget has to reach it live rather than with the
  // state it receives on joining.
  const auto text =
      create(json::array({"text", {{"settings", {{"text", "Bem-vindo"}}}, {"assets", json::object()}}}));
  expect("frame", text, "Bem-vindo");

  // The duration is in seconds, as the 3600 below, an hour, shows. The text therefore stays up for
  // one second, long enough for the next line to see it.
  auto step = run_step(text, {{"text", "Obrigado!"}, {"duration", 1}, {"executionMode", "show_and_hide"}});
  expect("seen", text, "Obrigado!");
  EXPECT_EQ(step.wait_for(60s), std::future_status::ready) << "the page acknowledged once the text was shown";
  expect("seen", text, "Bem-vindo");  // and went back to its own text afterwards

  // A long effect that the step's stop cuts short: the page still acknowledges, and the step ends.
  actions::executor::steps::ControlChannel control;
  // The step receives a copy of `control`, and the send below has to reach it through that copy.
  auto stopped = run_step(text, {{"text", "Até já"}, {"duration", 3600}}, control);
  // Seeing the text first makes sure that the stop meets a running effect and not one still on its
  // way to the page.
  expect("seen", text, "Até já");
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "an hour's text is still shown";
  control.send(1);
  EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the stopped effect was acknowledged";

  const auto goal = create(json::array({"goal", nullptr}));
  expect("frame", goal, "New Widget 10 / 200");
  auto points = run_step(goal, {{"points", 50}});
  expect("seen", goal, "New Widget 150 / 200");
  EXPECT_EQ(points.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(complaints(), "");
}

// What the Widgets page's editors store is what a browser source draws: their setting keys, and a widget
// mirrored by "Inverted" (whose transform may carry the mirror too) mirrored exactly once.
TEST_F(OverlayPage, DrawsTheSettingsTheWidgetEditorsStore) {
  open("screen=0");
  if (HasFatalFailure()) return;
  // One row of the table: create the widget, lay `bounds` over it if given, wait for its frame to
  // show `text`, then compare the keys in `drawn`. Other values the page reports are ignored.
  struct Case {
    const char* what;
    json type_and_setup;
    json bounds;  // put over the created widget when not null
    const char* text;
    json drawn;  // the reported values that must match
  };
  // In the expected matrix(a, b, c, d, x, y), `a` is the horizontal scale. With the flag and
  // scale(-1, 1) together, applying both would give -1 × -1 = 1, so -1 proves a single mirroring.
  // The flag with scale(1, 1) also gives -1, and scale(-1, 1) without the flag gives 1: the flag
  // alone decides. The translation of 10 and 20 survives in each case.
  const json mirrored = {{"fliped", true}, {"transform", "translate(10px, 20px) scale(-1, 1) rotate(0deg)"}};
  const json flag_only = {{"fliped", true}, {"transform", "translate(10px, 20px) scale(1, 1) rotate(0deg)"}};
  // Expected values are in the form the browser computes, not the one stored: "#000000" becomes
  // rgb(0, 0, 0), "white" becomes rgb(255, 255, 255), and a volume of 25 becomes 0.25. Without a
  // border the stroke is 0px wide and takes the text's own colour, which is CSS's default for it.
  const Case cases[] = {
      {"a text widget as created",
       json::array({"text",
                    {{"settings",
                      {{"defaultText", "Test Widget"},
                       {"defaultState", "show"},
                       {"fontColor", "#000000"},
                       {"textBorder", {{"color", "white"}, {"size", 1}}}}},
                     {"assets", json::object()}}}),
       nullptr,
       "Test Widget",
       {{"shown", true}, {"color", "rgb(0, 0, 0)"}, {"stroke", "1px rgb(255, 255, 255)"}}},
      {"a text widget styled and hidden by default",
       json::array({"text",
                    {{"settings",
                      {{"defaultText", "Olá"},
                       {"defaultState", "hide"},
                       {"fontColor", "rgba(255, 0, 0, 0.5)"},
                       {"fontSize", 40},
                       {"fontFamily", "Georgia"},
                       {"textBorder", nullptr}}},
                     {"assets", json::object()}}}),
       nullptr,
       "Olá",
       {{"shown", false},
        {"color", "rgba(255, 0, 0, 0.5)"},
        {"fontSize", "40px"},
        {"fontFamily", "Georgia"},
        {"stroke", "0px rgba(255, 0, 0, 0.5)"}}},
      {"a timer's colours and size",
       json::array(
           {"timer",
            {{"settings",
              {{"fontColor", "rgb(0, 128, 0)"}, {"backgroundColor", "rgb(255, 255, 255)"}, {"fontSize", 35}}},
             {"assets", json::object()}}}),
       nullptr,
       "00:00",
       {{"color", "rgb(0, 128, 0)"}, {"background", "rgb(255, 255, 255)"}, {"fontSize", "35px"}}},
      {"a mirrored transform with its flag",
       json::array({"text", {{"settings", {{"defaultText", "A"}}}, {"assets", json::object()}}}),
       mirrored,
       "A",
       {{"transform", "matrix(-1, 0, 0, 1, 10, 20)"}}},
      {"the flag alone",
       json::array({"text", {{"settings", {{"defaultText", "B"}}}, {"assets", json::object()}}}),
       flag_only,
       "B",
       {{"transform", "matrix(-1, 0, 0, 1, 10, 20)"}}},
      {"a mirrored transform without the flag",
       json::array({"text", {{"settings", {{"defaultText", "C"}}}, {"assets", json::object()}}}),
       json{{"fliped", false}, {"transform", "translate(10px, 20px) scale(-1, 1) rotate(0deg)"}},
       "C",
       {{"transform", "matrix(1, 0, 0, 1, 10, 20)"}}},
      {"an image shown by default",
       json::array({"image", {{"settings", {{"defaultState", "show"}}}, {"assets", json::object()}}}),
       nullptr,
       "",
       {{"shown", true}}},
      {"a video at the editor's volume",
       json::array({"video",
                    {{"settings", {{"volume", 25}}},
                     {"assets", {{"src", {{"name", "clip.mp4"}, {"asset", "def456"}}}}}}}),
       nullptr,
       "",
       {{"shown", false}, {"volume", 0.25}}},
  };
  // All cases share one page, and earlier widgets stay on it, so each question names its widget by
  // id.
  for (const auto& c : cases) {
    const auto id = create(c.type_and_setup);
    if (!c.bounds.is_null()) {
      // A put carries the whole record, so the stored one is read back and changed; bounds that
      // the case does not name keep the values they were created with.
      auto record = records::widget::serialize_widget(*stored(id));
      ASSERT_TRUE(record) << c.what;
      for (const auto& [key, value] : c.bounds.items()) (*record)["bounds"][key] = value;
      main->page().emit("widgets::widget::put", record->dump()).get();
      // Wait for the put to be drawn before reading the frame.
      for (int i = 0; i < 200 && records::widget::serialize_widget(*stored(id))->at("bounds").at("fliped") !=
                                     c.bounds["fliped"];
           ++i) {
        // This watches the store, for at most 200 × 10 ms = 2 s. Running out is not a failure
        // here; the comparison of the drawn values decides.
        std::this_thread::sleep_for(10ms);
      }
    }
    page->send({{"op", "style"}, {"id", id.to_string()}, {"text", c.text}});
    auto drawn = page->next("style", 60s);
    ASSERT_TRUE(drawn) << c.what << complaints();
    // The put may reach the page a moment after the frame's text; ask again until the transform settles.
    for (int i = 0; i < 300 && c.drawn.contains("transform") && (*drawn)["transform"] != c.drawn["transform"];
         ++i) {
      // Only cases that expect a transform come here. At most 300 rounds, about 30 s of sleep plus
      // the answers; a transform that never settles then fails the comparison below.
      std::this_thread::sleep_for(100ms);
      page->send({{"op", "style"}, {"id", id.to_string()}, {"text", c.text}});
      drawn = page->next("style", 60s);
      ASSERT_TRUE(drawn) << c.what;
    }
    // The answer is not const, so looking up a key the page left out yields null and fails the
    // comparison with the case's name.
    for (const auto& [key, value] : c.drawn.items()) EXPECT_EQ((*drawn)[key], value) << c.what << ": " << key;
  }
  EXPECT_EQ(complaints(), "");
}

TEST_F(OverlayPage, AsTheEditorsCanvasItReportsAndFollowsTheSelectionAndMovesAWidget) {
  // Both widgets exist before a page is opened, so the pages must draw them from the state they
  // get on joining.
  const auto image = create(json::array({"image", nullptr}));
  const auto text = create(json::array({"text", nullptr}));
  // An ordinary browser source next to the canvas. It is open during the selection and the drag,
  // and must come through them without errors.
  std::unique_ptr<NodePeer> overlay;
  open_into(overlay, "screen=0");
  open("handler=true");
  if (HasFatalFailure()) return;
  expect("frame", text, "");
  // The same event can announce either widget, so its payload has to be checked, as the loop below
  // does.
  const std::string selection = "c::screen::selected-widget::post";
  main->page().listen(selection).get();

  // Chosen in the front end: the canvas draws it as selected.
  main->page().emit("s::screen::selected-widget::post", json(image.to_string()).dump()).get();
  page->send({{"op", "selected"}, {"id", image.to_string()}});
  EXPECT_TRUE(page->next("selected", 60s)) << complaints();

  // Pressed on the canvas: the front end learns it; dragged: the store, the front end and the other
  // pages get the moved widget.
  const std::string moved = "c::widgets::widget::" + text.to_string() + "::post";
  // The event's name contains the widget's id, so moves of other widgets do not arrive under it.
  main->page().listen(moved).get();
  // The distance dragged is compared below with the position itself, which fits a widget that
  // starts at 0, 0.
  page->send({{"op", "drag"}, {"id", text.to_string()}, {"dx", 40}, {"dy", 30}});
  ASSERT_TRUE(page->next("dragged", 60s)) << complaints();
  bool reported = false;
  // Choosing the image may have queued a selection event too, so events naming another widget are
  // passed over. With 20 s for each of 10 tries, a selection that is never reported takes up to
  // 200 s to fail.
  for (int i = 0; i < 10 && !reported; ++i) {
    auto event = main->page().next_event_named(selection, 20s);
    reported = event && event->payload == text.to_string();
  }
  EXPECT_TRUE(reported) << "the press selected the text widget";
  const auto published = main->page().next_event_named(moved, 20s);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->payload["bounds"]["x"], 40);
  EXPECT_EQ(published->payload["bounds"]["y"], 30);
  // Read only after the move was published, and straight from the store, so this checks what was
  // kept and not just what was announced.
  const auto widget = stored(text);
  ASSERT_TRUE(widget);
  EXPECT_EQ(records::widget::serialize_widget(*widget)->at("bounds").at("x"), 40);
  EXPECT_EQ(complaints(*overlay), "");
  EXPECT_EQ(complaints(), "");
}

TEST_F(OverlayPage, ShowsAVideoWhileItPlaysAndHidesItOnceItEnds) {
  open("screen=0");
  if (HasFatalFailure()) return;
  // Loaded from the assets folder under the data directory that the web server was given.
  assets::ScopedAssetStore stored_files(*assets::asset_manager_load(data_dir / "assets"));
  // Chromium records the 2.5 s clip itself, so the test needs no media file and gets a format that
  // the same browser can play.
  page->send({{"op", "record"}, {"ms", 2500}, {"path", (data_dir / "clip.webm").string()}});
  ASSERT_TRUE(page->next("recorded", 60s)) << complaints();
  const auto clip = assets::asset_import_file(stored_files.store(), data_dir / "clip.webm");
  ASSERT_TRUE(clip);
  const json src = {{"name", "clip.webm"}, {"asset", assets::asset_id(*clip)}};
  const auto video =
      create(json::array({"video", {{"settings", json::object()}, {"assets", {{"src", src}}}}}));
  expect("frame", video, "");

  // The event is empty and names no duration, so the step's length comes from the clip.
  auto step = run_step(video, json::object());
  // Asked right after starting the step, because the clip plays for only about 2.5 s and a later
  // question could miss it.
  page->send({{"op", "playing"}, {"id", video.to_string()}});
  const auto playing = page->next("playing", 60s);
  ASSERT_TRUE(playing) << complaints();
  EXPECT_EQ((*playing)["shown"], true) << "the audience sees the video it hears";
  EXPECT_EQ(step.wait_for(60s), std::future_status::ready) << "acknowledged once the video ended";
  const auto after = drawn(video, "");
  EXPECT_EQ(after["shown"], false) << "hidden by default, so hidden again";
  EXPECT_EQ(after["playing"], false);
  EXPECT_EQ(complaints(), "");
}

// Two browser sources of one screen agree: what an effect leaves behind is what a page opened afterwards
// draws, the widget's default state.
TEST_F(OverlayPage, AWidgetShownByDefaultIsShownAgainOnceAnEffectEnds) {
  // Both widgets get the same settings, but the image draws no text, so it is looked up with an
  // empty one below.
  const json shown = {{"defaultState", "show"}, {"defaultText", "Bem-vindo"}};
  const auto text = create(json::array({"text", {{"settings", shown}, {"assets", json::object()}}}));
  const auto image = create(json::array({"image", {{"settings", shown}, {"assets", json::object()}}}));
  open("screen=0");
  if (HasFatalFailure()) return;
  expect("frame", text, "Bem-vindo");
  const struct {
    Uuid id;
    json event;
  } effects[] = {
      {text, {{"executionMode", "show_and_hide"}, {"duration", 1}, {"text", "Obrigado!"}}},
      {image, {{"executionMode", "show_and_hide"}, {"duration", 1}}},
      {text, {{"executionMode", "hide_and_show"}, {"duration", 1}, {"text", "Obrigado!"}}},
  };
  // One effect at a time: each must end before the widget's look is read. The third runs on the
  // text widget again and so starts from what the first left behind.
  for (const auto& effect : effects) {
    auto step = run_step(effect.id, effect.event);
    ASSERT_EQ(step.wait_for(60s), std::future_status::ready) << effect.event.dump();
    // For the text widget the wait is for "Bem-vindo", so this also shows that the effect's
    // "Obrigado!" has been replaced.
    EXPECT_EQ(drawn(effect.id, effect.id == text ? "Bem-vindo" : "")["shown"], true) << effect.event.dump();
  }
  // This page saw none of the effects, so it can draw only what the program sends it on joining.
  std::unique_ptr<NodePeer> fresh;
  open_into(fresh, "screen=0");
  if (HasFatalFailure()) return;
  // drawn() talks to the member `page`, so the new page is asked directly.
  fresh->send({{"op", "style"}, {"id", text.to_string()}, {"text", "Bem-vindo"}});
  const auto fresh_text = fresh->next("style", 60s);
  ASSERT_TRUE(fresh_text);
  EXPECT_EQ((*fresh_text)["shown"], true);
  EXPECT_EQ(complaints(), "");
}

// What the audience sees of a widget's state: pictures that do not load are left out (a removed image file,
// a giver's avatar or a gift picture answering 404) and the rest stays; an x1 without givers draws nothing.
TEST_F(OverlayPage, DrawsNoBrokenPictureAndNothingForAnEmptyRanking) {
  open("screen=0");
  if (HasFatalFailure()) return;
  assets::ScopedAssetStore stored_files(*assets::asset_manager_load(data_dir / "assets"));
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before the import reads it.
  std::ofstream(data_dir / "logo.png") << "a picture";
  const auto logo = assets::asset_import_file(stored_files.store(), data_dir / "logo.png");
  ASSERT_TRUE(logo);
  // Only the file goes; the asset's id is still put into the widget below, so the page asks for a
  // picture that is no longer there.
  std::filesystem::remove(stored_files.store().asset_file_path(*logo));  // removed behind the program's back
  // The addresses point at the test's own web server, so the 404 answers come from this machine
  // and not from the network.
  const std::string gone = web_origin() + "/assets/gone";
  // The texts expected below come from these values: the best gift shows the nickname, the count
  // and 5 × 10 = 50 diamonds, "Ana5x · 50", while the x1 shows the unique id, "ana5X".
  const json giver = {{"userId", "7"},
                      {"uniqueId", "ana"},
                      {"nickname", "Ana"},
                      {"profilePictureUrl", gone + "-avatar"},
                      {"giftPictureUrl", gone + "-rose"},
                      {"repeatCount", 5},
                      {"diamondCount", 10}};
  const struct {
    const char* what;
    json type_and_setup;
    json event;  // a widget step run with `giver` as its event, when not null
    const char* text;
  } cases[] = {
      {"an image whose file was removed",
       json::array({"image",
                    {{"settings", {{"defaultState", "show"}}},
                     {"assets", {{"src", {{"name", "logo.png"}, {"asset", assets::asset_id(*logo)}}}}}}}),
       nullptr, ""},
      {"a best gift whose pictures answer 404",
       json::array({"best_gift", nullptr}),
       {{"operation", "set"}},
       "Ana5x · 50"},
      {"an x1 whose giver's picture answers 404",
       json::array({"x1", nullptr}),
       {{"operation", "set"}},
       "ana5X"},
      {"an x1 without givers", json::array({"x1", nullptr}), nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto id = create(c.type_and_setup);
    if (!c.event.is_null()) {
      // Waiting for the step first means its giver has been acknowledged before the widget's look
      // is read.
      EXPECT_EQ(run_step_for(id, c.event, giver).wait_for(60s), std::future_status::ready) << c.what;
    }
    const auto look = drawn(id, c.text);
    // The complaints are not required to be empty here, since Chromium logs a picture that fails
    // to load to its console.
    EXPECT_EQ(look["broken"], 0) << c.what;
  }
}

TEST_F(OverlayPage, ATextTallerThanItsBoxIsCutAtItsEnd) {
  // 40 repeats of 19 characters make 760, enough to overflow the default box of a text widget.
  std::string comment;
  for (int i = 0; i < 40; ++i) comment += "Que live incrível! ";
  const auto text = create(json::array(
      {"text",
       {{"settings", {{"defaultState", "show"}, {"defaultText", comment}}}, {"assets", json::object()}}}));
  open("screen=0");
  if (HasFatalFailure()) return;
  // Text centred in a box too small for it sticks out at both ends; 0 above means that all of the
  // overflow falls at the bottom.
  EXPECT_EQ(drawn(text, comment)["textAbove"], 0) << "its first line stands at the top of its box";
}

// The editor is sent the list of the screen the front end chooses; the size of that screen it asks for.
TEST_F(OverlayPage, TheEditorDrawsAtTheSizeOfTheScreenChosen) {
  std::unique_ptr<NodePeer> landscape;
  open_into(landscape, "screen=1");  // reports its window's size as that of screen 1
  if (HasFatalFailure()) return;
  std::optional<screen::ScreenSize> reported;
  for (int i = 0; i < 1000 && !reported; ++i) {
    const auto sizes = screen::screens().snapshot().sizes;
    // An entry 1080 wide is taken for the size a screen has before its page reports, so this works
    // only while the browser's window has another width. The wait is at most 1000 × 10 ms = 10 s.
    if (auto it = sizes.find(1); it != sizes.end() && it->second.width != 1080) reported = it->second;
    if (!reported) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(reported) << "the page of screen 1 reported its size";
  open("handler=true");
  if (HasFatalFailure()) return;
  // The page answers once its stage has this size; no answer within 30 s counts as false.
  // Returning a bool lets each use below add its own message.
  const auto stage_is = [&](std::uint64_t width, std::uint64_t height) {
    page->send({{"op", "stage"}, {"width", width}, {"height", height}});
    return page->next("stage", 30s).has_value();
  };
  // No screen has been chosen yet, so this also checks that the editor starts on screen 0.
  EXPECT_TRUE(stage_is(1080, 1920)) << "screen 0, portrait" << complaints();
  main->page().emit("s::widgets::screen::post", "1").get();
  EXPECT_TRUE(stage_is(reported->width, reported->height))
      << "screen 1, as its page reported" << complaints();
  // Going back shows that the stage follows the choice, and does not simply keep the size reported
  // last.
  main->page().emit("s::widgets::screen::post", "0").get();
  EXPECT_TRUE(stage_is(1080, 1920)) << "back on screen 0" << complaints();
}

}  // namespace
}  // namespace vortiq::widgets
