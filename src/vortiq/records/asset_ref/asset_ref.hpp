// A record's pointer to a stored file: the name shown for it and, when the store holds it, a counted handle.
//   text:  {"name":"song.mp3","asset":"<hash>"}  (null when no asset is held)
//   value: the same members, sorted ("asset", "name")
// Reading looks "asset" up in the process-wide store (assets::asset_store()); a found asset gains one
// reference, which the record gives back when it is dropped, also when an enclosing read fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vortiq/assets/asset.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::asset_ref {

struct AssetRef {
  std::string name;
  assets::AssetHandle asset;

  friend bool operator==(const AssetRef&, const AssetRef&) = default;
};

// The "asset" member: null gives none; a string is looked up exactly, and an unknown text gives none (it is
// not kept). Any other kind fails with the expectation "a string".
json::Result<assets::AssetHandle> asset_ref_resolve(json::Reader& r);

// An object with "name" and "asset", both required, or the array [name, asset].
json::Result<AssetRef> deserialize_asset_ref(json::Reader& r);
// null gives none; anything else is read as an AssetRef.
json::Result<std::optional<AssetRef>> asset_ref_from_value(nlohmann::json&& value);

void write_asset_ref(json::TextWriter& w, const AssetRef& a);
// The stored form: the object its JSON value prints, keys sorted ("asset", "name").
void write_stored_asset_ref(json::TextWriter& w, const AssetRef& a);
std::string asset_ref_to_json_text(const AssetRef& a);
nlohmann::json asset_ref_to_json_value(const AssetRef& a);

// The held asset's hash, or null.
void json_put_asset_hash(nlohmann::json& obj, std::string_view key, const assets::AssetHandle& asset);
void json_put_asset_ref(nlohmann::json& obj, std::string_view key, const AssetRef& a);
void json_put_optional_asset_ref(nlohmann::json& obj, std::string_view key, const std::optional<AssetRef>& a);
// A map from names to AssetRefs, as an object.
template <class Map>
void json_put_asset_ref_list(nlohmann::json& obj, std::string_view key, const Map& refs) {
  nlohmann::json m = nlohmann::json::object();
  for (const auto& [name, ref] : refs) m[std::string(name)] = asset_ref_to_json_value(ref);
  json::json_put_json_object(obj, key, m);
}

}  // namespace vortiq::records::asset_ref
