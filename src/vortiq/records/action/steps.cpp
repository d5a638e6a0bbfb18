/*
 * Forwards reading and writing of key lists and asset references to the key-name and
 * asset-reference functions, so that the field descriptions of the steps reach those formats
 * through codecs.
 */
#include "vortiq/records/action/steps.hpp"

#include "vortiq/keys/keyname_json/keyname_json.hpp"

namespace vortiq::records::action {

json::Result<std::vector<KeyName>> KeyListCodec::read(json::Reader& r) {
  return keys::keyname_json::read_key_list(r);
}

void KeyListCodec::text(json::TextWriter& w, const std::vector<KeyName>& keys) {
  keys::keyname_json::write_key_list(w, keys);
}

// Takes the object and key rather than returning a value, so the caller must check the status.
json::Status KeyListCodec::put(nlohmann::json& obj, std::string_view key, const std::vector<KeyName>& keys) {
  return keys::keyname_json::json_put_key_list(obj, key, keys);
}

json::Result<AssetRef> AssetRefCodec::read(json::Reader& r) {
  return asset_ref::deserialize_asset_ref(r);
}

void AssetRefCodec::text(json::TextWriter& w, const AssetRef& a) {
  asset_ref::write_asset_ref(w, a);
}

void AssetRefCodec::stored(json::TextWriter& w, const AssetRef& a) {
  asset_ref::write_stored_asset_ref(w, a);
}

// Returns a plain value, not a Result, so callers get no error to pass on.
nlohmann::json AssetRefCodec::value(const AssetRef& a) {
  return asset_ref::asset_ref_to_json_value(a);
}

}  // namespace vortiq::records::action
