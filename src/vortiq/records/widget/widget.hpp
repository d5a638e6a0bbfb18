// A widget: one element of an overlay page, of one of ten types named by the tag "type".
//   text:  {"type":...,"name":...,"bounds":{...},"setup":{...},"screen":n,"id":"..."}
//   value: the same members, sorted ("bounds", "id", "name", "screen", "setup", "type")
// A widget read from JSON always gets fresh runtime data and an inactive flag; a copy of a widget
// shares both with the original.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "vortiq/base/enumerators.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/widget/bounds.hpp"
#include "vortiq/records/widget/runtime.hpp"
#include "vortiq/records/widget/setup.hpp"

namespace vortiq::records::widget {

// The order is the index of each type's alternative in `Widget`; nothing stored depends on it.
enum class WidgetType : std::uint8_t {
  BestGift,
  GameOverlay,
  Goal,
  Image,
  Table,
  Table2,
  Text,
  Timer,
  Video,
  X1
};

inline constexpr std::size_t widget_type_count = enumerator_count<WidgetType>();

// What a widget of each type stores and keeps at run time, one description per type: the tag it is
// stored under, its settings (a free JSON object where the type has none of its own), its runtime data and
// whether its settings' "target" lists actions (ids that follow the actions when a profile is copied).
// There is no general description: a type without one does not compile. What a type does is described
// beside the reactions, by the widget store.
template <WidgetType T>
struct WidgetKind;

template <>
struct WidgetKind<WidgetType::BestGift> {
  static constexpr std::string_view tag = "best_gift";
  using Settings = nlohmann::json;
  using Data = BestGiftData;
  static constexpr bool target_lists_actions = true;
};
template <>
struct WidgetKind<WidgetType::GameOverlay> {
  static constexpr std::string_view tag = "game_overlay";
  using Settings = nlohmann::json;
  using Data = GameOverlayData;
  static constexpr bool target_lists_actions = false;
};
template <>
struct WidgetKind<WidgetType::Goal> {
  static constexpr std::string_view tag = "goal";
  using Settings = GoalSettings;
  using Data = GoalData;
  static constexpr bool target_lists_actions = true;
};
template <>
struct WidgetKind<WidgetType::Image> {
  static constexpr std::string_view tag = "image";
  using Settings = nlohmann::json;
  using Data = DisplayData;
  static constexpr bool target_lists_actions = false;
};
template <>
struct WidgetKind<WidgetType::Table> {
  static constexpr std::string_view tag = "table";
  using Settings = nlohmann::json;
  using Data = EmptyData;
  static constexpr bool target_lists_actions = false;
};
template <>
struct WidgetKind<WidgetType::Table2> {
  static constexpr std::string_view tag = "table2";
  using Settings = Table2Settings;
  using Data = Table2Data;
  static constexpr bool target_lists_actions = false;
};
template <>
struct WidgetKind<WidgetType::Text> {
  static constexpr std::string_view tag = "text";
  using Settings = nlohmann::json;
  using Data = DisplayData;
  static constexpr bool target_lists_actions = false;
};
template <>
struct WidgetKind<WidgetType::Timer> {
  static constexpr std::string_view tag = "timer";
  using Settings = nlohmann::json;
  using Data = TimerData;
  static constexpr bool target_lists_actions = false;
};
template <>
struct WidgetKind<WidgetType::Video> {
  static constexpr std::string_view tag = "video";
  using Settings = nlohmann::json;
  using Data = EmptyData;
  static constexpr bool target_lists_actions = false;
};
template <>
struct WidgetKind<WidgetType::X1> {
  static constexpr std::string_view tag = "x1";
  using Settings = nlohmann::json;
  using Data = X1Data;
  static constexpr bool target_lists_actions = false;
};

template <WidgetType T>
struct WidgetStruct {
  static constexpr WidgetType type = T;
  using Settings = typename WidgetKind<T>::Settings;
  using Data = typename WidgetKind<T>::Data;

  std::string name;
  Bounds bounds;
  Setup<Settings> setup;
  std::uint64_t screen = 0;
  std::shared_ptr<RuntimeCell<Data>> execution_data;  // never written
  std::shared_ptr<ActiveFlag> o_active;               // never written
  json::Uuid id;
};

using BestGiftWidget = WidgetStruct<WidgetType::BestGift>;
using GameOverlayWidget = WidgetStruct<WidgetType::GameOverlay>;
using GoalWidget = WidgetStruct<WidgetType::Goal>;
using ImageWidget = WidgetStruct<WidgetType::Image>;
using TableWidget = WidgetStruct<WidgetType::Table>;
using Table2Widget = WidgetStruct<WidgetType::Table2>;
using TextWidget = WidgetStruct<WidgetType::Text>;
using TimerWidget = WidgetStruct<WidgetType::Timer>;
using VideoWidget = WidgetStruct<WidgetType::Video>;
using X1Widget = WidgetStruct<WidgetType::X1>;

namespace detail {
template <std::size_t... I>
std::variant<WidgetStruct<static_cast<WidgetType>(I)>...> widget_variant(std::index_sequence<I...>);
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> widget_tag_table(std::index_sequence<I...>) {
  return {WidgetKind<static_cast<WidgetType>(I)>::tag...};
}
template <std::size_t... I>
constexpr bool target_lists_actions(std::string_view tag, std::index_sequence<I...>) {
  return ((WidgetKind<static_cast<WidgetType>(I)>::tag == tag &&
           WidgetKind<static_cast<WidgetType>(I)>::target_lists_actions) ||
          ...);
}
}  // namespace detail

// One alternative per type, made from the enum: the alternative's index is its WidgetType.
using Widget = decltype(detail::widget_variant(std::make_index_sequence<widget_type_count>()));

// The tags by WidgetType.
inline constexpr auto widget_tags = detail::widget_tag_table(std::make_index_sequence<widget_type_count>());

static_assert(
    [] {
      for (std::size_t i = 0; i < widget_tags.size(); ++i)
        for (std::size_t j = i + 1; j < widget_tags.size(); ++j)
          if (widget_tags[i] == widget_tags[j]) return false;
      return true;
    }(),
    "each widget type has a tag of its own");

constexpr std::string_view widget_tag(WidgetType t) {
  return widget_tags[static_cast<std::size_t>(t)];
}

// Whether a widget stored with that tag lists actions in its settings' "target"; false for an unknown tag.
constexpr bool widget_target_lists_actions(std::string_view tag) {
  return detail::target_lists_actions(tag, std::make_index_sequence<widget_type_count>());
}

inline WidgetType widget_type(const Widget& w) {
  return static_cast<WidgetType>(w.index());
}
const json::Uuid& widget_id(const Widget& w);
std::uint64_t widget_screen(const Widget& w);
const std::string& widget_name(const Widget& w);

// The widget from an object (its "type" anywhere among the keys) or an array [type, name, bounds,
// setup, screen, id]; "name" is required, the rest takes defaults (a fresh version-4 id on every read).
json::Result<Widget> deserialize_widget(json::Reader& r);
// The four roads a widget comes by: a payload text (only white space may follow), the first argument of
// a socket event, an owned value (consumed) and a borrowed value (left intact).
json::Result<Widget> deserialize_widget_text(std::string_view text);
json::Result<Widget> deserialize_widget_socket_args(std::span<const nlohmann::json> args);
json::Result<Widget> deserialize_widget_value(nlohmann::json&& value);
json::Result<Widget> deserialize_widget_value_ref(const nlohmann::json& value);

// Compact text, keys in field order after "type"; a float that is not finite is written as null.
void write_widget(json::TextWriter& w, const Widget& widget);
std::string widget_to_json_text(const Widget& widget);
// As a value (profile files, bounds updates); fails on a float that is not finite.
json::Result<nlohmann::json> serialize_widget(const Widget& widget);

}  // namespace vortiq::records::widget
