#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets::widgettypes::gameoverlay {

rt::Task<std::optional<Json>> apply(const rw::GameOverlayWidget& w, RunContext run) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  // The list comes from the event that started the execution, not from the action.
  if (!run.payload || !run.payload->is_object()) co_return std::nullopt;
  auto items = run.payload->find("items");
  if (items == run.payload->end() || !items->is_array()) co_return std::nullopt;
  cell->data.items = items->get<std::vector<Json>>();
  co_return rw::serialize_items_data(cell->data);
}

rt::Task<Json> setup_data(const rw::GameOverlayWidget& w) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return rw::serialize_items_data(cell->data);
}

}  // namespace vortiq::widgets::widgettypes::gameoverlay
