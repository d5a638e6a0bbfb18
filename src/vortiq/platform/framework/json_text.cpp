#include "vortiq/platform/framework/json_text.hpp"

#include "vortiq/base/utf8.hpp"
#include "vortiq/json/number.hpp"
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
// a live event's notification once per event. Recursive as the dump is.
bool append_compact(std::string& out, const nlohmann::json& v) {
  using Json = nlohmann::json;
  switch (v.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (!utf8::valid(key)) return false;
        json::append_string(out, key);
        out.push_back(':');
        if (!append_compact(out, member)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : v.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_compact(out, element)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      if (!utf8::valid(text)) return false;
      json::append_string(out, text);
      return true;
    }
    case Json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return true;
    case Json::value_t::null: out.append("null"); return true;
    case Json::value_t::number_unsigned: json::append_int(out, v.get<std::uint64_t>()); return true;
    case Json::value_t::number_integer: json::append_int(out, v.get<std::int64_t>()); return true;
    case Json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) return false;
      out.append(v.dump());  // the library's float form ("1e+20", where the stored form has "1e20")
      return true;
    default:
      try {
        out.append(v.dump());
      } catch (const Json::exception&) {
        return false;
      }
      return true;
  }
}

expected<std::string, Error> write_compact(const nlohmann::json& value) {
  std::string out;
  if (append_compact(out, value)) return out;
  // Refused: the reason, as the library's own dump gives it.
  if (!all_finite(value)) return unexpected(Error{"payload holds a number that JSON cannot write (NaN or infinity)"});
  try {
    (void)value.dump();
  } catch (const nlohmann::json::exception& e) {
    return unexpected(Error{std::string("payload cannot be written as JSON: ") + e.what()});
  }
  return unexpected(Error{"payload cannot be written as JSON"});
}

}  // namespace vortiq::platform::framework::detail
