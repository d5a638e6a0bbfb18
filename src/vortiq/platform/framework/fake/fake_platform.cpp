/*
 * Plays the desktop platform in memory, so an App can run without real windows, dialogs or a
 * clipboard, and records what it was asked to do for tests to read back. A page call travels as
 * JSON text through invoke_text to App::handle_page_message, and a reply that comes in through
 * send_to_page reaches FakePage::deliver, which completes the caller's future. The thread inside
 * FakePlatform::run acts as the GUI thread and works through one task queue; with no run under
 * way, post_gui executes the task on its caller. Platform, window and page each have their own
 * mutex, released before handlers, tasks or App message handling run.
 */
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/platform/framework/web_address.hpp"

#include <cstdio>
#include <cstdlib>

namespace vortiq::platform::framework::fake {
namespace {

using Json = nlohmann::json;

// Only an address that is_web_address accepts is kept as the origin's text; anything else gets the
// default PageOrigin.
PageOrigin origin_of(std::string_view address) {
  if (is_web_address(address)) return PageOrigin{false, std::string(address)};
  return PageOrigin{};
}

// The future is complete before it is returned. Its shared state outlives the local promise, so a
// refused call can be waited on like one that was sent.
std::future<InvokeResult> ready_result(bool ok, Json value) {
  std::promise<InvokeResult> promise;
  promise.set_value(InvokeResult{ok, std::move(value)});
  return promise.get_future();
}

}  // namespace

// --- FakePage ---

FakePage::FakePage(FakePlatform& platform, std::string window, PageOrigin origin)
    : platform_(platform), window_(std::move(window)), origin_(std::move(origin)) {}

PageOrigin FakePage::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

void FakePage::set_origin(PageOrigin origin) {
  std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
}

std::future<InvokeResult> FakePage::invoke(std::string_view command, Json args) {
  return invoke_text(command, args.dump());
}

// The message as a page's transport writes it: the arguments' text goes as the page wrote it.
std::future<InvokeResult> FakePage::invoke_text(std::string_view command, std::string_view args_text) {
  // Checked before an id is taken, so a call without an App leaves nothing in pending_.
  App* app = platform_.app();
  if (app == nullptr) return ready_result(false, "no App is attached to the fake platform");
  std::int64_t id = 0;
  std::future<InvokeResult> result;
  PageOrigin origin;
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock that adds the pending entry. close() sets closed_ and empties
    // pending_ under that lock, so a call is either refused here or still in the map for close()
    // to answer.
    if (closed_) return ready_result(false, "the window is gone");
    id = next_call_id_++;
    // Registered before the message goes out: the reply may arrive on another thread, or inside
    // handle_page_message itself, and deliver() ignores an id it cannot find.
    result = pending_[id].get_future();
    origin = origin_;
  }
  // Json(...).dump() quotes and escapes the command. With id 7, command greet and arguments
  // {"a":1} the text is {"kind":"invoke","id":7,"cmd":"greet","args":{"a":1}}.
  std::string message =
      R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":)" + Json(command).dump() + R"(,"args":)";
  message.append(args_text);
  message.push_back('}');
  // Runs with mutex_ released, since a reply given during this call comes back through deliver(),
  // which locks it.
  app->handle_page_message(window_, origin, message);
  return result;
}

std::future<InvokeResult> FakePage::emit(std::string_view name, std::string_view payload_text) {
  // The payload's text as the page wrote it, such as JSON.stringify's "\ud83d" for half a surrogate pair.
  std::string args = R"({"event":)" + Json(name).dump();
  // An empty text leaves the payload key out altogether, which is not the same message as the text
  // null, sent as "payload":null.
  if (!payload_text.empty()) {
    args += R"(,"payload":)";
    args.append(payload_text);
  }
  args.push_back('}');
  return invoke_text("plugin:event|emit", args);
}

std::future<InvokeResult> FakePage::listen(std::string_view name) {
  std::int64_t handler = 0;
  {
    // The lock covers just the counter and ends before invoke(), which takes mutex_ again for its
    // own call id. Handler ids and call ids are counted separately.
    std::lock_guard lock(mutex_);
    handler = next_handler_id_++;
  }
  return invoke("plugin:event|listen", {{"event", name}, {"handler", handler}});
}

std::future<InvokeResult> FakePage::unlisten(std::string_view name, ListenerId id) {
  return invoke("plugin:event|unlisten", {{"event", name}, {"eventId", id}});
}

// Passes the text on unchanged, with no call id and no pending entry, so a test can send malformed
// messages. There is no future to wait on; whatever the App sends back shows up in messages().
void FakePage::send_raw(std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  // origin() takes mutex_ itself, so the block above has to end first.
  if (App* app = platform_.app()) app->handle_page_message(window_, origin(), message);
}

std::vector<PageEvent> FakePage::received() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<PageEvent> FakePage::next_event(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // taken_ is the read position in events_, shared with next_event_named. Events are not removed
  // when read, so received() still returns the full list. An event that has already arrived is
  // returned without waiting, even with a timeout of zero.
  if (!arrived_.wait_for(lock, timeout, [this] { return events_.size() > taken_; })) return std::nullopt;
  return events_[taken_++];
}

std::optional<PageEvent> FakePage::next_event_named(std::string_view name,
                                                    std::chrono::milliseconds timeout) {
  // One deadline serves the whole search, so other events do not extend it: with a timeout of 100
  // ms and a wrong name arriving after 60 ms, 40 ms remain.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!arrived_.wait_until(lock, deadline, [this] { return events_.size() > taken_; })) return std::nullopt;
    // Events passed over are used up as well. With A, B and C waiting, asking for B returns it and
    // leaves C as the next one; A can then be seen only through received().
    const PageEvent& event = events_[taken_++];
    if (event.event == name) return event;
  }
}

std::vector<std::string> FakePage::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void FakePage::deliver(std::string message) {
  // With exceptions turned off, bad JSON yields a discarded value that is not an object. Such a
  // message is still stored in messages_ and then goes no further.
  Json parsed = Json::parse(message, nullptr, false);
  std::optional<std::promise<InvokeResult>> answered;
  InvokeResult result;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    if (!parsed.is_object()) return;
    const auto kind = parsed.value("kind", "");
    if (kind == "event") {
      PageEvent event;
      event.event = parsed.value("event", "");
      event.payload = parsed.value("payload", Json());
      for (auto& handler : parsed.value("handlers", Json::array())) event.handlers.push_back(handler);
      events_.push_back(std::move(event));
      arrived_.notify_all();
    } else if (kind == "reply" && parsed.contains("id") && parsed["id"].is_number_integer()) {
      auto pending = pending_.find(parsed["id"].get<std::int64_t>());
      // A reply whose id is not waiting, because it was answered before or close() emptied the
      // map, is dropped. Completing the same promise twice would throw.
      if (pending == pending_.end()) return;
      answered.emplace(std::move(pending->second));
      pending_.erase(pending);
      result = InvokeResult{parsed.value("ok", false), parsed.value("value", Json())};
    }
  }
  // Completed after the lock is released, so a thread woken by the future can use the page at once
  // without waiting for this one.
  if (answered) answered->set_value(std::move(result));
}

void FakePage::close() {
  std::map<std::int64_t, std::promise<InvokeResult>> pending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Taking the whole map leaves pending_ empty, so a late reply finds no entry and cannot
    // complete a promise that the loop below has already answered.
    pending.swap(pending_);
  }
  for (auto& [id, promise] : pending) promise.set_value(InvokeResult{false, "the window is gone"});
}

// --- FakeWindow ---

FakeWindow::FakeWindow(FakePlatform& platform, WindowOptions options)
    : platform_(platform),
      label_(options.entry.label),
      options_(std::move(options)),
      page_(std::make_shared<FakePage>(platform, label_, origin_of(options_.entry.page))),
      title_(options_.entry.title),
      webviews_{label_} {}

// Reads destroyed_ without locking, so the caller must hold mutex_.
Status FakeWindow::check_alive() const {
  if (destroyed_) return unexpected(Error{"window " + label_ + " is destroyed"});
  return {};
}

Status FakeWindow::set_title(std::string_view title) {
  std::lock_guard lock(mutex_);
  VQ_TRY_VOID(check_alive());
  title_ = title;
  return {};
}

Status FakeWindow::request_user_attention(UserAttention kind) {
  std::lock_guard lock(mutex_);
  VQ_TRY_VOID(check_alive());
  attention_.push_back(kind);
  return {};
}

Status FakeWindow::set_focus() {
  std::lock_guard lock(mutex_);
  VQ_TRY_VOID(check_alive());
  ++focus_count_;
  return {};
}

Status FakeWindow::close() {
  {
    std::lock_guard lock(mutex_);
    VQ_TRY_VOID(check_alive());
    close_requested_ = true;
  }
  // Posted after the lock is released, because without a running loop destroy() executes right
  // here and locks mutex_. Calling close() again before the task has run posts a second one, which
  // returns early on destroyed_.
  platform_.post_gui([this] { destroy(true); });  // the platform keeps every window it made alive
  return {};
}

Status FakeWindow::navigate(std::string_view url) {
  {
    std::lock_guard lock(mutex_);
    VQ_TRY_VOID(check_alive());
    navigations_.emplace_back(url);
  }
  // The origin changes before the subscriptions are dropped, so calls made from then on carry the
  // new address. Calls already pending are left to be answered.
  page_->set_origin(origin_of(url));
  // A new page starts without the old page's subscriptions.
  if (App* app = platform_.app()) app->forget_window(label_);
  return {};
}

Status FakeWindow::eval(std::string_view script) {
  std::lock_guard lock(mutex_);
  VQ_TRY_VOID(check_alive());
  scripts_.emplace_back(script);
  return {};
}

std::vector<std::string> FakeWindow::webviews() const {
  std::lock_guard lock(mutex_);
  // A destroyed window reports no webviews, although its title and recorded calls stay readable.
  return destroyed_ ? std::vector<std::string>{} : webviews_;
}

std::optional<std::string> FakeWindow::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

void FakeWindow::on_window_event(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

std::vector<UserAttention> FakeWindow::attention_requests() const {
  std::lock_guard lock(mutex_);
  return attention_;
}

int FakeWindow::focus_count() const {
  std::lock_guard lock(mutex_);
  return focus_count_;
}

bool FakeWindow::close_requested() const {
  std::lock_guard lock(mutex_);
  return close_requested_;
}

bool FakeWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

std::vector<std::string> FakeWindow::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

void FakeWindow::set_webviews(std::vector<std::string> labels) {
  std::lock_guard lock(mutex_);
  webviews_ = std::move(labels);
}

void FakeWindow::raise(WindowEventKind kind) {
  // Destroyed takes the full teardown path, so the window's state changes along with the event;
  // other kinds just notify the handlers.
  if (kind == WindowEventKind::Destroyed) return simulate_destroyed();
  platform_.post_gui([this, kind] { emit_event(kind); });
}

void FakeWindow::simulate_destroyed() {
  platform_.post_gui([this] { destroy(false); });
}

// Reached through post_gui, either from close() with the request event or from
// simulate_destroyed() without it. The early return keeps a repeated request from raising the
// events twice.
void FakeWindow::destroy(bool with_close_request) {
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
  }
  // Sent while destroyed_ is still false, so a handler can still use the window. Handlers return
  // nothing, so they cannot stop the teardown.
  if (with_close_request) emit_event(WindowEventKind::CloseRequested);
  {
    std::lock_guard lock(mutex_);
    destroyed_ = true;
  }
  // By the time Destroyed is raised the label is out of the window map and the pending page calls
  // have failed. A Destroyed handler therefore no longer finds this window by label, and may open
  // a new one under the same name.
  platform_.window_gone(label_);
  page_->close();
  emit_event(WindowEventKind::Destroyed);
}

void FakeWindow::emit_event(WindowEventKind kind) {
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    // Handlers are called from a copy, so one of them may call on_window_event; the added handler
    // takes part from the next event on.
    handlers = handlers_;
  }
  WindowEvent event{label_, kind};
  for (auto& handler : handlers) handler(event);
  platform_.window_event(*this, kind);
}

// --- FakePlatform ---

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

void FakePlatform::attach_app(App* app) {
  std::lock_guard lock(mutex_);
  // The pointer is kept without ownership, so it has to be cleared or replaced before the App is
  // destroyed.
  app_ = app;
}

App* FakePlatform::app() const {
  std::lock_guard lock(mutex_);
  return app_;
}

bool FakePlatform::acquire_single_instance(
    const std::string& identifier, std::function<void(std::vector<std::string>, std::string)> notify) {
  std::lock_guard lock(mutex_);
  identifier_ = identifier;
  // A refused attempt still records the identifier but does not store notify.
  if (other_instance_) return false;
  notify_ = std::move(notify);
  return true;
}

int FakePlatform::run(App& app, std::function<void()> ready,
                      std::function<void(const RunEvent&)> on_run_event) {
  {
    std::lock_guard lock(mutex_);
    // Set before the windows are created and ready() runs, so tasks posted from either are queued
    // until the loop below starts.
    running_ = true;
    finished_ = false;
    gui_thread_ = std::this_thread::get_id();
    exit_code_.reset();
    on_run_event_ = std::move(on_run_event);
  }
  for (const auto& entry : app.context().windows) {
    if (!entry.create_at_start) continue;
    // A window that cannot be created is reported and skipped; the rest of the start goes on.
    if (auto created = create_window(WindowOptions{entry, {}, {}, {}}); !created) {
      diag::errf("fake platform: cannot create %s: %s", entry.label.c_str(), created.error().message.c_str());
    }
  }
  if (ready) ready();
  std::unique_lock lock(mutex_);
  // Set after ready() has returned, so wait_ready() does not report success while start-up work is
  // still going on.
  ready_ = true;
  changed_.notify_all();
  while (!exit_code_) {
    changed_.wait(lock, [this] { return exit_code_ || !gui_tasks_.empty(); });
    // The exit code is checked again before each task. With A, an exit with code 3 and B queued, A
    // runs, the exit task sets 3, and B is discarded by the clear() below.
    while (!gui_tasks_.empty() && !exit_code_) {
      auto task = std::move(gui_tasks_.front());
      gui_tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  int code = *exit_code_;
  gui_tasks_.clear();
  running_ = false;
  finished_ = true;
  gui_thread_ = {};
  on_run_event_ = nullptr;
  changed_.notify_all();
  return code;
}

expected<std::shared_ptr<Window>, Error> FakePlatform::create_window(const WindowOptions& options) {
  // Held across the lookup and the insertion, so two threads cannot both create one label. The
  // FakeWindow constructor runs under it and therefore must not call back into the platform's
  // locking methods.
  std::lock_guard lock(mutex_);
  if (options.entry.label.empty()) return unexpected(Error{"a window needs a label"});
  if (windows_.contains(options.entry.label)) {
    return unexpected(Error{"a window labelled " + options.entry.label + " already exists"});
  }
  auto window = std::make_shared<FakeWindow>(*this, options);
  windows_.emplace(options.entry.label, window);
  // history_ keeps the window alive after window_gone() removes its label, which is what lets
  // posted tasks capture a bare this.
  history_.push_back(window);
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> FakePlatform::get_window(std::string_view label) {
  return window(label);
}

std::shared_ptr<FakeWindow> FakePlatform::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::string> FakePlatform::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::shared_ptr<FakeWindow> FakePlatform::open_window(std::string_view label) {
  WindowOptions options;
  options.entry.label = label;
  // A label found in the App's configuration brings its whole entry, whatever its create_at_start
  // says; an unknown label gets default options with just the name filled in.
  if (App* attached = app()) {
    for (const auto& entry : attached->context().windows) {
      if (entry.label == label) options.entry = entry;
    }
  }
  auto created = create_window(options);
  if (!created) {
    diag::errf("fake platform: cannot open %.*s: %s", static_cast<int>(label.size()), label.data(),
               created.error().message.c_str());
    return nullptr;
  }
  return std::static_pointer_cast<FakeWindow>(*created);
}

std::vector<std::shared_ptr<FakeWindow>> FakePlatform::all_windows() const {
  std::lock_guard lock(mutex_);
  return history_;
}

void FakePlatform::request_exit(int code) {
  bool loop = false;
  {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
    loop = running_;
  }
  // With no loop running the request is recorded and nothing more happens: no event and no exit
  // code.
  if (!loop) return;
  post_gui([this, code] {
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    event.exit_code = code;
    std::function<void(const RunEvent&)> handler;
    {
      std::lock_guard lock(mutex_);
      run_events_.push_back(event);
      handler = on_run_event_;
    }
    // The handler sees the request before the code is set, and without the lock, so it may call
    // back into the platform. An exit request it makes itself is queued behind this task and
    // dropped when the loop ends.
    if (handler) handler(event);
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
    changed_.notify_all();
  });
}

void FakePlatform::send_to_page(std::string_view window_label, std::string message) {
  // A message for an unknown or destroyed label is dropped. The shared pointer keeps the window
  // alive during the delivery.
  if (auto target = window(window_label)) target->page().deliver(std::move(message));
}

void FakePlatform::guard_not_gui(const char* what) const {
  // on_gui_thread() locks mutex_, so callers run this check before taking it. Outside run() no
  // thread counts as the GUI thread and the check passes.
  if (on_gui_thread()) {
    diag::fatal(std::string("fake platform: ") + what +
                " called on the GUI thread; it would deadlock a real one");
  }
}

std::optional<std::string> FakePlatform::pick_file(const FileDialogOptions& options) {
  guard_not_gui("pick_file");
  std::lock_guard lock(mutex_);
  dialog_requests_.push_back(DialogRequest{DialogRequest::Kind::Open, options});
  // Answers are used in the order they were pushed. An empty queue gives the same result as a
  // pushed nullopt, that is, no file chosen.
  if (pick_answers_.empty()) return std::nullopt;
  auto answer = std::move(pick_answers_.front());
  pick_answers_.pop_front();
  return answer;
}

std::optional<std::string> FakePlatform::save_file(const FileDialogOptions& options) {
  guard_not_gui("save_file");
  std::lock_guard lock(mutex_);
  dialog_requests_.push_back(DialogRequest{DialogRequest::Kind::Save, options});
  if (save_answers_.empty()) return std::nullopt;
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}

Status FakePlatform::write_clipboard_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::string(text);
  return {};
}

expected<std::string, Error> FakePlatform::read_clipboard_text() {
  std::lock_guard lock(mutex_);
  // Empty text is a valid content and is returned; the error is for a clipboard with no value.
  if (!clipboard_) return unexpected(Error{"the clipboard holds no text"});
  return *clipboard_;
}

Status FakePlatform::open_with_default_handler(std::string_view target) {
  std::lock_guard lock(mutex_);
  // The error stays in force until fail_open_with() is given nullopt, and targets refused
  // meanwhile are not added to opened_.
  if (open_error_) return unexpected(Error{*open_error_});
  opened_.emplace_back(target);
  return {};
}

void FakePlatform::set_other_instance_running(bool running) {
  std::lock_guard lock(mutex_);
  other_instance_ = running;
}

std::optional<std::string> FakePlatform::single_instance_identifier() const {
  std::lock_guard lock(mutex_);
  return identifier_;
}

bool FakePlatform::simulate_second_instance(std::vector<std::string> args, std::string cwd) {
  std::function<void(std::vector<std::string>, std::string)> notify;
  {
    std::lock_guard lock(mutex_);
    notify = notify_;
  }
  // False means that no instance has registered a callback. True means the call was handed to
  // post_gui, so with a running loop it may not have happened yet.
  if (!notify) return false;
  post_gui([notify, args = std::move(args), cwd = std::move(cwd)] { notify(args, cwd); });
  return true;
}

void FakePlatform::push_pick_file_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  pick_answers_.push_back(std::move(path));
}

void FakePlatform::push_save_file_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(path));
}

std::vector<DialogRequest> FakePlatform::dialog_requests() const {
  std::lock_guard lock(mutex_);
  return dialog_requests_;
}

std::optional<std::string> FakePlatform::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void FakePlatform::set_clipboard(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

std::vector<std::string> FakePlatform::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void FakePlatform::fail_open_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

std::vector<int> FakePlatform::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

bool FakePlatform::wait_ready(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // finished_ also ends the wait, so a run that is already over does not use up the timeout.
  changed_.wait_for(lock, timeout, [this] { return ready_ || finished_; });
  return ready_;
}

bool FakePlatform::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool FakePlatform::on_gui_thread() const {
  std::lock_guard lock(mutex_);
  return running_ && gui_thread_ == std::this_thread::get_id();
}

void FakePlatform::post_gui(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // The test and the push share one lock with the end of run(), so no task can slip into the
    // queue after it was cleared.
    if (running_) {
      gui_tasks_.push_back(std::move(task));
      changed_.notify_all();
      return;
    }
  }
  // Executes before post_gui returns, on the calling thread, so a caller must not hold a lock that
  // the task needs.
  task();
}

std::vector<RunEvent> FakePlatform::run_events() const {
  std::lock_guard lock(mutex_);
  return run_events_;
}

void FakePlatform::window_event(FakeWindow& window, WindowEventKind kind) {
  RunEvent event;
  event.kind = RunEvent::Kind::Window;
  event.window = WindowEvent{window.label(), kind};
  std::function<void(const RunEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    run_events_.push_back(event);
    handler = on_run_event_;
  }
  if (handler) handler(event);
}

void FakePlatform::window_gone(const std::string& label) {
  App* attached = nullptr;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    attached = app_;
  }
  if (attached) attached->forget_window(label);
}

// --- RunningApp ---

RunningApp::RunningApp(App& app, FakePlatform& platform) : platform_(platform) {
  // The packaged task carries the return value of run(), or an exception from it, into exit_; the
  // future has to be taken before the task moves into the thread.
  std::packaged_task<int()> task([&app] { return app.run(); });
  exit_ = task.get_future();
  thread_ = std::thread(std::move(task));
  ready_ = platform_.wait_ready();
}

RunningApp::~RunningApp() {
  // valid() is tested first because wait_exit() may already have taken the code, and waiting on an
  // empty future is undefined. The thread must be joined afterwards, since destroying a joinable
  // std::thread ends the process.
  if (exit_.valid() && exit_.wait_for(0s) != std::future_status::ready) platform_.request_exit(0);
  thread_.join();
}

std::optional<int> RunningApp::wait_exit(std::chrono::milliseconds timeout) {
  if (!exit_.valid()) return std::nullopt;
  if (exit_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  // get() empties the future, so the code is handed out once; later calls return nullopt, just as
  // a timeout does.
  return exit_.get();
}

// --- test_context ---

Context test_context(std::vector<std::string> granted_commands,
                     std::optional<std::string> live_site_pattern) {
  Context context;
  context.product_name = "vortiq";
  context.identifier = "com.morlund.vortiq";
  context.version = "1.1.8";
  context.description = "Vortiq App";
  context.windows = {
      WindowEntry{"main", "Vortiq", "index.html", 800, 600, true, true, true, true},
      WindowEntry{"secondary", "vortiq", "secondary.html", 300, 600, false, true, true, true},
  };
  for (auto& command : granted_commands) {
    // operator[] creates the list on first use; a command named twice gets two equal entries.
    context.permissions.allowed[command].push_back(GrantEntry{true, std::nullopt, {"main", "secondary"}});
  }
  if (live_site_pattern) {
    // This list may already hold an entry from granted_commands, so the two for service-browser
    // are added to it and replace nothing.
    auto& emit = context.permissions.allowed["plugin:event|emit"];
    emit.push_back(GrantEntry{true, std::nullopt, {"service-browser"}});
    emit.push_back(GrantEntry{false, live_site_pattern, {"service-browser"}});
  }
  return context;
}

}  // namespace vortiq::platform::framework::fake
