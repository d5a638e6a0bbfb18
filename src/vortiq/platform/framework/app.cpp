/*
 * Joins the program's callbacks, the platform and the event hub behind App, whose methods largely
 * forward to one of them. A program command is first offered to a callback on the calling thread,
 * then handed to the blocking pool, and its answer travels through a reply channel that can
 * outlive App. `run` settles the single-instance question before it enters the platform's loop. On
 * destruction App detaches from the platform, closes the channel and then waits for pool work
 * still under way.
 */
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/platform/framework/app_impl.hpp"
#include "vortiq/platform/framework/json_text.hpp"
#include "vortiq/rt/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace vortiq::platform::framework {

// Members initialise in declaration order, which this relies on: data_dir reads this->context, as
// the parameter is already moved from, and hub copies the finished `replies`.
detail::AppState::AppState(App& app, Context context, Platform& platform, AppCallbacks callbacks)
    : app(app),
      context(std::move(context)),
      platform(platform),
      callbacks(std::move(callbacks)),
      data_dir(detail::default_data_dir(this->context.identifier)),
      resource_dir(detail::default_resource_dir()),
      replies(std::make_shared<detail::ReplyChannel>(platform)),
      hub([channel = replies](std::string_view window, std::string message) {
        channel->send(window, std::move(message));
      }) {}

// Pool tasks hold a plain `this`, so the members must stay until the count is zero. A pool task
// must not destroy App itself, since it would wait for its own end.
detail::AppState::~AppState() {
  std::unique_lock lock(work_mutex);
  work_done.wait(lock, [this] { return work_in_flight == 0; });
}

void detail::AppState::run_blocking(std::function<void()> work) {
  {
    // Counted before posting, so a destructor that runs before the task starts still waits for it.
    std::lock_guard lock(work_mutex);
    ++work_in_flight;
  }
  boost::asio::post(rt::Runtime::global().blocking_pool(), [this, work = std::move(work)] {
    // An exception leaving the task would skip the countdown below and leave the destructor
    // waiting.
    try {
      work();
    } catch (const std::exception& e) {
      diag::errf("command failed: %s", e.what());
    } catch (...) {
      diag::err("command failed");
    }
    std::lock_guard lock(work_mutex);
    // Notified under the lock: once it is released, the destructor may go on and destroy the
    // condition variable.
    if (--work_in_flight == 0) work_done.notify_all();
  });
}

void detail::AppState::handle_program_command(Invocation invocation) {
  try {
    // True means the callback has taken the call, and the pool is not involved.
    if (callbacks.invoke_on_arrival && callbacks.invoke_on_arrival(app, invocation)) return;
  } catch (const std::exception& e) {
    if (invocation.respond) invocation.respond(false, std::string(e.what()));
    return;
  }
  // On the blocking pool: a synchronous command may wait for a dialog that needs the GUI thread.
  run_blocking([this, invocation = std::move(invocation)]() mutable {
    bool handled = false;
    try {
      handled = callbacks.invoke_handler && callbacks.invoke_handler(app, invocation);
    } catch (const std::exception& e) {
      invocation.respond(false, std::string(e.what()));
      return;
    }
    // Reached with no handler set or when it returns false; the page then gets an error such as
    // "Command save not found".
    if (!handled) invocation.respond(false, "Command " + invocation.command + " not found");
  });
}

App::App(Context context, Platform& platform, AppCallbacks callbacks)
    : impl_(std::make_unique<Impl>(*this, std::move(context), platform, std::move(callbacks))) {
  // Attached last, when impl_ is complete, as the platform may use the pointer from here on.
  platform.attach_app(this);
}

App::~App() {
  // impl_ is destroyed after this body, and that is where running commands are waited for. With
  // the channel closed first, their late replies go nowhere.
  impl_->platform.attach_app(nullptr);
  impl_->replies->close();
}

const Context& App::context() const {
  return impl_->context;
}
Platform& App::platform() {
  return impl_->platform;
}

std::shared_ptr<Window> App::get_window(std::string_view label) {
  return impl_->platform.get_window(label);
}

expected<std::shared_ptr<Window>, Error> App::create_window(const WindowOptions& options) {
  return impl_->platform.create_window(options);
}

namespace {

// `listen` returns a bare id and cannot report an error, so a bad name is fatal here, while `emit`
// returns it as a Status.
void require_valid_listener_name(std::string_view name) {
  if (is_valid_event_name(name)) return;
  diag::fatal("invalid event name for a listener: " + std::string(name));
}

}  // namespace

// While such a listener exists, events routed to it are queued for the delivery thread.
ListenerId App::listen(std::string_view name, Listener listener) {
  require_valid_listener_name(name);
  return impl_->hub.listen(std::string(name), std::move(listener),
                           detail::EventHub::Runs::on_delivery_thread);
}

// The listener may run on the publisher's thread, inside its `emit`, so it should be quick and
// must not count on a particular thread.
ListenerId App::listen_handoff(std::string_view name, Listener listener) {
  require_valid_listener_name(name);
  return impl_->hub.listen(std::string(name), std::move(listener), detail::EventHub::Runs::anywhere);
}

void App::unlisten(ListenerId id) {
  impl_->hub.unlisten(id);
}

Status App::emit(std::string_view name, const nlohmann::json& payload) {
  if (!is_valid_event_name(name)) return unexpected(Error{"invalid event name: " + std::string(name)});
  VQ_TRY(text, detail::write_compact(payload));
  // Listeners in the program hear an event only if its name is in this set; otherwise it goes to
  // pages alone.
  bool to_backend = impl_->callbacks.backend_routed_events.contains(name);
  impl_->hub.publish(std::string(name), std::move(*text), {}, to_backend);
  return {};
}

// The text is spliced into page messages unparsed, so the caller must pass valid JSON.
Status App::emit_json_text(std::string_view name, std::string payload_text) {
  if (!is_valid_event_name(name)) return unexpected(Error{"invalid event name: " + std::string(name)});
  bool to_backend = impl_->callbacks.backend_routed_events.contains(name);
  impl_->hub.publish(std::string(name), std::move(payload_text), {}, to_backend);
  return {};
}

// Waits until published events are delivered; on the delivery thread it returns at once, as it
// would wait for itself.
void App::flush_events() {
  impl_->hub.flush();
}

bool append_emit_text(std::string& out, const nlohmann::json& payload) {
  return detail::append_compact(out, payload);
}

const std::filesystem::path& App::app_data_dir() const {
  return impl_->data_dir;
}
const std::filesystem::path& App::resource_dir() const {
  return impl_->resource_dir;
}

void App::exit(int code) {
  impl_->platform.request_exit(code);
}

std::optional<std::string> App::pick_file(const FileDialogOptions& options) {
  return impl_->platform.pick_file(options);
}

Status App::open_with_default_handler(std::string_view target) {
  return impl_->platform.open_with_default_handler(target);
}

void App::forget_window(std::string_view window) {
  impl_->hub.forget_window(window);
}

int App::run() {
  bool first = impl_->platform.acquire_single_instance(
      impl_->context.identifier, [this](std::vector<std::string> args, std::string cwd) {
        if (impl_->callbacks.on_second_instance)
          impl_->callbacks.on_second_instance(*this, std::move(args), std::move(cwd));
      });
  if (!first) {
    // The running instance has been told and comes forward; a start that ends silently looks like a failure.
    diag::errf("Vortiq is already running: %s", impl_->platform.second_start_outcome().c_str());
    return 0;
  }
  return impl_->platform.run(
      *this,
      [this] {
        if (impl_->callbacks.setup) impl_->callbacks.setup(*this);
      },
      [this](const RunEvent& event) {
        // Subscriptions of the closed window's page go before the program hears of it, so anything
        // it publishes in response is no longer addressed there.
        if (event.kind == RunEvent::Kind::Window && event.window.kind == WindowEventKind::Destroyed) {
          forget_window(event.window.label);
        }
        if (impl_->callbacks.on_run_event) impl_->callbacks.on_run_event(*this, event);
      });
}

}  // namespace vortiq::platform::framework
