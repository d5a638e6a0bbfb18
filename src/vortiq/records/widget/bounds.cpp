/*
 * Carries a widget's bounds between JSON and the Bounds struct: read from a reader, written as
 * text, or built as a JSON value and put under a key. The nine keys are spelt out separately in
 * the reader and in both writers, so a key changed in one place must change in all three, or the
 * written value is no longer found on reading.
 */
#include "vortiq/records/widget/bounds.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/records/widget/put_all.hpp"

namespace vortiq::records::widget {

json::Result<Bounds> deserialize_bounds(json::Reader& r) {
  // The order of the fields is also their position in the array form: [true, false] sets is_locked
  // and clears is_visible, and the rest keep the values of Bounds{}.
  return json::read_struct(
      r, "Bounds", Bounds{}, json::defaulted("isLocked", &Bounds::is_locked),
      json::defaulted("isVisible", &Bounds::is_visible), json::defaulted("fliped", &Bounds::flipped),
      json::defaulted("transform", &Bounds::transform), json::defaulted("width", &Bounds::width),
      json::defaulted("height", &Bounds::height), json::defaulted("x", &Bounds::x),
      json::defaulted("y", &Bounds::y), json::defaulted("scale", &Bounds::scale));
}

void write_bounds(json::TextWriter& w, const Bounds& b) {
  w.begin_object();
  w.key("isLocked").boolean(b.is_locked);
  w.key("isVisible").boolean(b.is_visible);
  w.key("fliped").boolean(b.flipped);
  w.key("transform").string(b.transform);
  w.key("width").f64(b.width);
  w.key("height").f64(b.height);
  w.key("x").f64(b.x);
  w.key("y").f64(b.y);
  w.key("scale").f64(b.scale);
  w.end_object();
}

json::Result<nlohmann::json> serialize_bounds(const Bounds& b) {
  nlohmann::json obj = nlohmann::json::object();
  json::json_put_bool(obj, "isLocked", b.is_locked);
  json::json_put_bool(obj, "isVisible", b.is_visible);
  json::json_put_bool(obj, "fliped", b.flipped);
  json::json_put_string(obj, "transform", b.transform);
  // All five puts run, left to right, before the check; if x and scale both fail, the error of x
  // is returned and obj is dropped.
  if (auto s = detail::first_failure({json::json_put_f64(obj, "width", b.width),
                                      json::json_put_f64(obj, "height", b.height),
                                      json::json_put_f64(obj, "x", b.x), json::json_put_f64(obj, "y", b.y),
                                      json::json_put_f64(obj, "scale", b.scale)});
      !s)
    return json::fail(std::move(s).error());
  return obj;
}

json::Status json_put_bounds(nlohmann::json& obj, std::string_view key, const Bounds& b) {
  return json::json_put_value(obj, key, serialize_bounds(b));
}

}  // namespace vortiq::records::widget
