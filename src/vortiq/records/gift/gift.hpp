// A gift of the live platform's catalogue, as cached in the data folder and sent to the front end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/gift/icon_url.hpp"

namespace vortiq::records::gift {

struct Gift {
  std::string name;
  std::string id;  // the platform's identifier, kept as text
  IconUrl icon_url;
  std::uint64_t diamonds = 0;
  std::optional<std::filesystem::path> icon_path;  // a local copy of the picture
};

// One gift: an object with "name", "id", "icon_url", "diamonds" (required) and "icon_path", or the
// array of the five.
json::Result<Gift> deserialize_gift(json::Reader& r);
// An array of gifts; the first one that does not read fails the list.
json::Result<std::vector<Gift>> deserialize_gift_list(json::Reader& r);

// The list as an array of gift objects, keys in field order: pretty (two-space indent) for the cache
// file, compact for the event "tiktok::available-gifts". Fails only on a path that is not UTF-8.
json::Result<std::string> gift_to_json_text(std::span<const Gift> gifts, json::Style style);

}  // namespace vortiq::records::gift
