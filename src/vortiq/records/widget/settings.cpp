/*
 * Reads and writes the typed settings of the goal bar and of table2. Reading starts from a
 * complete default value and replaces the fields whose keys are present; nested items, border and
 * font have readers of their own. Writing has two separate paths, text through a TextWriter and a
 * JSON value through the json_put functions, and only the second reports failures. Keys are
 * repeated in the reader and in both writers, so they have to change together.
 */
#include "vortiq/records/widget/settings.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/records/widget/put_all.hpp"

namespace vortiq::records::widget {
namespace {

using detail::first_failure;

// Gives read_u64 the one-argument shape that json::defaulted takes for a field reader, with
// "usize" as the type name.
json::Result<std::uint64_t> read_usize(json::Reader& r) {
  return json::read_u64(r, "usize");
}

json::Result<std::vector<GoalItem>> read_goal_items(json::Reader& r) {
  return json::read_list(r, deserialize_goal_item);
}

}  // namespace

GoalSettings goal_settings_default() {
  // Filled by member order, so moving a colour in GoalSettings would swap values without a compile
  // error. A plain GoalSettings{} has empty colours and no items, which is why readers must start
  // from this function.
  return GoalSettings{"blue", "cyan", "white", {GoalItem{200.0}}, {}};
}

Table2Settings table2_settings_default() {
  // Unlike the goal's, these defaults stand in the member initializers, Border and Font included.
  return Table2Settings{};
}

json::Result<GoalSettings> deserialize_goal_settings(json::Reader& r) {
  // An object with only "barColor" set to "red" keeps "cyan", "white" and the single item of
  // 200.0.
  return json::read_struct(r, "Settings", goal_settings_default(),
                           json::defaulted("barColor", &GoalSettings::bar_color),
                           json::defaulted("barBackgroundColor", &GoalSettings::bar_background_color),
                           json::defaulted("textColor", &GoalSettings::text_color),
                           json::defaulted("items", &GoalSettings::items, read_goal_items),
                           json::defaulted("target", &GoalSettings::target));
}

json::Result<GoalItem> deserialize_goal_item(json::Reader& r) {
  // The 0 in GoalItem{} is only a starting value and never stands in for a missing key, because
  // amount is required.
  return json::read_struct(r, "Item", GoalItem{}, json::required("amount", &GoalItem::amount));
}

json::Result<Table2Settings> deserialize_table2_settings(json::Reader& r) {
  return json::read_struct(r, "Settings", table2_settings_default(),
                           json::defaulted("item_size", &Table2Settings::item_size, read_usize),
                           json::defaulted("columns", &Table2Settings::columns, read_usize),
                           json::defaulted("spacing", &Table2Settings::spacing, read_usize),
                           json::defaulted("border_active", &Table2Settings::border_active),
                           json::defaulted("scroll_x", &Table2Settings::scroll_x),
                           json::defaulted("border", &Table2Settings::border, deserialize_border),
                           json::defaulted("font", &Table2Settings::font, deserialize_font));
}

json::Result<Border> deserialize_border(json::Reader& r) {
  // A border that is present but partial is completed from Border{}: with only "size" given as 3,
  // the colour stays "rgba(255, 255, 0, 1)".
  return json::read_struct(r, "Border", Border{}, json::defaulted("color", &Border::color),
                           json::defaulted("size", &Border::size));
}

json::Result<Font> deserialize_font(json::Reader& r) {
  return json::read_struct(r, "Font", Font{}, json::defaulted("color", &Font::color));
}

void write_goal_settings(json::TextWriter& w, const GoalSettings& s) {
  w.begin_object();
  w.key("barColor").string(s.bar_color);
  w.key("barBackgroundColor").string(s.bar_background_color);
  w.key("textColor").string(s.text_color);
  w.key("items").begin_array();
  // Each item is an object of its own, not a bare number, as deserialize_goal_item expects; the
  // default settings give one object with amount 200.0.
  for (const auto& i : s.items) w.begin_object().key("amount").f64(i.amount).end_object();
  w.end_array();
  w.key("target").begin_array();
  for (const auto& id : s.target) w.uuid(id);
  w.end_array();
  w.end_object();
}

void write_table2_settings(json::TextWriter& w, const Table2Settings& s) {
  w.begin_object();
  w.key("item_size").u64(s.item_size);
  w.key("columns").u64(s.columns);
  w.key("spacing").u64(s.spacing);
  w.key("border_active").boolean(s.border_active);
  w.key("scroll_x").f64(s.scroll_x);
  // Border and font are written out here rather than by functions of their own, so their keys must
  // match deserialize_border and deserialize_font.
  w.key("border")
      .begin_object()
      .key("color")
      .string(s.border.color)
      .key("size")
      .f64(s.border.size)
      .end_object();
  w.key("font").begin_object().key("color").string(s.font.color).end_object();
  w.end_object();
}

json::Status json_put_goal_items(nlohmann::json& obj, std::string_view key,
                                 const std::vector<GoalItem>& items) {
  // Made an array from the start: a default JSON value is null, and an empty item list would then
  // be put as null instead of [].
  nlohmann::json a = nlohmann::json::array();
  for (const auto& i : items) {
    nlohmann::json item = nlohmann::json::object();
    // A failing amount ends the function before obj is touched, so no partial list is put.
    VQ_TRY_VOID(json::json_put_f64(item, "amount", i.amount));
    a.push_back(std::move(item));
  }
  return json::json_put_value(obj, key, std::move(a));
}

json::Status json_put_goal_settings(nlohmann::json& obj, std::string_view key, const GoalSettings& s) {
  // Everything is gathered in v and reaches obj only in the last step, so a failing item leaves
  // obj without the key. The order of the puts does not show in the result, as a JSON value sorts
  // its keys.
  nlohmann::json v = nlohmann::json::object();
  json::json_put_string(v, "barColor", s.bar_color);
  json::json_put_string(v, "barBackgroundColor", s.bar_background_color);
  json::json_put_string(v, "textColor", s.text_color);
  json::json_put_uuid_list(v, "target", s.target);
  VQ_TRY_VOID(json_put_goal_items(v, "items", s.items));
  return json::json_put_value(obj, key, std::move(v));
}

json::Status json_put_border(nlohmann::json& obj, std::string_view key, const Border& b) {
  nlohmann::json v = nlohmann::json::object();
  json::json_put_string(v, "color", b.color);
  // The size is the only member here whose put can fail; json_put_font has no number and needs no
  // such check.
  VQ_TRY_VOID(json::json_put_f64(v, "size", b.size));
  return json::json_put_value(obj, key, std::move(v));
}

json::Status json_put_font(nlohmann::json& obj, std::string_view key, const Font& f) {
  nlohmann::json v = nlohmann::json::object();
  json::json_put_string(v, "color", f.color);
  return json::json_put_value(obj, key, std::move(v));
}

json::Status json_put_table2_settings(nlohmann::json& obj, std::string_view key, const Table2Settings& s) {
  nlohmann::json v = nlohmann::json::object();
  json::json_put_u64(v, "item_size", s.item_size);
  json::json_put_u64(v, "columns", s.columns);
  json::json_put_u64(v, "spacing", s.spacing);
  json::json_put_bool(v, "border_active", s.border_active);
  // The three puts all run, in this order, before any result is looked at: if both scroll_x and
  // the border's size fail, the error of scroll_x is returned. The half-filled v is then dropped
  // and obj stays as it was.
  if (auto st = first_failure({json::json_put_f64(v, "scroll_x", s.scroll_x),
                               json_put_border(v, "border", s.border), json_put_font(v, "font", s.font)});
      !st)
    return st;
  return json::json_put_value(obj, key, std::move(v));
}

}  // namespace vortiq::records::widget
