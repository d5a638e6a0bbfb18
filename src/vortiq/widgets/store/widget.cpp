#include "vortiq/widgets/store/widget.hpp"

#include "vortiq/rt/runtime.hpp"
#include "vortiq/widgets/store/table_rows.hpp"

#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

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

namespace {

// The sentence for a reaction that gave nothing, where its type has no reason of its own.
template <WidgetType T>
std::string nothing_for_event(const Json& event) {
  return "the " + std::string(rw::widget_tag(T)) + " widget gives nothing to send for the event " +
         event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class W>
rt::Task<Json> nothing_to_draw(const W&) {
  co_return Json::object();
}

// Records without fields still wait for the lock, so a set-up never overtakes a reaction in progress.
template <class W>
rt::Task<Json> empty_under_lock(const W& w) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return Json::object();
}

// What a widget of each type does, described once per type (what it stores: records::widget::WidgetKind).
// There is no general description: a type without one does not compile.
//   react:        the reaction to a widget step. On the widget, whose record it reads and changes
//                 (widget, event, run, env); or, for a type that reads the step's event and the run alone,
//                 (event, run), and then the record need not be copied for it.
//   setup_data:   the "setup" data an overlay page draws the widget from.
//   nothing_sent: why the reaction to the step's event gave nothing to send, for the execution's log.
template <WidgetType T>
struct Behaviour;

template <>
struct Behaviour<WidgetType::BestGift> {
  static constexpr auto react = types::bestgift::apply;
  static constexpr auto setup_data = types::bestgift::setup_data;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::BestGift>;
};
template <>
struct Behaviour<WidgetType::GameOverlay> {
  static constexpr auto react = [](const rw::GameOverlayWidget& w, Json, RunContext run, ReactionEnv) {
    return types::gameoverlay::apply(w, std::move(run));
  };
  static constexpr auto setup_data = types::gameoverlay::setup_data;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::GameOverlay>;
};
template <>
struct Behaviour<WidgetType::Goal> {
  static constexpr auto react = types::goal::apply;
  static constexpr auto setup_data = types::goal::setup_data;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::Goal>;
};
template <>
struct Behaviour<WidgetType::Image> {
  static constexpr auto react = [](const Json& event, const RunContext&) {
    return types::image::apply(event);
  };
  static constexpr auto setup_data = nothing_to_draw<rw::ImageWidget>;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::Image>;
};
template <>
struct Behaviour<WidgetType::Table> {
  static constexpr auto react = [](const Json&, const RunContext&) { return types::table::apply(); };
  static constexpr auto setup_data = empty_under_lock<rw::TableWidget>;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::Table>;
};
template <>
struct Behaviour<WidgetType::Table2> {
  static constexpr auto react = [](const Json&, const RunContext&) { return types::table2::apply(); };
  // The trigger list's locks are taken by blocking: the rows are built on the blocking pool.
  static rt::Task<Json> setup_data(const rw::Table2Widget&) {
    auto build = [] { return table2_setup_data(); };
    co_return co_await rt::blocking(rt::Runtime::global().blocking_pool(), build);
  }
  static std::string nothing_sent(const Json&) {
    return "a table2 widget sends its rows as its set-up, not per step";
  }
};
template <>
struct Behaviour<WidgetType::Text> {
  static constexpr auto react = types::text::apply;
  static constexpr auto setup_data = nothing_to_draw<rw::TextWidget>;
  static std::string nothing_sent(const Json& event) {
    if (!types::read_text(event, "text")) return "the text widget's step holds no text";
    return nothing_for_event<WidgetType::Text>(event);
  }
};
template <>
struct Behaviour<WidgetType::Timer> {
  static constexpr auto react = [](const rw::TimerWidget& w, Json event, RunContext, ReactionEnv env) {
    return types::timer::apply(w, std::move(event), std::move(env));
  };
  static constexpr auto setup_data = types::timer::setup_data;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::Timer>;
};
template <>
struct Behaviour<WidgetType::Video> {
  static constexpr auto react = [](const Json& event, const RunContext&) {
    return types::video::apply(event);
  };
  static constexpr auto setup_data = empty_under_lock<rw::VideoWidget>;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::Video>;
};
template <>
struct Behaviour<WidgetType::X1> {
  static constexpr auto react = [](const rw::X1Widget& w, Json event, RunContext run, ReactionEnv) {
    return types::x1::apply(w, std::move(event), std::move(run));
  };
  static constexpr auto setup_data = types::x1::setup_data;
  static constexpr auto nothing_sent = nothing_for_event<WidgetType::X1>;
};

template <WidgetType T>
constexpr bool reads_record =
    std::is_invocable_r_v<rt::Task<std::optional<Json>>, decltype(Behaviour<T>::react),
                          const rw::WidgetStruct<T>&, Json, RunContext, ReactionEnv>;
template <WidgetType T>
constexpr bool reads_event_alone =
    std::is_invocable_r_v<std::optional<Json>, decltype(Behaviour<T>::react), const Json&, const RunContext&>;

template <WidgetType T>
constexpr bool gives_setup_data =
    std::is_invocable_r_v<rt::Task<Json>, decltype(Behaviour<T>::setup_data), const rw::WidgetStruct<T>&>;
template <WidgetType T>
constexpr bool tells_why_nothing =
    std::is_invocable_r_v<std::string, decltype(Behaviour<T>::nothing_sent), const Json&>;

// What the widget's type alone answers, by WidgetType.
struct TypeEntry {
  bool reads_record;
  std::optional<Json> (*react_to_event)(const Json& event, const RunContext& run);  // null: reads_record
  std::string (*nothing_sent)(const Json& event);
};

template <WidgetType T>
constexpr TypeEntry type_entry() {
  static_assert(reads_record<T> != reads_event_alone<T>,
                "a widget type reacts on its record or on the event");
  static_assert(gives_setup_data<T>, "a widget type gives the set-up data of a widget");
  static_assert(tells_why_nothing<T>, "a widget type tells why it sent nothing");
  if constexpr (reads_record<T>) {
    return {true, nullptr, Behaviour<T>::nothing_sent};
  } else {
    return {false, +Behaviour<T>::react, Behaviour<T>::nothing_sent};
  }
}

template <std::size_t... I>
constexpr std::array<TypeEntry, sizeof...(I)> type_table(std::index_sequence<I...>) {
  return {type_entry<static_cast<WidgetType>(I)>()...};
}

constexpr auto type_entries = type_table(std::make_index_sequence<rw::widget_type_count>());
static_assert(type_entries.size() == std::variant_size_v<Widget>);

const TypeEntry& entry_of(WidgetType type) {
  return type_entries[static_cast<std::size_t>(type)];
}

rt::Task<std::optional<Json>> ready(std::optional<Json> data) {
  co_return data;
}

// `event` is given up to a reaction on the record.
template <WidgetType T>
rt::Task<std::optional<Json>> react(const rw::WidgetStruct<T>& w, Json& event, const RunContext& run,
                                    const ReactionEnv& env) {
  if constexpr (reads_record<T>) {
    return Behaviour<T>::react(w, std::move(event), run, env);
  } else {
    return ready(Behaviour<T>::react(event, run));
  }
}

}  // namespace

rt::Task<std::optional<Json>> widget_apply_action(Json event, Widget widget, RunContext run,
                                                  ReactionEnv env) {
  co_return co_await std::visit([&](const auto& w) { return react(w, event, run, env); }, widget);
}

bool widget_reaction_reads_record(WidgetType type) {
  return entry_of(type).reads_record;
}

std::optional<Json> widget_apply_action_of_type(WidgetType type, const Json& event, const RunContext& run) {
  auto* const react_to_event = entry_of(type).react_to_event;
  if (!react_to_event) return std::nullopt;  // reads its record: widget_apply_action
  return react_to_event(event, run);
}

rt::Task<std::optional<Json>> widget_apply_action(Json event, Widget widget, RunContext run) {
  co_return co_await widget_apply_action(std::move(event), std::move(widget), std::move(run),
                                         types::default_reaction_env());
}

std::string widget_nothing_sent_reason(WidgetType type, const Json& event) {
  return entry_of(type).nothing_sent(event);
}

rt::Task<Json> widget_setup_data(Widget widget) {
  co_return co_await std::visit(
      [](const auto& w) { return Behaviour<std::decay_t<decltype(w)>::type>::setup_data(w); }, widget);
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
