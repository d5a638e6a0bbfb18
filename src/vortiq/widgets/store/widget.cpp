#include "vortiq/widgets/store/widget.hpp"

#include "vortiq/rt/runtime.hpp"
#include "vortiq/widgets/store/table_rows.hpp"

#include <type_traits>

namespace vortiq::widgets {

namespace rw = records::widget;
namespace types = widgettypes;
using rw::WidgetType;

Widget widget_clone(const Widget& widget) {
  // The record's copy is the copy rule: stored fields deep (asset references counted), runtime handles
  // shared.
  return widget;
}

void widget_runtime_clone(Widget& target, const Widget& source) {
  if (target.index() != source.index()) return;
  std::visit(
      [&source](auto& t) {
        const auto& s = std::get<std::decay_t<decltype(t)>>(source);
        t.execution_data = s.execution_data;
        t.o_active = s.o_active;
      },
      target);
}

bool widget_shares_runtime(const Widget& a, const Widget& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& x) { return x.o_active == std::get<std::decay_t<decltype(x)>>(b).o_active; }, a);
}

rt::Task<std::optional<Json>> widget_apply_action(Json event, Widget widget, RunContext run,
                                                  ReactionEnv env) {
  switch (rw::widget_type(widget)) {
    case WidgetType::BestGift:
      co_return co_await types::bestgift::apply(std::get<rw::BestGiftWidget>(widget), std::move(event), run,
                                                env);
    case WidgetType::GameOverlay:
      co_return co_await types::gameoverlay::apply(std::get<rw::GameOverlayWidget>(widget), run);
    case WidgetType::Goal:
      co_return co_await types::goal::apply(std::get<rw::GoalWidget>(widget), std::move(event), run, env);
    case WidgetType::Image:
    case WidgetType::Table:
    case WidgetType::Table2:
    case WidgetType::Text:
    case WidgetType::Video:
      co_return widget_apply_action_of_type(rw::widget_type(widget), event, run);
    case WidgetType::Timer:
      co_return co_await types::timer::apply(std::get<rw::TimerWidget>(widget), std::move(event), env);
    case WidgetType::X1:
      co_return co_await types::x1::apply(std::get<rw::X1Widget>(widget), std::move(event), run);
  }
  co_return std::nullopt;
}

bool widget_reaction_reads_record(WidgetType type) {
  switch (type) {
    case WidgetType::Image:
    case WidgetType::Table:
    case WidgetType::Table2:
    case WidgetType::Text:
    case WidgetType::Video:
      return false;
    default:
      return true;
  }
}

std::optional<Json> widget_apply_action_of_type(WidgetType type, const Json& event, const RunContext& run) {
  switch (type) {
    case WidgetType::Image:
      return types::image::apply(event);
    case WidgetType::Table:
      return types::table::apply();
    case WidgetType::Table2:
      return types::table2::apply();
    case WidgetType::Text:
      return types::text::apply(event, run);
    case WidgetType::Video:
      return types::video::apply(event);
    default:
      return std::nullopt;  // reads its record: widget_apply_action
  }
}

rt::Task<std::optional<Json>> widget_apply_action(Json event, Widget widget, RunContext run) {
  co_return co_await widget_apply_action(std::move(event), std::move(widget), std::move(run),
                                         types::default_reaction_env());
}

std::string widget_nothing_sent_reason(WidgetType type, const Json& event) {
  switch (type) {
    case WidgetType::Text:
      if (!types::read_text(event, "text")) return "the text widget's step holds no text";
      break;
    case WidgetType::Table2:
      return "a table2 widget sends its rows as its set-up, not per step";
    default:
      break;
  }
  return "the " + std::string(rw::widget_tag(type)) + " widget gives nothing to send for the event " +
         event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Records without fields still wait for the lock, so a set-up never overtakes a reaction in progress.
template <class W>
rt::Task<Json> empty_under_lock(const W& w) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return Json::object();
}

}  // namespace

rt::Task<Json> widget_setup_data(Widget widget) {
  switch (rw::widget_type(widget)) {
    case WidgetType::BestGift:
      co_return co_await types::bestgift::setup_data(std::get<rw::BestGiftWidget>(widget));
    case WidgetType::GameOverlay:
      co_return co_await types::gameoverlay::setup_data(std::get<rw::GameOverlayWidget>(widget));
    case WidgetType::Goal:
      co_return co_await types::goal::setup_data(std::get<rw::GoalWidget>(widget));
    case WidgetType::Image:
    case WidgetType::Text:
      co_return Json::object();
    case WidgetType::Table:
      co_return co_await empty_under_lock(std::get<rw::TableWidget>(widget));
    case WidgetType::Video:
      co_return co_await empty_under_lock(std::get<rw::VideoWidget>(widget));
    case WidgetType::Table2: {
      // The trigger list's locks are taken by blocking: the rows are built on the blocking pool.
      auto build = [] { return table2_setup_data(); };
      co_return co_await rt::blocking(rt::Runtime::global().blocking_pool(), build);
    }
    case WidgetType::Timer:
      co_return co_await types::timer::setup_data(std::get<rw::TimerWidget>(widget));
    case WidgetType::X1:
      co_return co_await types::x1::setup_data(std::get<rw::X1Widget>(widget));
  }
  co_return Json::object();
}

void widget_asset_hashes(const rw::AssetMap& assets, std::set<std::string>& hashes) {
  for (const auto& [name, ref] : assets) {
    if (ref.asset) hashes.insert(ref.asset->hash());
  }
}

void widget_asset_hashes(const Widget& widget, std::set<std::string>& hashes) {
  std::visit([&hashes](const auto& w) { widget_asset_hashes(w.setup.assets, hashes); }, widget);
}

}  // namespace vortiq::widgets
