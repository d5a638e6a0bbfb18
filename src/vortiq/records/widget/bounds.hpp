// Where a widget stands on its overlay screen. Keys: "isLocked", "isVisible", "fliped" (one p),
// "transform", "width", "height", "x", "y", "scale"; a key spelt like the field is not known.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::widget {

struct Bounds {
  bool is_locked = false;
  bool is_visible = true;
  bool flipped = false;
  std::string transform;
  double width = 200.0;
  double height = 200.0;
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;
};

// Every key optional: {} and [] give the defaults; up to nine elements by position.
json::Result<Bounds> deserialize_bounds(json::Reader& r);

void write_bounds(json::TextWriter& w, const Bounds& b);
json::Result<nlohmann::json> serialize_bounds(const Bounds& b);
json::Status json_put_bounds(nlohmann::json& obj, std::string_view key, const Bounds& b);

}  // namespace vortiq::records::widget
