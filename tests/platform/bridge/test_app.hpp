// What the page-transport tests share: a small front end that exercises the bridge, a context serving
// it, a recorder of the events the back end receives, and private folders.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::testing {

namespace fs = std::filesystem;
using namespace platform::framework;

// The length is passed because the data holds zero bytes, at which a string built from the literal
// alone would end.
inline const std::string kPixelPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
    "\x00"
    "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01"
    "\xff"
    "\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// The page: listens, calls a command, emits what it saw, and loads two asset images when asked.
inline constexpr std::string_view kIndexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bridge test</title>
<script>window.__inline = true;</script>
<script type="module" crossorigin src="/assets/test.js"></script>
</head><body><iframe id="frame" src="/frame.html"></iframe></body></html>
)";

// The listener for test::reply is registered before test::hello goes out, so a back end that has
// seen the hello can reply at once without the reply being lost. The hello also waits for the
// frame, whose load event may have passed already when this script runs; hence the look at
// readyState first. A rejected promise in main is reported as test::failed, which lets a test tell
// a broken page from a silent one.
inline constexpr std::string_view kTestJs = R"(
const bridge = window.__VORTIQ__;
const loadImage = (src) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => resolve(image.naturalWidth > 0);
  image.onerror = () => resolve(false);
  image.src = src;
});
const frameLoaded = new Promise((resolve) => {
  const frame = document.getElementById('frame');
  if (frame.contentDocument && frame.contentDocument.readyState === 'complete') resolve();
  else frame.addEventListener('load', () => resolve());
});
async function main() {
  await bridge.listen('test::reply', async (event) => {
    const images = {};
    for (const [key, path] of Object.entries(event.payload.images || {})) {
      images[key] = await loadImage(bridge.convertFileSrc(path));
    }
    await bridge.emit('test::got-reply', { payload: event.payload, images });
  });
  let answer = null;
  let refused = null;
  try { answer = await bridge.invoke('test_echo', { value: 41 }); } catch (error) { answer = { error }; }
  try { await bridge.invoke('test_missing', {}); } catch (error) { refused = error; }
  let evalBlocked = false;
  try { eval('1'); } catch (error) { evalBlocked = true; }
  await frameLoaded;
  await bridge.emit('test::hello', {
    answer, refused, transport: bridge.transport, origin: location.origin,
    inline: window.__inline === true, evalBlocked,
  });
}
main().catch((error) => bridge.emit('test::failed', String(error)));
)";

// A frame of the page that goes behind the bridge's back, straight to the WebKit channel.
inline constexpr std::string_view kFrameHtml =
    R"(<!doctype html><html><head><script src="/assets/frame.js"></script></head><body>frame</body></html>)";
// Posts the same emit of test::forged twice, once bare and once behind a 32-character prefix, so a
// test that records this event can see whether a frame gets through. On a page without the WebKit
// channel it does nothing.
inline constexpr std::string_view kFrameJs = R"(
if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vortiq) {
  const forged = JSON.stringify({ kind: 'invoke', id: 1, cmd: 'plugin:event|emit', args: { event: 'test::forged' } });
  window.webkit.messageHandlers.vortiq.postMessage(forged);
  window.webkit.messageHandlers.vortiq.postMessage('00000000000000000000000000000000' + forged);
}
)";

// script-src allows neither inline scripts nor eval, so the page is expected to report inline as
// false and evalBlocked as true. Adding 'unsafe-inline' or 'unsafe-eval' there would turn those
// answers around.
inline constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: "
    "http://asset.localhost data:; style-src 'self' 'unsafe-inline'";

inline FrontendFiles test_files() {
  static const std::map<std::string, FrontendFile, std::less<>> files{
      {"index.html", {"text/html", std::string(kIndexHtml), {}}},
      {"secondary.html", {"text/html", std::string(kIndexHtml), {}}},
      {"frame.html", {"text/html", std::string(kFrameHtml), {}}},
      {"assets/test.js", {"text/javascript", std::string(kTestJs), {}}},
      {"assets/frame.js", {"text/javascript", std::string(kFrameJs), {}}},
  };
  // The lambda needs no capture because the map is static; it stays usable for as long as the
  // context keeps it.
  return [](std::string_view path) -> std::optional<FrontendFile> {
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
}

inline WindowEntry window_entry(std::string label, std::string title, std::string page, bool at_start) {
  WindowEntry entry;
  entry.label = std::move(label);
  entry.title = std::move(title);
  entry.page = std::move(page);
  entry.width = 400;
  entry.height = 300;
  entry.create_at_start = at_start;
  return entry;
}

// The identifier comes from the caller because a second start with the same one counts as a later
// start of the same program; tests that may run at once need different ones.
inline Context test_context(const std::string& identifier) {
  Context context;
  context.product_name = "vortiq-test";
  context.identifier = identifier;
  context.version = "1.1.8";
  context.windows = {window_entry("main", "Vortiq Test Main", "index.html", true),
                     window_entry("secondary", "Vortiq Test Second", "secondary.html", false)};
  context.content_security_policy = std::string(kPolicy);
  // test_echo has no grant here and is still answered in the tests, by the invoke handler of
  // TestProgram.
  for (const char* command : {"plugin:event|emit", "plugin:event|listen", "plugin:event|unlisten"}) {
    context.permissions.allowed[command].push_back(GrantEntry{true, std::nullopt, {"main", "secondary"}});
  }
  context.frontend_files = test_files();
  return context;
}

struct Recorded {
  std::string name;
  nlohmann::json payload;
  std::string source;
};

// The events the back end received, in arrival order.
class Recorder {
 public:
  // The listener keeps a pointer to this recorder, so the recorder has to outlive the app.
  // Register before the event can be sent, since earlier ones are not seen. Parsing runs with
  // exceptions off: a payload that is not JSON is stored as a discarded value instead of throwing
  // inside the listener.
  void record(App& app, const std::string& name) {
    app.listen(name, [this, name](const Event& event) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, nlohmann::json::parse(event.payload, nullptr, false), event.source_window});
      changed_.notify_all();
    });
  }
  // The `nth` (from 0) event of `name`, waiting a bounded time for it.
  std::optional<Recorded> wait_for(const std::string& name, std::size_t nth = 0, int seconds = 60) {
    std::unique_lock lock(mutex_);
    std::optional<Recorded> found;
    // The predicate runs once before the wait, so an event that came earlier is found too. With
    // nth = 1 the first match compares 0 with 1 and the second 1 with 1; other names do not
    // advance the counter. Events stay in the list, so the same call gives the same event again,
    // and a timeout gives an empty result.
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) {
        if (event.name == name && seen++ == nth) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& event : events_) n += event.name == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> events_;
};

// A private folder, gone with the object.
struct TempDir {
  fs::path path;
  explicit TempDir(const char* tag) {
    std::string pattern = std::string("/tmp/vortiq-") + tag + "-XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The program's part of a test run: private data and runtime folders, the test command, and recording.
struct TestProgram {
  TempDir data{"data"};
  TempDir runtime{"runtime"};
  Recorder events;
  std::vector<RunEvent> run_events;  // GUI thread only
  std::mutex run_events_mutex;

  // The folders are members, so they exist before this body names them in the environment. The
  // variables hold for the whole process and are passed on to programs the test starts; a second
  // TestProgram would redirect them.
  TestProgram() {
    ::setenv("VORTIQ_DATA_DIR", data.path.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  }

  AppCallbacks callbacks(std::function<void(App&)> setup) {
    AppCallbacks callbacks;
    // Returning false leaves the command unanswered, which the page sees as "Command test_missing
    // not found". For test_echo a value of 41 is answered with 42, and a missing value counts as
    // 0.
    callbacks.invoke_handler = [](App&, Invocation& invocation) {
      if (invocation.command != "test_echo") return false;
      invocation.respond(true, invocation.args.value("value", 0) + 1);
      return true;
    };
    callbacks.setup = std::move(setup);
    callbacks.on_run_event = [this](App& app, const RunEvent& event) {
      {
        std::lock_guard lock(run_events_mutex);
        run_events.push_back(event);
      }
      // The lock has been let go by now, so an event that arrives in the course of exiting can
      // take it again. Exiting here is what makes run() return 0 once a test closes the main
      // window.
      if (event.kind == RunEvent::Kind::Window && event.window.label == "main" &&
          event.window.kind == WindowEventKind::Destroyed) {
        app.exit(0);
      }
    };
    return callbacks;
  }

  std::vector<std::pair<std::string, WindowEventKind>> window_events() {
    std::lock_guard lock(run_events_mutex);
    std::vector<std::pair<std::string, WindowEventKind>> seen;
    for (const auto& event : run_events) {
      // Focus changes and other events are left out, so a test can compare the list with an exact
      // sequence.
      if (event.kind == RunEvent::Kind::Window && event.window.kind != WindowEventKind::Focused &&
          event.window.kind != WindowEventKind::Other) {
        seen.emplace_back(event.window.label, event.window.kind);
      }
    }
    return seen;
  }
  std::vector<int> exit_requests() {
    std::lock_guard lock(run_events_mutex);
    std::vector<int> codes;
    for (const auto& event : run_events) {
      if (event.kind == RunEvent::Kind::ExitRequested) codes.push_back(event.exit_code);
    }
    return codes;
  }
};

}  // namespace vortiq::testing
