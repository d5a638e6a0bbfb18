// What the action, trigger and widget modules each hold for the program: the current profile's store, and
// whether their listeners are registered on the running application yet.
#pragma once

#include "vortiq/hub/handles/handles.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace vortiq::hub::handles {

// Holds the current store; copies of the store it gives share the store.
template <class Store>
class CurrentStore {
 public:
  std::optional<Store> get() const {
    std::shared_lock lock(mutex_);
    return store_;
  }
  void set(Store store) {
    std::unique_lock lock(mutex_);
    store_ = std::move(store);
  }
  // Sets `store`, giving the store held before (none the first time).
  std::optional<Store> exchange(Store store) {
    std::unique_lock lock(mutex_);
    return std::exchange(store_, std::move(store));
  }
  // Calls fn(store) under the holder's read lock, without a copy of the store's handles; false, and fn not
  // called, when there is no store. For a short look-up: fn must neither wait nor set a store.
  template <class F>
  bool read(F&& fn) const {
    std::shared_lock lock(mutex_);
    if (!store_) return false;
    std::forward<F>(fn)(*store_);
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<Store> store_;
};

// A module's listeners live on the application they were registered on: a later application run (one
// built at the same address included) needs them registered again.
class AppRegistration {
 public:
  // Calls fn(app, first) with APP_HANDLE, one caller at a time; `first` is true for the first call of the
  // application run.
  template <class F>
  void enter(F&& fn) {
    std::lock_guard lock(mutex_);
    const AppRun run = app_run();
    const bool first = run.number != registered_run_;
    registered_run_ = run.number;
    std::forward<F>(fn)(run.app, first);
  }

 private:
  std::mutex mutex_;
  std::uint64_t registered_run_ = 0;  // none yet: runs count from 1
};

}  // namespace vortiq::hub::handles
