#include "vortiq/platform/framework/json_text.hpp"

#include "vortiq/json/write.hpp"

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

// The library's own dump, byte for byte, without its per-value overhead: every emit goes through here,
// a live event's notification once per event. What the fast writer leaves to the library (binary and
// discarded values) is written by the library itself; what it refuses stays refused.
bool append_compact(std::string& out, const nlohmann::json& v) {
  if (json::append_library_compact(out, v)) return true;
  if (!all_finite(v)) return false;
  try {
    out.append(v.dump());  // strict: throws on a string that is no UTF-8
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return true;
}

expected<std::string, Error> write_compact(const nlohmann::json& value) {
  std::string out;
  if (append_compact(out, value)) return out;
  // Refused: the reason, as the library's own dump gives it.
  if (!all_finite(value))
    return unexpected(Error{"payload holds a number that JSON cannot write (NaN or infinity)"});
  try {
    (void)value.dump();
  } catch (const nlohmann::json::exception& e) {
    return unexpected(Error{std::string("payload cannot be written as JSON: ") + e.what()});
  }
  return unexpected(Error{"payload cannot be written as JSON"});
}

}  // namespace vortiq::platform::framework::detail
