/*
 * Switches widgets on and off through a flag that copies of a record share, guarded by its own
 * lock. For most types a switch only stores the boolean. A table2 widget also gains or loses a
 * debouncer subscription, whose id is kept in its execution data. When the subscription fires, it
 * passes the widget's id to one process-wide refresh function, looked up at that moment, so the
 * function may be set after widgets are already on.
 */
#include "vortiq/widgets/store/active.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace vortiq::widgets {

namespace rw = records::widget;

namespace {

struct RefreshHook {
  std::shared_mutex lock;
  TableRefresh refresh;
};

RefreshHook& refresh_hook() {
  static RefreshHook hook;
  return hook;
}

// The function is copied under the shared lock and called after its release, so a slow refresh
// never holds up widgets_set_table_refresh. Until one is set, a change signal does nothing.
void refresh_table(const json::Uuid& id) {
  TableRefresh refresh;
  {
    std::shared_lock lock(refresh_hook().lock);
    refresh = refresh_hook().refresh;
  }
  if (refresh) refresh(id);
}

}  // namespace

void widgets_set_table_refresh(TableRefresh refresh) {
  std::unique_lock lock(refresh_hook().lock);
  refresh_hook().refresh = std::move(refresh);
}

void table2_set_active(const rw::Table2Widget& widget, bool active) {
  const auto flag = widget.o_active;
  const auto cell = widget.execution_data;
  std::lock_guard held(flag->lock);
  // Switching on twice stops here the second time and keeps the first subscription.
  if (flag->active == active) return;
  flag->active = active;
  // The subscription changes under the flag's lock, so switches can never overtake each other. The
  // record's lock is only ever taken here, always under the flag's lock: it is free.
  auto record = cell->lock.try_write();
  if (!record) {
    diag::errf("table2 widget %s: subscription busy, left unchanged", widget.id.to_string().c_str());
    return;
  }
  auto& listeners = cell->data.listeners;
  if (!active) {
    diag::out("table turn off");
    if (listeners) misc::debouncer::debouncer_unsubscribe(*listeners);
    listeners.reset();
    return;
  }
  // An id can still be here if an earlier switch-off found the record busy; dropping it first
  // keeps the widget at one subscription.
  if (listeners) misc::debouncer::debouncer_unsubscribe(*listeners);
  listeners = misc::debouncer::debouncer_subscribe(
      {"actions::changed", "triggers::changed"}, kTableRefreshDelay, [id = widget.id] { refresh_table(id); });
}

void widget_set_active(const rw::Widget& widget, bool active) {
  // Table2 must branch off before the visit, which would set the flag without touching the
  // subscription.
  if (const auto* table = std::get_if<rw::Table2Widget>(&widget)) return table2_set_active(*table, active);
  std::visit(
      [active](const auto& w) {
        std::lock_guard held(w.o_active->lock);
        w.o_active->active = active;
      },
      widget);
}

bool widget_active_get(const rw::Widget& widget) {
  return std::visit(
      [](const auto& w) {
        std::lock_guard held(w.o_active->lock);
        return w.o_active->active;
      },
      widget);
}

std::optional<misc::debouncer::EntryId> table2_subscription(const rw::Table2Widget& widget) {
  std::lock_guard held(widget.o_active->lock);
  auto record = widget.execution_data->lock.try_read();
  // Does not wait: none means either no subscription or a record locked for writing at this
  // moment.
  if (!record) return std::nullopt;
  return widget.execution_data->data.listeners;
}

void widgets_stop_type_tasks(const rw::Widgets& store) {
  // The collected copies share their flag and execution data with the stored widgets, so switching
  // a copy off stops the stored one.
  for (const auto& widget : rw::widgets_collect(store)) {
    if (const auto* table = std::get_if<rw::Table2Widget>(&widget)) table2_set_active(*table, false);
  }
}

}  // namespace vortiq::widgets
