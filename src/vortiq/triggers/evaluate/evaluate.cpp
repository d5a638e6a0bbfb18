#include "vortiq/triggers/evaluate/evaluate.hpp"

#include "vortiq/base/utf8.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/platform/framework/framework.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace vortiq::triggers::evaluate {

namespace {

using Json = nlohmann::json;
using records::trigger::IndexPairView;
using IdSet = std::unordered_set<json::Uuid>;

const IdSet* ids_of(const Events& list, std::string_view key, std::string_view text) {
  const auto& ids = list.index_key().ids;
  auto it = ids.find(IndexPairView{key, text});
  return it == ids.end() ? nullptr : &it->second;
}

// Every candidate id; the caller holds the lookup index's read lock.
std::vector<json::Uuid> candidates(const Events& list, const std::string& type, const Json& event) {
  const IdSet* of_type = ids_of(list, "type", type);
  if (!of_type) return {};
  if (type == "hotkey" || type == "pix") return {of_type->begin(), of_type->end()};
  if (type != "tiktok") return {};
  auto sub_type = event.is_object() ? event.find("sub_type") : event.end();
  if (!event.is_object() || sub_type == event.end() || !sub_type->is_string()) return {};
  const IdSet* of_sub_type = ids_of(list, "sub_type", sub_type->get_ref<const std::string&>());
  if (!of_sub_type) return {};
  const IdSet& smaller = of_type->size() <= of_sub_type->size() ? *of_type : *of_sub_type;
  const IdSet& larger = &smaller == of_type ? *of_sub_type : *of_type;
  std::vector<json::Uuid> both;
  both.reserve(smaller.size());
  for (const auto& id : smaller)
    if (larger.contains(id)) both.push_back(id);
  return both;
}

template <class Int>
void append_int(std::string& out, Int v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// Appends `v` as the value's own dump prints it, which is what App::emit sends; false where emit refuses
// the value (a number that is not finite, a string that is no UTF-8), and what was appended is then to be
// thrown away. Parsed values are at most a few levels deep, so recursion is safe here.
bool append_as_dumped(std::string& out, const Json& v) {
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
        if (!append_as_dumped(out, member)) return false;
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
        if (!append_as_dumped(out, element)) return false;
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
    case Json::value_t::number_unsigned: append_int(out, v.get<std::uint64_t>()); return true;
    case Json::value_t::number_integer: append_int(out, v.get<std::int64_t>()); return true;
    case Json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) return false;
      out.append(v.dump());  // the value's own float form ("1e+20", not the stored form's "1e20")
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

}  // namespace

nlohmann::json event_triggered_json(std::string_view type, const nlohmann::json& event,
                                    const std::vector<TriggerMatch>& matches) {
  return nlohmann::json{{"actions", matcher::trigger_matches_json(matches)}, {"payload", event}, {"type", type}};
}

std::optional<std::string> event_triggered_text(std::string_view type, const nlohmann::json& event,
                                                const std::vector<TriggerMatch>& matches) {
  std::string out;
  out.reserve(256 + 128 * matches.size());
  out.append(R"({"actions":[)");
  bool first = true;
  for (const auto& match : matches) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    append_int(out, match.count);
    out.append(",[");
    for (std::size_t i = 0; i < match.targets.size(); ++i) {
      if (i != 0) out.push_back(',');
      out.push_back('"');
      match.targets[i].append_to(out);
      out.push_back('"');
    }
    out.append("],");
    if (match.state) {
      if (!append_as_dumped(out, *match.state)) return std::nullopt;
    } else {
      out.append("{}");
    }
    out.push_back(']');
  }
  out.append(R"(],"payload":)");
  if (!append_as_dumped(out, event)) return std::nullopt;
  out.append(R"(,"type":)");
  if (!utf8::valid(type)) return std::nullopt;
  json::append_string(out, type);
  out.push_back('}');
  return out;
}

rt::Task<std::optional<std::vector<TriggerMatch>>> evaluate_triggers(Events list, std::string type,
                                                                      nlohmann::json event, EvaluateOptions options) {
  // Held until every candidate is decided, the matcher's waits included: edits of the list wait for the
  // evaluation. Locks are taken without suspending when they are free, which they nearly always are.
  auto index_key = list.index_key().lock.try_read();
  if (!index_key) index_key.emplace(co_await list.index_key().lock.read());
  const auto ids = candidates(list, type, event);
  if (ids.empty()) co_return std::nullopt;
  // The trigger map is held too, so the candidates are matched where they are stored: an edit of the list
  // cannot come in between anyway, as it needs the lookup index held above.
  auto index = list.index().lock.try_read();
  if (!index) index.emplace(co_await list.index().lock.read());
  const auto& triggers = list.index().triggers;
  const matcher::PreparedEvent prepared(type, event);
  std::vector<TriggerMatch> matches;
  for (const auto& id : ids) {
    auto found = triggers.find(id);
    if (found == triggers.end()) continue;  // indexed, not yet stored, or removed since the selection
    // Decided at once when the trigger's state is free, which it nearly always is; awaited otherwise.
    auto decided = matcher::try_match_event(found->second, prepared, options.clock);
    if (!decided) decided.emplace(co_await matcher::trigger_match_event(found->second, prepared, options.clock));
    if (*decided) matches.push_back(std::move(**decided));
  }
  index.reset();
  index_key.reset();
  if (matches.empty()) co_return std::nullopt;
  // Written as text once: a tree of the event and every match's state, printed again by the emit, would
  // cost each event a copy of all of it. Where the emit would refuse the value, nothing is sent, as before.
  if (auto notification = event_triggered_text(type, event, matches)) {
    if (options.notify) {
      options.notify(std::move(*notification));
    } else {
      (void)hub::handles::app_handle().emit_json_text("event_triggered", std::move(*notification));
    }
  }
  co_return matches;
}

}  // namespace vortiq::triggers::evaluate
