/*
 * Runs whole programs on the real GTK platform and an X11 display. The common shape is that
 * app.run() holds the test's thread while a Driver thread, started from setup, plays the user and
 * the back end: it waits for events recorded from the pages, checks them, acts on windows through
 * the app or X11, and ends the run with app.exit or by closing the main window. Expectations after
 * run() read what the callbacks stored. Tests that need a second process start this same
 * executable again with a filter for one of the disabled GtkPlatformChild tests.
 */
#include "vortiq/platform/gtk/gtk_platform.hpp"

#include "../bridge/test_app.hpp"
#include "own_display.hpp"
#include "x11_probe.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program. spawn_and_wait passes it on, so a child sees the
// variables set here with setenv.
extern char** environ;

namespace vortiq::testing {
namespace {

// Ends a run that a failed step would otherwise leave open.
struct Driver {
  std::thread thread;
  // Destroying a std::thread that is still joinable ends the process through std::terminate, so
  // the join happens here, also when an ASSERT leaves the test early. If setup never ran there is
  // no thread and nothing to wait for.
  ~Driver() {
    if (thread.joinable()) thread.join();
  }
};

// Returns null after recording the failure, because ASSERT macros cannot be used in a function
// that returns a value. The caller has to check the pointer before building an App on it.
std::unique_ptr<Platform> gtk_platform() {
  auto platform = platform::gtk::make_gtk_platform();
  if (!platform) ADD_FAILURE() << platform.error().message;
  return platform ? std::move(*platform) : nullptr;
}

// The tag separates the tests of one process and the process id separates parallel runs. Two live
// programs with the same identifier would count as a first and a second start.
std::string unique_identifier(const char* tag) {
  return std::string("com.example.vortiq-gtk-") + tag + "-" + std::to_string(::getpid());
}

// Polls on the calling thread every 20 ms. The predicate is tried before the deadline is looked
// at, so it runs at least once and a condition that already holds returns without a sleep. False
// means the time ran out.
template <class Predicate>
bool eventually(Predicate predicate, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gives the child's exit code, or -1 when it could not be started or was ended by a signal. The
// arguments go to the program as they are, with no shell, so spaces in a path need no quoting.
int spawn_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  // argv only points into the strings of args, which is a copy owned by this call and so outlives
  // the spawn. The null pointer after them marks the end of the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GtkPlatform, PageAndBackEndTalkBothWaysAndClosingMainEndsTheRunWithZero) {
  TestProgram program;
  TempDir outside("outside");
  // The same picture goes into both folders, so only its place can explain why one loads and the
  // other does not.
  std::ofstream(program.data.path / "pic.png", std::ios::binary) << kPixelPng;
  std::ofstream(outside.path / "pic.png", std::ios::binary) << kPixelPng;
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(unique_identifier("talk")), *platform, program.callbacks([&](App& app) {
    // The recorders are in place before the driver starts waiting, so no event it waits for can go
    // unheard.
    for (const char* name : {"test::hello", "test::got-reply", "test::forged", "test::failed"}) {
      program.events.record(app, name);
    }
    driver.thread = std::thread([&] {
      auto hello = program.events.wait_for("test::hello");
      if (!hello) {
        ADD_FAILURE() << "no hello from the page";
        // Ends the run with a code no test expects: the driver stops here, app.run() returns 99
        // and the check after it fails as well, rather than the test staying open.
        return app.exit(99);
      }
      EXPECT_EQ(hello->source, "main");
      EXPECT_EQ(hello->payload["answer"], 42);
      EXPECT_EQ(hello->payload["refused"], "Command test_missing not found");
      EXPECT_EQ(hello->payload["transport"], "webkit");
      EXPECT_EQ(hello->payload["origin"], std::string(platform::gtk::kPageOrigin));
      EXPECT_EQ(hello->payload["inline"], false) << "the security policy must stop inline scripts";
      EXPECT_EQ(hello->payload["evalBlocked"], true);

      // The page sends this object back unchanged next to the load result of each picture, so the
      // echo proves that nested values survive both directions.
      nlohmann::json reply{{"n", 7},
                           {"images",
                            {{"inside", (program.data.path / "pic.png").string()},
                             {"outside", (outside.path / "pic.png").string()}}}};
      EXPECT_TRUE(app.emit("test::reply", reply));
      auto got = program.events.wait_for("test::got-reply");
      if (!got) {
        ADD_FAILURE() << "the page did not answer the back end's event";
        return app.exit(99);
      }
      EXPECT_EQ(got->payload["payload"], reply);
      EXPECT_EQ(got->payload["images"]["inside"], true) << "a file of the data folder loads as an asset";
      EXPECT_EQ(got->payload["images"]["outside"], false) << "a file outside the data folder is refused";
      // Counted after the page's answer has come in, which gives a forged event time to arrive
      // before zero is accepted.
      EXPECT_EQ(program.events.count("test::forged"), 0u) << "a frame bypassing the bridge was heard";
      EXPECT_EQ(program.events.count("test::failed"), 0u);

      X11Probe x11;
      auto window = x11.find("Vortiq Test Main");
      if (!window) {
        ADD_FAILURE() << "main window not found on the display";
        return app.exit(99);
      }
      x11.request_close(*window);  // as the user's click on the close button
    });
  }));
  EXPECT_EQ(app.run(), 0);
  using Kind = WindowEventKind;
  // The whole list is compared, so an extra, missing or swapped event fails. The close request has
  // to come before the destruction.
  const std::vector<std::pair<std::string, Kind>> expected{{"main", Kind::CloseRequested},
                                                           {"main", Kind::Destroyed}};
  EXPECT_EQ(program.window_events(), expected);
  EXPECT_EQ(program.exit_requests(), std::vector<int>{0});
}

TEST(GtkPlatform, ExitCodeGoesThroughTheExitRequestWhoseHandlerMayBlock) {
  TestProgram program;
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  // Taken before run(), which this thread then enters, to be compared with the thread the exit
  // handler runs on.
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> flushed{false};
  bool on_main_thread = false;
  Driver driver;
  auto callbacks = program.callbacks([&](App& app) { driver.thread = std::thread([&] { app.exit(5); }); });
  // The recorder is kept because the next assignment replaces it. The new handler calls it first;
  // without that, program.exit_requests() would stay empty.
  auto record = callbacks.on_run_event;
  callbacks.on_run_event = [&, record](App& app, const RunEvent& event) {
    record(app, event);
    if (event.kind != RunEvent::Kind::ExitRequested) return;
    on_main_thread = std::this_thread::get_id() == main_thread;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the program's flush of pending saves
    flushed = true;
  };
  App app(test_context(unique_identifier("exit")), *platform, std::move(callbacks));
  EXPECT_EQ(app.run(), 5);
  // Set after the handler's 200 ms sleep, so it is true here only if run() waited for the handler
  // to finish.
  EXPECT_TRUE(flushed);
  EXPECT_TRUE(on_main_thread);
  EXPECT_EQ(program.exit_requests(), std::vector<int>{5});
}

TEST(GtkPlatform, ASecondStartTellsTheFirstOnItsGuiThreadAndExitsWithZero) {
  // Both processes have to use the same identifier, since that is what makes the later one a
  // second start. The child cannot work it out itself: unique_identifier() would use its own
  // process id.
  const std::string identifier = unique_identifier("second");
  // For the second start, which inherits it. Set before the toolkit starts: a setenv while its threads run
  // races their getenv calls.
  ::setenv("VORTIQ_TEST_IDENTIFIER", identifier.c_str(), 1);
  TestProgram program;
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  const auto main_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable told;
  std::optional<std::vector<std::string>> args;
  bool on_main_thread = false;
  Driver driver;
  auto callbacks = program.callbacks([&](App& app) {
    driver.thread = std::thread([&] {
      // In the child, /proc/self still names this executable until the exec replaces it, so the
      // test binary starts itself. The marker comes last on the command line and shows below that
      // the first start received the second one's arguments.
      EXPECT_EQ(spawn_and_wait({"/proc/self/exe", "--gtest_filter=GtkPlatformChild.DISABLED_SecondStart",
                                "--gtest_also_run_disabled_tests", "--second-start-marker"}),
                0);
      std::unique_lock lock(mutex);
      // The predicate is checked before sleeping, so a message that came while the child was still
      // running is not missed.
      EXPECT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return args.has_value(); }));
      lock.unlock();
      app.exit(0);
    });
  });
  callbacks.on_second_instance = [&](App& app, std::vector<std::string> second_args, std::string) {
    // What the program does: the main window asks for attention and takes the focus.
    auto main = app.get_window("main");
    EXPECT_TRUE(main && main->request_user_attention(UserAttention::Critical));
    EXPECT_TRUE(main && main->set_focus());
    // Guards args and on_main_thread, written here on the thread that delivers the message while
    // the driver waits on args. The notification follows once both are set.
    std::lock_guard lock(mutex);
    on_main_thread = std::this_thread::get_id() == main_thread;
    args = std::move(second_args);
    told.notify_all();
  };
  App app(test_context(identifier), *platform, std::move(callbacks));
  EXPECT_EQ(app.run(), 0);
  ASSERT_TRUE(args);
  // The handler receives the second start's command line in order, so the marker passed last is
  // found last.
  EXPECT_EQ(args->back(), "--second-start-marker");
  EXPECT_TRUE(on_main_thread);
}

// The body of the second start. The DISABLED_ prefix keeps it out of a normal run; the parent asks
// for it by name with --gtest_also_run_disabled_tests. A failed expectation makes the child exit
// with a code other than 0, which the parent sees.
TEST(GtkPlatformChild, DISABLED_SecondStart) {
  const char* identifier = std::getenv("VORTIQ_TEST_IDENTIFIER");
  ASSERT_NE(identifier, nullptr);
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  bool set_up = false;
  AppCallbacks callbacks;
  callbacks.setup = [&](App&) { set_up = true; };
  App app(test_context(identifier), *platform, std::move(callbacks));
  EXPECT_EQ(app.run(), 0);
  EXPECT_FALSE(set_up) << "a second start must not open windows or set up";
}

// Without a display there are no windows to serve: the run ends as a signal ends it (what is pending saved
// at once), with code 0, where GDK's own reaction ends the process with 1.
TEST(GtkPlatform, TheDisplayGoingAwayEndsTheRunAsASignalDoes) {
  // Done in a child process, because the DISPLAY change and the lost connection would otherwise
  // reach the other tests of this process.
  EXPECT_EQ(spawn_and_wait({"/proc/self/exe", "--gtest_filter=GtkPlatformChild.DISABLED_DisplayGoesAway",
                            "--gtest_also_run_disabled_tests"}),
            0);
}

TEST(GtkPlatformChild, DISABLED_DisplayGoesAway) {
  // The private display has to exist, and DISPLAY has to name it, before gtk_platform() starts the
  // toolkit.
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  ::setenv("DISPLAY", display.name().c_str(), 1);
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  Driver driver;
  // Left empty until an exit request arrives, so the final comparison with true fails both for a
  // request not caused by a signal and for none at all.
  std::optional<bool> by_signal;
  AppCallbacks callbacks;
  callbacks.setup = [&](App&) {
    driver.thread = std::thread([&] {
      // Lets the run get under way, so that the display is lost while the program is serving its
      // window.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      display.take_away();
    });
  };
  callbacks.on_run_event = [&](App&, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::ExitRequested) by_signal = event.by_signal;
  };
  App app(test_context(unique_identifier("display")), *platform, std::move(callbacks));
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(by_signal, true);
}

// A tiny web site on loopback for the live-site window: a page with a same-origin frame.
class SiteServer {
 public:
  SiteServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, which lets the kernel choose a free one. getsockname() then reads it
    // back for base().
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    // Started last, when the socket is listening and the members are set up.
    thread_ = std::thread([this] { serve(); });
  }
  // On Linux the shutdown wakes an accept4 that is blocked in serve(); it returns an error, the
  // loop ends and the join can finish.
  ~SiteServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, since the server thread may be adding to the list. There
  // is one entry per request whose target starts with "/live", in order of arrival.
  std::vector<std::string> cookies_of_live_requests() {
    std::lock_guard lock(mutex_);
    return cookies_;
  }

 private:
  // Handles one connection at a time: reads one request, answers it and closes. The loop ends when
  // accept4 fails, which is how the destructor stops it.
  void serve() {
    while (true) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // A request may arrive in pieces, so reading goes on until the blank line that ends the
      // headers. A close or an error also ends it, and the check below then drops the connection.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // WebKit opens spare connections it may close unused: nothing to answer there.
      if (request.find("\r\n\r\n") == std::string::npos || request.size() < 4) {
        ::close(client);
        continue;
      }
      // Skips the four characters of "GET " and takes what comes before the next space: in "GET
      // /live HTTP/1.1" that space is at 9, so 9 - 4 = 5 characters give "/live".
      const std::string target = request.substr(4, request.find(' ', 4) - 4);
      std::string body, extra;
      if (target.starts_with("/live")) {
        std::lock_guard lock(mutex_);
        // The searched text is 10 characters long, hence at + 10 for the start of the value, which
        // runs to the end of the line. A request without a cookie is stored as an empty string, so
        // positions in the list still match the requests.
        auto at = request.find("\r\nCookie: ");
        cookies_.push_back(
            at == std::string::npos ? "" : request.substr(at + 10, request.find("\r\n", at + 10) - at - 10));
        // Max-Age makes this a persistent cookie. Without it the cookie would last only for the
        // browsing session and could not show that the folder keeps data.
        extra = "Set-Cookie: session=kept; Max-Age=3600; Path=/\r\n";
        // The frame has the page's own origin, so the page can look into its window and report
        // whether the bridge or the script got there. It does so on the frame's load, after the
        // script has sent its 'init'.
        body = R"(<!doctype html><html><body><iframe id="f" src="/frame"></iframe><script>
document.getElementById('f').addEventListener('load', () => {
  const frame = document.getElementById('f').contentWindow;
  window.__VORTIQ__.emit('tiktok::event', [{ sub_type: 'probe', payload: {
    frameBridge: typeof frame.__VORTIQ__, frameInit: frame.__initRan === true, initRuns: window.__initRuns } }]);
});
</script></body></html>)";
      } else {
        body = "<!doctype html><html><body>frame</body></html>";
      }
      // Content-Length and the announced close tell the browser where the body ends and that the
      // connection is not reused.
      std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n" + extra +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)!::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards cookies_, which the server thread writes and the driver reads.
  std::mutex mutex_;
  std::vector<std::string> cookies_;
};

TEST(GtkPlatform, LiveSiteWindowRunsItsScriptInTheTopFrameOfEveryPageAndKeepsItsData) {
  TestProgram program;
  SiteServer site;
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  Context context = test_context(unique_identifier("live"));
  // The site runs on a port chosen at run time, so its grant is added here from base(). Without it
  // the page's emits would not be admitted.
  context.permissions.allowed["plugin:event|emit"].push_back(
      GrantEntry{true, site.base() + "/*", {"service-browser"}});
  const fs::path site_data = program.data.path / "misc" / "service-browser";
  fs::create_directories(site_data);
  // initRuns counts on the page's window object, so a second run in the same page would report 2,
  // while a navigation starts from a new object.
  const std::string script = R"(
window.__initRan = true;
window.__initRuns = (window.__initRuns || 0) + 1;
window.__VORTIQ__.emit('tiktok::event', [{ sub_type: 'init', payload: { href: location.href, top: window === window.top } }]);
)";
  WindowOptions options;
  options.entry = window_entry("service-browser", "Live Test", site.base() + "/live", false);
  options.data_directory = site_data;
  options.initialization_script = script;
  std::mutex mutex;
  std::vector<WindowEventKind> live_events;
  Driver driver;
  App app(context, *platform, program.callbacks([&](App& app) {
    program.events.record(app, "tiktok::event");
    driver.thread = std::thread([&] {
      auto live = app.create_window(options);  // from a thread other than the GUI thread
      if (!live) {
        ADD_FAILURE() << live.error().message;
        return app.exit(99);
      }
      (*live)->on_window_event([&](const WindowEvent& event) {
        std::lock_guard lock(mutex);
        // Focus events come and go with the display's focus and would upset the exact comparison
        // of the list below.
        if (event.kind != WindowEventKind::Focused) live_events.push_back(event.kind);
      });
      auto kind_of = [](const Recorded& event) { return event.payload[0]["sub_type"].get<std::string>(); };
      // The second argument is the position among the recorded events, from 0. Each page sends
      // 'init' and then 'probe': the first load gives 0 and 1, the navigation 2 and 3, the
      // reopened window 4 and 5.
      auto first = program.events.wait_for("tiktok::event", 0);
      auto probe = program.events.wait_for("tiktok::event", 1);
      if (!first || !probe) {
        ADD_FAILURE() << "the live page did not report";
        return app.exit(99);
      }
      EXPECT_EQ(first->source, "service-browser");
      EXPECT_EQ(kind_of(*first), "init");
      EXPECT_EQ(first->payload[0]["payload"]["href"], site.base() + "/live");
      EXPECT_EQ(first->payload[0]["payload"]["top"], true);
      EXPECT_EQ(kind_of(*probe), "probe");
      EXPECT_EQ(probe->payload[0]["payload"]["frameBridge"], "undefined");
      EXPECT_EQ(probe->payload[0]["payload"]["frameInit"], false);
      EXPECT_EQ(probe->payload[0]["payload"]["initRuns"], 1);

      EXPECT_TRUE((*live)->navigate(site.base() + "/live?again"));
      auto again = program.events.wait_for("tiktok::event", 2);
      if (!again) {
        ADD_FAILURE() << "no script after navigating";
        return app.exit(99);
      }
      EXPECT_EQ(kind_of(*again), "init");
      EXPECT_EQ(again->payload[0]["payload"]["href"], site.base() + "/live?again");
      // Waits for the second page's probe, so that the reopened window's events are sure to take
      // places 4 and 5.
      program.events.wait_for("tiktok::event", 3);

      EXPECT_TRUE((*live)->close());
      EXPECT_TRUE(eventually([&] { return app.get_window("service-browser") == nullptr; }));
      {
        std::lock_guard lock(mutex);
        EXPECT_EQ(live_events, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested,
                                                             WindowEventKind::Destroyed}));
      }
      EXPECT_NE(app.get_window("main"), nullptr) << "closing the live window leaves the program running";
      // The driver's own handle still answers after the window has gone, with no web views.
      EXPECT_TRUE((*live)->webviews().empty());

      // A new window on the same folder comes back signed in: the site's cookie was kept there.
      auto reopened = app.create_window(options);
      EXPECT_TRUE(reopened);
      EXPECT_TRUE(program.events.wait_for("tiktok::event", 5));
      auto cookies = site.cookies_of_live_requests();
      // The first load, the navigation and the reopened window make three requests; the frames ask
      // for "/frame" and are not counted. The first carries no cookie. The last comes from a new
      // window, so its cookie was read from the folder.
      ASSERT_EQ(cookies.size(), 3u);
      EXPECT_EQ(cookies[0], "");
      EXPECT_EQ(cookies[2], "session=kept");
      EXPECT_TRUE(fs::exists(site_data / "cookies.sqlite"));
      app.exit(0);
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

TEST(GtkPlatform, SecondaryWindowAttentionAndFocus) {
  TestProgram program;
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(unique_identifier("focus")), *platform, program.callbacks([&](App& app) {
    program.events.record(app, "test::hello");
    driver.thread = std::thread([&] {
      // The context's second window is not opened by the run itself, so it is created here. The
      // same entry a second time has to fail, because its label is taken.
      auto secondary = app.create_window(WindowOptions{app.context().windows[1], {}, {}, {}});
      ASSERT_TRUE(secondary) << secondary.error().message;
      EXPECT_FALSE(app.create_window(WindowOptions{app.context().windows[1], {}, {}, {}}))
          << "labels are unique";
      auto labels = app.platform().window_labels();
      EXPECT_EQ(labels, (std::vector<std::string>{"main", "secondary"}));
      // Both pages talk, each as its own window.
      auto first = program.events.wait_for("test::hello", 0);
      auto second = program.events.wait_for("test::hello", 1);
      ASSERT_TRUE(first && second);
      // Compared as a set, since either page may be the first to speak.
      EXPECT_EQ((std::set<std::string>{first->source, second->source}),
                (std::set<std::string>{"main", "secondary"}));

      X11Probe x11;
      auto main_id = x11.find("Vortiq Test Main");
      auto secondary_id = x11.find("Vortiq Test Second");
      ASSERT_TRUE(main_id && secondary_id);
      // Puts main in the background, the state in which a request for attention shows.
      x11.focus(*secondary_id);
      auto main = app.get_window("main");
      ASSERT_TRUE(main);
      // Ask until the focus change has reached the program: an active window is not flagged.
      EXPECT_TRUE(eventually([&] {
        // Repeated in each round: a request made while main still counts as active leaves no hint,
        // so asking once could lose the race with the focus change.
        EXPECT_TRUE(main->request_user_attention(UserAttention::Critical));
        return x11.urgent(*main_id);
      })) << "a window in the background asks for attention with the urgency hint";
      EXPECT_TRUE(main->set_focus());
      EXPECT_TRUE(eventually([&] { return !x11.urgent(*main_id); }))
          << "focus ends the request for attention";
      EXPECT_TRUE(main->set_title("Renamed Main"));
      EXPECT_EQ(main->title(), "Renamed Main");
      EXPECT_TRUE(x11.find("Renamed Main"));
      app.exit(0);
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

// Finds the web processes that are direct children of this process by reading /proc/<pid>/stat, so
// those of other programs on the machine are left alone.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no stat file, and a process may end during the
    // walk; both are skipped.
    if (!std::getline(stat, line)) continue;
    // A line looks like "1234 (name) S 1200 ...". The name may itself contain spaces or
    // parentheses, so it is taken from the first '(' to the last ')', and the state and parent are
    // read two characters after that.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel keeps 15 characters of a process name, so "WebKitWebProcess", which has 16,
    // appears without its last letter.
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      found.push_back(std::stoi(line.substr(0, open)));
    }
  }
  return found;
}

TEST(GtkPlatform, AWindowWhoseWebProcessDiedListsNoWebViewButStays) {
  TestProgram program;
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(unique_identifier("crash")), *platform, program.callbacks([&](App& app) {
    program.events.record(app, "test::hello");
    driver.thread = std::thread([&] {
      auto main = app.get_window("main");
      ASSERT_TRUE(main);
      // A page that has spoken has a running web process, so there is something to list and to
      // kill.
      ASSERT_TRUE(program.events.wait_for("test::hello"));
      EXPECT_EQ(main->webviews(), std::vector<std::string>{"main"});
      auto processes = web_processes();
      ASSERT_FALSE(processes.empty());
      for (pid_t pid : processes) ::kill(pid, SIGKILL);
      EXPECT_TRUE(eventually([&] { return main->webviews().empty(); }));
      // The window object is the same one as before: losing the web process empties its list of
      // web views but does not close or replace it.
      EXPECT_EQ(app.get_window("main"), main);
      EXPECT_FALSE(main->eval("1"));
      app.exit(0);
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

TEST(GtkPlatform, ClipboardTextRoundTrips) {
  TestProgram program;
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(unique_identifier("clip")), *platform, program.callbacks([&](App& app) {
    driver.thread = std::thread([&] {
      // Accents, a sign beyond Latin-1 and a line break show that the text comes back as the same
      // UTF-8 bytes.
      const std::string text = "Olá, mundo ✓\nsegunda linha";
      EXPECT_TRUE(app.platform().write_clipboard_text(text));
      auto read = app.platform().read_clipboard_text();
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, text);
      // These two bytes are not UTF-8, so the write has to report failure.
      EXPECT_FALSE(app.platform().write_clipboard_text(std::string("\xff\xfe", 2)));
      app.exit(0);
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

TEST(GtkPlatform, FileDialogsAnswerTheChosenPathOrNothingWhenCancelled) {
  TestProgram program;
  // The space in the name checks that the path comes through the dialog whole.
  const fs::path chosen = program.data.path / "chosen file.txt";
  std::ofstream(chosen) << "x";
  auto platform = gtk_platform();
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(unique_identifier("dialog")), *platform, program.callbacks([&](App& app) {
    driver.thread = std::thread([&] {
      X11Probe x11;
      // Gives the dialog the focus before each command, because xdotool sends keys to whichever
      // window has it.
      const auto xdotool = [&](unsigned long window, std::vector<std::string> args) {
        x11.focus(window);
        args.insert(args.begin(), "xdotool");
        EXPECT_EQ(spawn_and_wait(args), 0);
      };
      // The user: answers the dialog with `keys` until it is gone (keys sent while the dialog is still
      // settling can be lost, so a round is repeated). A dialog that never goes ends the run.
      const auto answer_with = [&](const std::string& title, std::vector<std::vector<std::string>> keys) {
        // pick_file() blocks the driver until the dialog is answered, so the answers have to come
        // from another thread, started before the call.
        std::thread user([&, title, keys] {
          auto dialog = x11.find(title);
          if (!dialog || !eventually([&] { return x11.viewable(*dialog); })) {
            ADD_FAILURE() << "no dialog titled " << title;
            return app.exit(99);
          }
          for (int round = 0; round < 10 && x11.exists(*dialog); ++round) {
            for (const auto& command : keys) xdotool(*dialog, command);
            // Gives the dialog 2 seconds to go. The result is not needed, because the loop
            // condition looks again and sends the keys once more if it is still there.
            eventually([&] { return !x11.exists(*dialog); }, 2);
          }
          if (x11.exists(*dialog)) {
            ADD_FAILURE() << "the dialog " << title << " did not close";
            app.exit(99);
          }
        });
        FileDialogOptions options;
        options.title = title;
        options.filters = {{"Text", {"txt"}}, {"All", {"*"}}};
        auto result = app.pick_file(options);
        // The thread uses x11 and other locals by reference, so it has to end before they go out
        // of scope.
        user.join();
        return result;
      };
      // In GTK's file chooser Ctrl+L opens the entry for typing a path. Ctrl+A selects what is
      // already there, so in a repeated round the typed path replaces the earlier text instead of
      // being added to it.
      EXPECT_EQ(answer_with("Pick Test", {{"key", "ctrl+l", "ctrl+a"},
                                          {"type", "--delay", "10", chosen.string()},
                                          {"key", "Return"}}),
                chosen.string());
      // A cancelled dialog gives an empty optional, not an empty path.
      EXPECT_EQ(answer_with("Cancel Test", {{"key", "Escape"}}), std::nullopt);
      app.exit(0);
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

}  // namespace
}  // namespace vortiq::testing
