// The typed settings of two widget types: the goal bar (`GoalSettings` with its `GoalItem`s) and the
// trigger table "table2" (`Table2Settings` with `Border` and `Font`). Every field but an item's amount
// has a default, taken per absent key; null is never absent.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::widget {

struct GoalItem {
  double amount = 0;
};

// Keys in camel case: "barColor", "barBackgroundColor", "textColor", "items", "target".
struct GoalSettings {
  std::string bar_color;
  std::string bar_background_color;
  std::string text_color;
  std::vector<GoalItem> items;
  std::vector<json::Uuid> target;  // ids of the actions the goal runs
};

struct Border {
  std::string color = "rgba(255, 255, 0, 1)";
  double size = 1.0;
};

struct Font {
  std::string color = "rgba(255, 255, 255, 1)";
};

// Keys equal to the member names.
struct Table2Settings {
  std::uint64_t item_size = 1;
  std::uint64_t columns = 5;
  std::uint64_t spacing = 1;
  bool border_active = true;
  double scroll_x = 0.0;
  Border border;
  Font font;
};

// "blue", "cyan", "white", one item of 200.0, no target.
GoalSettings goal_settings_default();
Table2Settings table2_settings_default();

json::Result<GoalSettings> deserialize_goal_settings(json::Reader& r);
json::Result<GoalItem> deserialize_goal_item(json::Reader& r);
json::Result<Table2Settings> deserialize_table2_settings(json::Reader& r);
json::Result<Border> deserialize_border(json::Reader& r);
json::Result<Font> deserialize_font(json::Reader& r);

// Text forms, keys in field order.
void write_goal_settings(json::TextWriter& w, const GoalSettings& s);
void write_table2_settings(json::TextWriter& w, const Table2Settings& s);

json::Status json_put_goal_items(nlohmann::json& obj, std::string_view key,
                                 const std::vector<GoalItem>& items);
json::Status json_put_goal_settings(nlohmann::json& obj, std::string_view key, const GoalSettings& s);
json::Status json_put_border(nlohmann::json& obj, std::string_view key, const Border& b);
json::Status json_put_font(nlohmann::json& obj, std::string_view key, const Font& f);
json::Status json_put_table2_settings(nlohmann::json& obj, std::string_view key, const Table2Settings& s);

}  // namespace vortiq::records::widget
