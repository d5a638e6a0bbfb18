// JSON forms of key names: a named key is its name as a string, Unknown is {"Unknown": code}. On reading any
// name may also come as a one-member object whose value is null ({"KeyA": null}); Unknown must carry its
// code.
#pragma once

#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/keys/keyname/keyname.hpp"

namespace vortiq::keys::keyname_json {

using keyname::KeyName;

json::Result<KeyName> read_key_name(json::Reader& r);
// An array of key names in order, repeats kept.
json::Result<std::vector<KeyName>> read_key_list(json::Reader& r);
// An array of key names as a set: equal keys merge.
json::Result<std::set<KeyName>> read_key_set(json::Reader& r);

void write_key_name(json::TextWriter& w, const KeyName& key);
void write_key_list(json::TextWriter& w, std::span<const KeyName> keys);
nlohmann::json key_name_value(const KeyName& key);
json::Status json_put_key_list(nlohmann::json& obj, std::string_view key, std::span<const KeyName> keys);

}  // namespace vortiq::keys::keyname_json
