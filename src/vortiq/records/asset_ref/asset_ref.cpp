/*
 * Converts between JSON and a name with its counted file handle. Reading takes the hash text
 * through asset_ref_resolve, so a handle comes from the store alone; writing needs just the record
 * and puts null for an empty handle. One set of functions prints straight into a TextWriter, the
 * other builds nlohmann values, and the optional and list forms are built on the single-record
 * ones.
 */
#include "vortiq/records/asset_ref/asset_ref.hpp"

#include "vortiq/assets/store.hpp"
#include "vortiq/json/read.hpp"

namespace vortiq::records::asset_ref {

json::Result<assets::AssetHandle> asset_ref_resolve(json::Reader& r) {
  auto hash = json::read_optional(r, json::read_string);
  if (!hash) return json::fail(std::move(hash).error());
  if (!*hash) return assets::AssetHandle();
  // Without a store the hash has been read but cannot be resolved: the record loads with an empty
  // handle, and writing it back then gives null instead of the hash.
  const auto* store = assets::asset_store();
  if (!store) return assets::AssetHandle();
  // The lookup holds the store lock only for the search; the count changes after it is let go.
  auto found = store->lookup(**hash);
  if (!found) return assets::AssetHandle();
  return assets::AssetHandle(std::move(*found));
}

json::Result<AssetRef> deserialize_asset_ref(json::Reader& r) {
  return json::read_struct(r, "AssetRef", AssetRef{}, json::required("name", &AssetRef::name),
                           json::required("asset", &AssetRef::asset, asset_ref_resolve));
}

json::Result<std::optional<AssetRef>> asset_ref_from_value(nlohmann::json&& value) {
  return json::from_value(std::move(value),
                          [](json::Reader& r) { return json::read_optional(r, deserialize_asset_ref); });
}

void write_asset_ref(json::TextWriter& w, const AssetRef& a) {
  w.begin_object().key("name").string(a.name).key("asset");
  if (a.asset)
    w.string(a.asset->hash());
  else
    w.null();
  w.end_object();
}

// The keys are put in sorted order by hand, because nlohmann::json sorts an object's keys and this
// text has to match what asset_ref_to_json_value prints. A member added to one must go into the
// other at its sorted place.
void write_stored_asset_ref(json::TextWriter& w, const AssetRef& a) {
  w.begin_object().key("asset");
  if (a.asset)
    w.string(assets::asset_id(*a.asset));
  else
    w.null();
  w.key("name").string(a.name).end_object();
}

std::string asset_ref_to_json_text(const AssetRef& a) {
  std::string out;
  json::TextWriter w(out);
  write_asset_ref(w, a);
  return out;
}

void json_put_asset_hash(nlohmann::json& obj, std::string_view key, const assets::AssetHandle& asset) {
  json::json_put_json_object(obj, key,
                             asset ? nlohmann::json(assets::asset_id(*asset)) : nlohmann::json(nullptr));
}

nlohmann::json asset_ref_to_json_value(const AssetRef& a) {
  nlohmann::json o = nlohmann::json::object();
  json::json_put_string(o, "name", a.name);
  json_put_asset_hash(o, "asset", a.asset);
  return o;
}

void json_put_asset_ref(nlohmann::json& obj, std::string_view key, const AssetRef& a) {
  json::json_put_json_object(obj, key, asset_ref_to_json_value(a));
}

void json_put_optional_asset_ref(nlohmann::json& obj, std::string_view key,
                                 const std::optional<AssetRef>& a) {
  json::json_put_json_object(obj, key, a ? asset_ref_to_json_value(*a) : nlohmann::json(nullptr));
}

}  // namespace vortiq::records::asset_ref
