// A named value the back end owns and every window mirrors. Each set publishes "c::<name>::post"; pages
// ask with "s::<name>::get" and may write with "s::<name>::post" (stored and published the same way).
//
// `Codec` reads the value from a payload (`static std::optional<T> parse(std::string_view)`) and writes it
// (`static nlohmann::json write(const T&)`); `WatchedCodec<T>` is the one of the program's value types.
#pragma once

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/records/connection_state/connection_state.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vortiq::misc::watched {

using platform::framework::App;
using platform::framework::ListenerId;

template <class T>
struct WatchedCodec;

template <>
struct WatchedCodec<records::connection_state::ConnectionState> {
  static std::optional<records::connection_state::ConnectionState> parse(std::string_view payload) {
    return records::payload::parse_connection_state(payload);
  }
  static nlohmann::json write(records::connection_state::ConnectionState state) {
    return records::connection_state::serialize_connection_state(state);
  }
};

template <class T, class Codec = WatchedCodec<T>>
class Watched {
 public:
  // watched_new: registers the two listeners on `app`; publishes nothing.
  Watched(App& app, std::string_view name, T initial)
      : app_(&app),
        cell_(std::make_shared<Cell>(app, hub::window_events::synced::kPublished.with(name),
                                     std::move(initial))) {
    post_id_ = hub::listeners::listen_task(
        app, hub::window_events::synced::kSet.with(name),
        [](std::string_view payload) { return Codec::parse(payload); },
        [cell = cell_](T value) { return post_task(cell, std::move(value)); });
    get_id_ = hub::listeners::listen_task_unit(app, hub::window_events::synced::kGet.with(name),
                                               records::payload::parse_json_unit,
                                               [cell = cell_]() { return get_task(cell); });
  }
  // Through APP_HANDLE.
  Watched(std::string_view name, T initial) : Watched(hub::handles::app_handle(), name, std::move(initial)) {}

  // watched_drop: the post listener goes first, then the get listener. A task still running for the cell
  // keeps it alive until it ends.
  ~Watched() {
    app_->unlisten(post_id_);
    app_->unlisten(get_id_);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // watched_set: stores and publishes under the cell's lock, so publications follow the order of stores.
  // There is no comparison: setting the held value publishes it again.
  void set(T value) { cell_->store_and_publish(std::move(value)); }

  T get() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->value;
  }

  const std::string& publication_name() const { return cell_->event; }

 private:
  struct Cell {
    Cell(App& a, std::string e, T v) : app(a), event(std::move(e)), value(std::move(v)) {}
    App& app;
    std::mutex mutex;
    const std::string event;
    T value;

    void store_and_publish(T v) {
      std::lock_guard lock(mutex);
      value = std::move(v);
      (void)app.emit(event, Codec::write(value));  // a failed publication leaves the stored value
    }
    void publish() {
      std::lock_guard lock(mutex);
      (void)app.emit(event, Codec::write(value));  // likewise
    }
  };

  static rt::Task<void> post_task(std::shared_ptr<Cell> cell, T value) {
    cell->store_and_publish(std::move(value));
    co_return;
  }
  static rt::Task<void> get_task(std::shared_ptr<Cell> cell) {
    cell->publish();
    co_return;
  }

  App* app_;
  std::shared_ptr<Cell> cell_;
  ListenerId post_id_ = 0;
  ListenerId get_id_ = 0;
};

}  // namespace vortiq::misc::watched
