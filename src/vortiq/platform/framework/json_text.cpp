#include "vortiq/platform/framework/json_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vortiq::platform::framework::detail {
namespace {

// Iterative, so a deep value cannot exhaust the stack here.
bool all_finite(const nlohmann::json& root) {
  std::vector<const nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    const nlohmann::json* value = pending.back();
    pending.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) return false;
    if (value->is_structured()) {
      for (const auto& child : *value) pending.push_back(&child);
    }
  }
  return true;
}

}  // namespace

expected<std::string, Error> write_compact(const nlohmann::json& value) {
  if (!all_finite(value)) return unexpected(Error{"payload holds a number that JSON cannot write (NaN or infinity)"});
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return unexpected(Error{std::string("payload cannot be written as JSON: ") + e.what()});
  }
}

std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

}  // namespace vortiq::platform::framework::detail
