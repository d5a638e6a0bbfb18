/*
 * Reads and writes key names as JSON, taking both the spelling and the order from the keyname
 * table. Reading goes through one variant table built on first use, and the list and set readers
 * are layers over the single-key reader. Writing exists twice, once for a text writer and once for
 * nlohmann values, and the two must keep the same shape so that either output reads back.
 */
#include "vortiq/keys/keyname_json/keyname_json.hpp"

#include "vortiq/json/read.hpp"

namespace vortiq::keys::keyname_json {
namespace {

using keyname::Key;

// Built once, on the first read; initialisation of a function-local static is thread-safe, and
// later calls share the same table.
const json::Variants<KeyName>& variants() {
  static const json::Variants<KeyName> table = [] {
    std::vector<json::Variant<KeyName>> vs;
    const auto& names = keyname::names();
    // Stops one short of the end because the last name, "Unknown", needs a variant with content.
    // The index doubles as the enumerator's value.
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
      vs.push_back(json::unit_variant<KeyName>(names[i], KeyName(static_cast<Key>(i))));
    vs.push_back(json::content_variant<KeyName>(names.back(), [](json::Reader& r) -> json::Result<KeyName> {
      auto code = json::read_u32(r);
      if (!code) return json::fail(std::move(code).error());
      return KeyName::unknown(*code);
    }));
    return json::Variants<KeyName>(std::move(vs));
  }();
  return table;
}

}  // namespace

json::Result<KeyName> read_key_name(json::Reader& r) {
  return json::read_external_enum(r, variants());
}

json::Result<std::vector<KeyName>> read_key_list(json::Reader& r) {
  return json::read_list(r, read_key_name);
}

// Reads the whole array first, so one bad entry fails the set. Elements sort by key and then by
// code, so two Unknown keys merge only when their codes are equal.
json::Result<std::set<KeyName>> read_key_set(json::Reader& r) {
  auto keys = read_key_list(r);
  if (!keys) return json::fail(std::move(keys).error());
  return std::set<KeyName>(keys->begin(), keys->end());
}

void write_key_name(json::TextWriter& w, const KeyName& key) {
  if (key.is_unknown()) {
    // Code 30 is written as {"Unknown":30}.
    w.begin_object().key(keyname::name(Key::Unknown)).u64(key.code()).end_object();
    return;
  }
  w.string(keyname::name(key.key()));
}

void write_key_list(json::TextWriter& w, std::span<const KeyName> keys) {
  w.begin_array();
  for (const auto& k : keys) write_key_name(w, k);
  w.end_array();
}

// The value twin of write_key_name; a change to one form has to be made in both.
nlohmann::json key_name_value(const KeyName& key) {
  if (key.is_unknown())
    return nlohmann::json::object(
        {{std::string(keyname::name(Key::Unknown)), static_cast<std::uint64_t>(key.code())}});
  return std::string(keyname::name(key.key()));
}

json::Status json_put_key_list(nlohmann::json& obj, std::string_view key, std::span<const KeyName> keys) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& k : keys) a.push_back(key_name_value(k));
  return json::json_put_value(obj, key, std::move(a));
}

}  // namespace vortiq::keys::keyname_json
