/*
 * Reads and writes a widget's setup, a pair of "settings" and "assets", for typed settings (goal,
 * table2) and for free JSON settings. The public functions mostly choose a default, a settings
 * reader or a settings writer and pass it to the shared templates above them. Setups with typed
 * settings can fail when put into a JSON value; those with free settings cannot.
 */
#include "vortiq/records/widget/setup.hpp"

#include "vortiq/json/read.hpp"

namespace vortiq::records::widget {
namespace {

// S is the settings type and read_settings its reader. What init holds remains for an absent key,
// so the caller must pass a complete default rather than an empty Setup<S>.
template <class S, class F>
json::Result<Setup<S>> read_setup(json::Reader& r, Setup<S> init, F read_settings) {
  return json::read_struct(r, "Setup", std::move(init),
                           json::defaulted("settings", &Setup<S>::settings, read_settings),
                           json::defaulted("assets", &Setup<S>::assets, deserialize_asset_map));
}

json::Result<nlohmann::json> read_free_settings(json::Reader& r) {
  return json::read_object(r);
}

void write_assets(json::TextWriter& w, const AssetMap& assets) {
  w.begin_object();
  for (const auto& [name, ref] : assets) {
    w.key(name);
    asset_ref::write_asset_ref(w, ref);
  }
  w.end_object();
}

// put_settings is called with the new object, the key "settings" and the settings, the shape
// shared by json_put_goal_settings and json_put_table2_settings.
template <class SetupT, class PutSettings>
json::Status put_setup(nlohmann::json& obj, std::string_view key, const SetupT& s, PutSettings put_settings) {
  nlohmann::json v = nlohmann::json::object();
  asset_ref::json_put_asset_ref_list(v, "assets", s.assets);
  // A failure here returns before obj gets the key, and the assets already put go away with v.
  VQ_TRY_VOID(put_settings(v, "settings", s.settings));
  return json::json_put_value(obj, key, std::move(v));
}

// Free settings are parsed JSON, which holds no number that is not finite: nothing to fail.
template <class SetupT>
void put_free_setup(nlohmann::json& obj, std::string_view key, const SetupT& s) {
  nlohmann::json v = nlohmann::json::object();
  asset_ref::json_put_asset_ref_list(v, "assets", s.assets);
  json::json_put_json_object(v, "settings", s.settings);
  json::json_put_json_object(obj, key, v);
}

}  // namespace

GoalSetup goal_setup_default() {
  return GoalSetup{goal_settings_default(), {}};
}
Table2Setup table2_setup_default() {
  return Table2Setup{table2_settings_default(), {}};
}
GenericSetup generic_setup_default() {
  // An explicit object, since a default JSON value is null and absent settings would then be null
  // instead of {}.
  return GenericSetup{nlohmann::json::object(), {}};
}

json::Result<AssetMap> deserialize_asset_map(json::Reader& r) {
  return json::read_map(r, asset_ref::deserialize_asset_ref);
}

json::Result<GoalSetup> deserialize_goal_setup(json::Reader& r) {
  // Without "settings" the goal still gets its three colours and the item of 200.0, because they
  // come in with the default passed here.
  return read_setup(r, goal_setup_default(), deserialize_goal_settings);
}

json::Result<Table2Setup> deserialize_table2_setup(json::Reader& r) {
  return read_setup(r, table2_setup_default(), deserialize_table2_settings);
}

json::Result<GenericSetup> deserialize_generic_setup(json::Reader& r) {
  return read_setup(r, generic_setup_default(), read_free_settings);
}

void write_setup(json::TextWriter& w, const GoalSetup& s) {
  // The text form puts settings before assets; the JSON value built by put_setup sorts its keys,
  // so there assets come first.
  w.begin_object().key("settings");
  write_goal_settings(w, s.settings);
  w.key("assets");
  write_assets(w, s.assets);
  w.end_object();
}

void write_setup(json::TextWriter& w, const Table2Setup& s) {
  w.begin_object().key("settings");
  write_table2_settings(w, s.settings);
  w.key("assets");
  write_assets(w, s.assets);
  w.end_object();
}

void write_setup(json::TextWriter& w, const GenericSetup& s) {
  // Free settings have no field list, so the stored JSON value is written whole.
  w.begin_object().key("settings").value(s.settings);
  w.key("assets");
  write_assets(w, s.assets);
  w.end_object();
}

json::Status json_put_goal_setup(nlohmann::json& obj, std::string_view key, const GoalSetup& s) {
  return put_setup(obj, key, s, json_put_goal_settings);
}

json::Status json_put_table2_setup(nlohmann::json& obj, std::string_view key, const Table2Setup& s) {
  return put_setup(obj, key, s, json_put_table2_settings);
}

void json_put_generic_setup(nlohmann::json& obj, std::string_view key, const GenericSetup& s) {
  put_free_setup(obj, key, s);
}

json::Result<StandaloneSetup> deserialize_standalone_setup(json::Reader& r) {
  // No settings reader is passed, unlike in read_setup: the field is read by whatever
  // json::defaulted picks for its type.
  return json::read_struct(r, "Setup", StandaloneSetup{},
                           json::defaulted("settings", &StandaloneSetup::settings),
                           json::defaulted("assets", &StandaloneSetup::assets, deserialize_asset_map));
}

void json_put_standalone_setup(nlohmann::json& obj, std::string_view key, const StandaloneSetup& s) {
  // Works with the same template as GenericSetup because only the member names settings and assets
  // are asked for.
  put_free_setup(obj, key, s);
}

}  // namespace vortiq::records::widget
