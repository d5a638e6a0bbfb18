// Shared by the value writers of this module.
#pragma once

#include <utility>

#include <nlohmann/json.hpp>

#include "vortiq/json/error.hpp"

namespace vortiq::records::action::detail {

// The object built so far, or the first failing put (the object is dropped then).
inline json::Result<nlohmann::json> finish(nlohmann::json&& obj, json::Status s) {
  if (!s) return json::fail(std::move(s).error());
  if (obj.is_null()) obj = nlohmann::json::object();
  return std::move(obj);
}

}  // namespace vortiq::records::action::detail
