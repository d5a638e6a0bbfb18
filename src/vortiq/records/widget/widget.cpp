/*
 * Converts widgets between JSON and their typed variant. Text, socket arguments and values all end
 * in deserialize_widget, which picks a reader by "type"; that reader fills a struct prepared with
 * defaults. The overload sets setup_default, read_setup and put_setup cover the three set-up
 * shapes, so the code for the widget types stays one template. Writing visits the alternative held
 * and goes either straight to text or into a JSON value, and only the value form can report a
 * failure.
 */
#include "vortiq/records/widget/widget.hpp"

#include <utility>

#include "vortiq/json/read.hpp"
#include "vortiq/records/widget/put_all.hpp"

namespace vortiq::records::widget {
namespace {

// Has no body on purpose of use: a settings type without a specialisation below does not build.
template <class S>
Setup<S> setup_default();
template <>
GoalSetup setup_default<GoalSettings>() {
  return goal_setup_default();
}
template <>
Table2Setup setup_default<Table2Settings>() {
  return table2_setup_default();
}
template <>
GenericSetup setup_default<nlohmann::json>() {
  return generic_setup_default();
}

// The pointer only selects the overload by set-up type; callers pass null, so it must not be
// dereferenced.
json::Result<GoalSetup> read_setup(json::Reader& r, const GoalSetup*) {
  return deserialize_goal_setup(r);
}
json::Result<Table2Setup> read_setup(json::Reader& r, const Table2Setup*) {
  return deserialize_table2_setup(r);
}
json::Result<GenericSetup> read_setup(json::Reader& r, const GenericSetup*) {
  return deserialize_generic_setup(r);
}

json::Status put_setup(nlohmann::json& obj, std::string_view key, const GoalSetup& s) {
  return json_put_goal_setup(obj, key, s);
}
json::Status put_setup(nlohmann::json& obj, std::string_view key, const Table2Setup& s) {
  return json_put_table2_setup(obj, key, s);
}
json::Status put_setup(nlohmann::json& obj, std::string_view key, const GenericSetup& s) {
  json_put_generic_setup(obj, key, s);
  // The generic put returns nothing, so success is reported here to give the three overloads one
  // signature.
  return {};
}

template <WidgetType T>
json::Result<WidgetStruct<T>> deserialize_widget_struct(json::Reader& r) {
  using W = WidgetStruct<T>;
  using SetupT = Setup<typename W::Settings>;
  W init;
  // Defaults go in before reading, so a key that is absent leaves a usable member behind.
  init.setup = setup_default<typename W::Settings>();
  // The runtime cell and the flag below are not among the fields handed to read_struct, so JSON
  // cannot set them; they are made here because copies of the widget share them by pointer.
  init.execution_data = std::make_shared<RuntimeCell<typename W::Data>>();
  init.o_active = std::make_shared<ActiveFlag>();
  init.id = json::Uuid::new_v4();
  // The order of the fields is also their position in the array form, after the type, so moving
  // one changes which arrays are accepted.
  return json::read_struct(
      r, "WidgetStruct", std::move(init), json::required("name", &W::name),
      json::defaulted("bounds", &W::bounds, deserialize_bounds),
      json::defaulted("setup", &W::setup,
                      [](json::Reader& s) { return read_setup(s, static_cast<const SetupT*>(nullptr)); }),
      json::defaulted("screen", &W::screen), json::defaulted("id", &W::id));
}

// One index ties the three parts together: for I = 2 the tag is "goal", the reader is the one for
// WidgetType::Goal and the result is alternative 2.
template <std::size_t... I>
json::Variants<Widget> make_variants(std::index_sequence<I...>) {
  return json::Variants<Widget>{
      json::content_variant<Widget>(widget_tags[I], [](json::Reader& r) -> json::Result<Widget> {
        auto w = deserialize_widget_struct<static_cast<WidgetType>(I)>(r);
        if (!w) return json::fail(std::move(w).error());
        return Widget(std::in_place_index<I>, std::move(*w));
      })...};
}

// decltype(auto) passes a reference result through as a reference instead of copying it.
template <class F>
decltype(auto) with_common(const Widget& w, F&& f) {
  return std::visit([&](const auto& s) -> decltype(auto) { return f(s); }, w);
}

}  // namespace

const json::Uuid& widget_id(const Widget& w) {
  // The lambda spells out its reference return type; with plain auto it would return a copy, and
  // the caller would get a reference to a dead temporary. The reference lasts as long as the
  // widget does.
  return with_common(w, [](const auto& s) -> const json::Uuid& { return s.id; });
}
std::uint64_t widget_screen(const Widget& w) {
  return with_common(w, [](const auto& s) { return s.screen; });
}
const std::string& widget_name(const Widget& w) {
  return with_common(w, [](const auto& s) -> const std::string& { return s.name; });
}

json::Result<Widget> deserialize_widget(json::Reader& r) {
  // Built on the first call and then shared by later reads.
  static const json::Variants<Widget> variants =
      make_variants(std::make_index_sequence<widget_tags.size()>());
  return json::read_internal_enum(r, "type", "Widget", variants);
}

json::Result<Widget> deserialize_widget_text(std::string_view text) {
  return json::from_text(text, deserialize_widget);
}

json::Result<Widget> deserialize_widget_socket_args(std::span<const nlohmann::json> args) {
  // Checked first because front() on an empty span is undefined; arguments after the first are
  // ignored.
  if (args.empty()) return json::fail(json::Error("first element not found"));
  return deserialize_widget_value_ref(args.front());
}

json::Result<Widget> deserialize_widget_value(nlohmann::json&& value) {
  return json::from_value(std::move(value), deserialize_widget);
}

json::Result<Widget> deserialize_widget_value_ref(const nlohmann::json& value) {
  // Copies the value so that the consuming reader can take the copy apart.
  return deserialize_widget_value(nlohmann::json(value));
}

void write_widget(json::TextWriter& w, const Widget& widget) {
  std::visit(
      [&](const auto& s) {
        w.begin_object();
        w.key("type").string(widget_tag(s.type));
        w.key("name").string(s.name);
        w.key("bounds");
        write_bounds(w, s.bounds);
        w.key("setup");
        write_setup(w, s.setup);
        w.key("screen").u64(s.screen);
        w.key("id").uuid(s.id);
        w.end_object();
      },
      widget);
}

std::string widget_to_json_text(const Widget& widget) {
  std::string out;
  json::TextWriter w(out);
  write_widget(w, widget);
  return out;
}

json::Result<nlohmann::json> serialize_widget(const Widget& widget) {
  return std::visit(
      [](const auto& s) -> json::Result<nlohmann::json> {
        nlohmann::json obj = nlohmann::json::object();
        json::json_put_string(obj, "type", widget_tag(s.type));
        json::json_put_string(obj, "name", s.name);
        json::json_put_u64(obj, "screen", s.screen);
        json::json_put_uuid(obj, "id", s.id);
        // Both puts run before first_failure looks at their results, so the set-up is attempted
        // even when the bounds fail; on failure the half-filled object is dropped.
        if (auto st = detail::first_failure(
                {json_put_bounds(obj, "bounds", s.bounds), put_setup(obj, "setup", s.setup)});
            !st)
          return json::fail(std::move(st).error());
        return obj;
      },
      widget);
}

}  // namespace vortiq::records::widget
