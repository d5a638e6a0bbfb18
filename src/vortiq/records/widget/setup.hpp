// A widget's set-up: the settings of its type and the named assets its overlay page shows.
// Keys "settings" and "assets"; the array form is [settings, assets].
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/asset_ref/asset_ref.hpp"
#include "vortiq/records/widget/settings.hpp"

namespace vortiq::records::widget {

// Name to asset reference; each reference to a stored asset holds one count on it while it is in the map.
using AssetMap = std::map<std::string, asset_ref::AssetRef, std::less<>>;

template <class Settings>
struct Setup {
  Settings settings;
  AssetMap assets;
};
using GoalSetup = Setup<GoalSettings>;
using Table2Setup = Setup<Table2Settings>;
// The eight types without typed settings keep a free JSON object.
using GenericSetup = Setup<nlohmann::json>;

// The set-up of a widget read without "setup": the type's default settings and no assets.
GoalSetup goal_setup_default();
Table2Setup table2_setup_default();
GenericSetup generic_setup_default();

// An object of name to AssetRef; a repeated name keeps the last reference (the earlier one is released).
json::Result<AssetMap> deserialize_asset_map(json::Reader& r);
json::Result<GoalSetup> deserialize_goal_setup(json::Reader& r);
json::Result<Table2Setup> deserialize_table2_setup(json::Reader& r);
json::Result<GenericSetup> deserialize_generic_setup(json::Reader& r);

void write_setup(json::TextWriter& w, const GoalSetup& s);
void write_setup(json::TextWriter& w, const Table2Setup& s);
void write_setup(json::TextWriter& w, const GenericSetup& s);

json::Status json_put_goal_setup(nlohmann::json& obj, std::string_view key, const GoalSetup& s);
json::Status json_put_table2_setup(nlohmann::json& obj, std::string_view key, const Table2Setup& s);
void json_put_generic_setup(nlohmann::json& obj, std::string_view key, const GenericSetup& s);

// The set-up the front end sends when it creates a widget: settings may be any value (absent: null);
// it is put under "setup" of the new widget's object and read again as that type's set-up.
struct StandaloneSetup {
  nlohmann::json settings;
  AssetMap assets;
};
json::Result<StandaloneSetup> deserialize_standalone_setup(json::Reader& r);
void json_put_standalone_setup(nlohmann::json& obj, std::string_view key, const StandaloneSetup& s);

}  // namespace vortiq::records::widget
