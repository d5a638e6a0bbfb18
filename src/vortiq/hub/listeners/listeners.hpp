// The shapes of back-end listener on the framework's event channel:
//   - parse-and-spawn (`listen_task`): reads the payload into the handler's form and starts the handler as
//     a new task; a payload that does not read is dropped without a trace;
//   - blocking (`listen_blocking`): hands every event, unparsed, to the blocking pool;
//   - in window order (`listen_in_window_order`): as blocking, but one window's events of these listeners
//     run one at a time in the order the window sent them: the edits of the current profile and the
//     switches between profiles, so that an edit lands in the profile that was current when it was sent;
//   - spawn-only (`listen_spawn`): ignores the payload and starts its task;
//   - inline: a plain `App::listen` whose listener does its whole (short) work itself.
// Every form registers through the given application, or through APP_HANDLE when none is given.
// Nothing here waits for a handler or learns its outcome.
#pragma once

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/rt/task.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vortiq::hub::listeners {

using platform::framework::App;
using platform::framework::Event;
using platform::framework::ListenerId;

namespace detail {

// Starts a task on the shared runtime and drops its handle.
void spawn_detached(rt::Task<void> task);

// Runs handler(args...) while holding the handler, so a listener removed meanwhile cannot pull the
// callable (and its captures) from under the running task.
template <class Handler, class... Args>
rt::Task<void> run_holding(std::shared_ptr<Handler> handler, Args... args) {
  co_await std::invoke(*handler, std::move(args)...);
}

}  // namespace detail

// Parse-and-spawn. `parse(std::string_view payload)` returns something testable as bool that holds the
// value on success (expected or optional); `handler(value)` returns rt::Task<void>.
template <class Parse, class Handler>
ListenerId listen_task(App& app, std::string_view name, Parse parse, Handler handler) {
  auto held = std::make_shared<Handler>(std::move(handler));
  return app.listen(name, [parse = std::move(parse), held](const Event& event) {
    auto parsed = parse(std::string_view(event.payload));
    if (!parsed) return;
    detail::spawn_detached(detail::run_holding(held, std::move(*parsed)));
  });
}
template <class Parse, class Handler>
ListenerId listen_task(std::string_view name, Parse parse, Handler handler) {
  return listen_task(handles::app_handle(), name, std::move(parse), std::move(handler));
}

// As listen_task, for forms whose value is a pair: the handler takes the two elements.
template <class Parse, class Handler>
ListenerId listen_task_pair(App& app, std::string_view name, Parse parse, Handler handler) {
  auto held = std::make_shared<Handler>(std::move(handler));
  return app.listen(name, [parse = std::move(parse), held](const Event& event) {
    auto parsed = parse(std::string_view(event.payload));
    if (!parsed) return;
    auto& [first, second] = *parsed;
    detail::spawn_detached(detail::run_holding(held, std::move(first), std::move(second)));
  });
}
template <class Parse, class Handler>
ListenerId listen_task_pair(std::string_view name, Parse parse, Handler handler) {
  return listen_task_pair(handles::app_handle(), name, std::move(parse), std::move(handler));
}

// Parse-and-spawn for the null form: the handler takes nothing.
template <class Parse, class Handler>
ListenerId listen_task_unit(App& app, std::string_view name, Parse parse, Handler handler) {
  auto held = std::make_shared<Handler>(std::move(handler));
  return app.listen(name, [parse = std::move(parse), held](const Event& event) {
    if (!parse(std::string_view(event.payload))) return;
    detail::spawn_detached(detail::run_holding(held));
  });
}
template <class Parse, class Handler>
ListenerId listen_task_unit(std::string_view name, Parse parse, Handler handler) {
  return listen_task_unit(handles::app_handle(), name, std::move(parse), std::move(handler));
}

// Spawn-only: every event starts `handler()` whatever its payload.
template <class Handler>
ListenerId listen_spawn(App& app, std::string_view name, Handler handler) {
  auto held = std::make_shared<Handler>(std::move(handler));
  return app.listen(name, [held](const Event&) { detail::spawn_detached(detail::run_holding(held)); });
}
template <class Handler>
ListenerId listen_spawn(std::string_view name, Handler handler) {
  return listen_spawn(handles::app_handle(), name, std::move(handler));
}

// Blocking: every event goes, unparsed, to the blocking pool, where `handler` reads its payload (and drops
// an event it cannot read). The id is not kept: these listeners live as long as the application.
using BlockingHandler = std::function<void(const Event&)>;
void listen_blocking(App& app, std::string_view name, BlockingHandler handler);
void listen_blocking(std::string_view name, BlockingHandler handler);

// Blocking, and behind the events of these listeners that the same window sent before (the back end's own
// emits count as one window): on the blocking pool, one window's at a time in the order they were sent,
// while other windows' run beside them. For the events that edit or read the current profile's records and
// those that switch profiles.
void listen_in_window_order(App& app, std::string_view name, BlockingHandler handler);
void listen_in_window_order(std::string_view name, BlockingHandler handler);

// The order the listeners above keep, for work that must also keep another one: `job` runs on `where` once
// every job queued before it under the window's turn and under each of `others` has run. Keys of `others`
// are the caller's own (a widget's, say) and never clash with a window's. Never blocks, never runs `job`
// inline.
using OrderedJob = std::function<void()>;
enum class RunsOn { workers, blocking_pool };
void in_window_order(std::string_view window, std::vector<std::string> others, OrderedJob job, RunsOn where);
// The same order without a window: behind the jobs queued under each of `keys` alone.
void in_order(std::vector<std::string> keys, OrderedJob job, RunsOn where);

// Blocking listeners for a table of events, each handled by a member function of `self` that takes the raw
// payload, each event in its window's order (`listen_in_window_order`). Every listener holds `self`, so the
// object lives as long as the application's listeners.
template <class Self, std::size_t N>
void listen_blocking_members(
    App& app, const std::shared_ptr<Self>& self,
    const std::pair<std::string_view, void (Self::*)(std::string_view)> (&events)[N]) {
  for (const auto& [name, handler] : events) {
    listen_in_window_order(
        app, name, [self, handler = handler](const Event& event) { ((*self).*handler)(event.payload); });
  }
}

}  // namespace vortiq::hub::listeners
