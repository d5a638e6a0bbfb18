/*
 * Upgrades profile JSON of format 1.0.0 or 2.0.0 in memory, one version per pass, up to 2.1.0. The
 * first step rebuilds the instruction trees of the actions through two functions that call each
 * other: one converts a node, the other gathers the converted children of a list. Each converted
 * instruction carries a level, by which wrap decides whether an outer setting fits on it or needs
 * a container around it. The second step reshapes events. Neither step looks at the version, so
 * the loop at the end has to stamp it after each one.
 */
#include "vortiq/profile/profileupdate.hpp"

#include "vortiq/json/access.hpp"
#include "vortiq/records/event/event.hpp"

#include <string_view>
#include <utility>

namespace vortiq::profile {

using nlohmann::json;

namespace {

using ::vortiq::json::member;

bool is_non_negative_integer(const json& v) {
  return ::vortiq::json::unsigned_of(v).has_value();
}

// Takes `key` out of `object` (which must be an object); null when it was not there.
std::optional<json> take(json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Moved out before the erase, which destroys the element. A key present with a null value comes
  // back as a JSON null, not as nullopt.
  json value = std::move(*it);
  object.erase(it);
  return value;
}

json method(std::string_view name) {
  return json{{"t", name}};
}

// Missing or unusable fields fall back to channel 0 and "Await". {"channel": 3, "behavior":
// "FinishAndReturn"} gives channel 3, return true and ec ["Less", "Same"]; "Await" gives return
// false and an empty ec.
json semaphore_record(const json& payload) {
  const json* channel = member(payload, "channel");
  const json* behavior = member(payload, "behavior");
  const std::string kind = behavior && behavior->is_string() ? behavior->get<std::string>() : "Await";
  const bool returns = kind == "Return" || kind == "FinishAndReturn";
  const bool finishes = kind == "Finish" || kind == "FinishAndReturn";
  return json{{"channel", channel && is_non_negative_integer(*channel) ? *channel : json(0)},
              {"priority", 0},
              {"parallel_limit", 1},
              {"return", returns},
              {"ec", finishes ? json::array({"Less", "Same"}) : json::array()}};
}

// A loop, semaphore, uncancel or detach of level `level` around `inner`: the setting goes on the inner
// instruction when that has set less, else on a new container holding it.
std::optional<LegacyInstruction> wrap(const json* inner, int level, const char* key,
                                      const std::optional<json>& setting) {
  // A wrapper with nothing convertible inside disappears as a whole, its setting included.
  if (!inner) return std::nullopt;
  auto converted = legacy_instruction_convert(*inner);
  if (!converted) return std::nullopt;
  json result;
  // A semaphore (3) around a loop (2) around a delay (1) ends as one instruction with both
  // settings. A loop around a loop is 2 against 2, so the outer count goes on a new container;
  // sharing would overwrite the inner count.
  if (converted->level < level) {
    result = std::move(converted->instruction);
  } else {
    result = legacy_default_instruction();
    result["i"]["c"]["instructions"].push_back(std::move(converted->instruction));
  }
  if (setting) result["e"][key] = *setting;
  return LegacyInstruction{std::move(result), level};
}

}  // namespace

// "e" is always created here, so later steps can add settings to it without checking; a
// repeat_count of 1 stands unless a loop replaces it.
json legacy_wrap_instruction(json variant) {
  return json{{"i", std::move(variant)}, {"e", {{"repeat_count", 1}}}};
}

json legacy_default_instruction() {
  return legacy_wrap_instruction(
      json{{"t", "Container"},
           {"c", {{"instructions", json::array()}, {"execution_method", method("Sequence")}}}});
}

std::optional<LegacyInstruction> legacy_list_to_container(const std::vector<json>& nodes,
                                                          json execution_method,
                                                          const std::vector<std::uint64_t>* weights) {
  std::vector<LegacyInstruction> kept;
  json kept_weights = json::array();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto converted = legacy_instruction_convert(nodes[i]);
    if (!converted) continue;
    kept.push_back(std::move(*converted));
    // A dropped node takes its weight with it: one weight per instruction left.
    if (weights && i < weights->size()) kept_weights.push_back((*weights)[i]);
  }
  if (kept.empty()) return std::nullopt;
  // A lone survivor needs no container: the execution method and weights are dropped, and it keeps
  // its own level, so an enclosing wrapper still sees which settings it has.
  if (kept.size() == 1) return std::move(kept.front());
  if (weights) execution_method["c"] = std::move(kept_weights);
  json container = legacy_default_instruction();
  auto& content = container["i"]["c"];
  content["execution_method"] = std::move(execution_method);
  for (auto& k : kept) content["instructions"].push_back(std::move(k.instruction));
  // Level 1 because the new container has no wrapper setting yet, whatever levels its children
  // had.
  return LegacyInstruction{std::move(container), 1};
}

std::optional<LegacyInstruction> legacy_instruction_convert(const json& node) {
  if (!node.is_object() || node.empty()) return std::nullopt;
  // Only the first key decides the kind; further keys in the node are ignored.
  const auto first = node.begin();  // keys are held in byte order
  const std::string& kind = first.key();
  const json& payload = first.value();

  if (kind == "Sound" || kind == "Widget" || kind == "Command" || kind == "Keyboard" || kind == "Delay") {
    return LegacyInstruction{legacy_wrap_instruction(json{{"t", kind}, {"c", payload}}), 1};
  }
  if (kind == "Sequence" || kind == "Parallel") {
    if (!payload.is_array()) return std::nullopt;
    return legacy_list_to_container(payload.get<std::vector<json>>(), method(kind));
  }
  if (kind == "Random") {
    if (!payload.is_array()) return std::nullopt;
    std::vector<json> nodes;
    std::vector<std::uint64_t> weights;
    for (const auto& pair : payload) {
      // Malformed pairs are skipped before either vector grows, so nodes and weights stay
      // index-aligned as legacy_list_to_container expects.
      if (!pair.is_array() || pair.size() < 2 || !is_non_negative_integer(pair[1])) continue;
      nodes.push_back(pair[0]);
      weights.push_back(pair[1].get<std::uint64_t>());
    }
    return legacy_list_to_container(nodes, method("Random"), &weights);
  }
  if (kind == "Or") {
    std::vector<json> nodes;
    for (const char* key : {"instruction_a", "instruction_b"})
      if (const json* n = member(payload, key)) nodes.push_back(*n);
    return legacy_list_to_container(nodes, method("FirstEnd"));
  }
  if (kind == "Loop") {
    const json* times = member(payload, "times");
    // Without a usable "times" the count stays unset: the instruction keeps its repeat_count of 1
    // but still rises to level 2.
    std::optional<json> count;
    if (times && is_non_negative_integer(*times)) count = *times;
    return wrap(member(payload, "instruction"), 2, "repeat_count", count);
  }
  if (kind == "Semaphore")
    return wrap(member(payload, "instruction"), 3, "semaphore", semaphore_record(payload));
  // Here and for "Detach" the payload is itself the inner node, not an object with an
  // "instruction" member.
  if (kind == "Uncancell") return wrap(&payload, 4, "uncancel", json(true));
  if (kind == "Detach") return wrap(&payload, 5, "detach", json(true));
  return std::nullopt;
}

json profile_upgrade_v1_to_v2(json profile) {
  if (!profile.is_object()) return profile;
  const auto combos = records::event::legacy_combo_limits(profile);
  auto actions = profile.find("actions");
  if (actions == profile.end() || !actions->is_array()) return profile;
  for (auto& action : *actions) {
    if (!action.is_object() && !action.is_null()) continue;
    // Stays in place when the old instruction is missing or does not convert, so the action ends
    // with an empty "Sequence" container.
    json instruction = legacy_default_instruction();
    if (const json* old = member(action, "instruction")) {
      if (auto converted = legacy_instruction_convert(*old)) instruction = std::move(converted->instruction);
    }
    if (combos) {
      const json* id = member(action, "id");
      if (id && id->is_string()) {
        if (auto limit = combos->find(id->get<std::string>()); limit != combos->end())
          instruction["e"]["combo"] = json{{"t", "MaxCombo"}, {"c", limit->second}};
      }
    }
    action["instruction"] = std::move(instruction);
  }
  return profile;
}

json profile_upgrade_v2_to_v21(json profile) {
  if (!profile.is_object()) return profile;
  auto events = profile.find("events");
  if (events == profile.end() || !events->is_array()) return profile;
  for (auto& event : *events) {
    if (!event.is_object()) continue;
    if (auto filter = event.find("filter"); filter != event.end() && filter->is_object()) {
      // Both keys are taken out before either is written, since the old "type" becomes "sub_type"
      // and "event_type" becomes the new "type".
      auto event_type = take(*filter, "event_type");
      auto type = take(*filter, "type");
      if (event_type && event_type->is_string() && event_type->get<std::string>() == "livepix") {
        event_type = json("pix");
        auto comment = take(*filter, "comment");
        (*filter)["message"] = comment ? std::move(*comment) : json(nullptr);
        // A single amount becomes a range holding just that value: 5 turns into {"min": 5, "max":
        // 5}. No range is added when there was no amount.
        if (auto amount = filter->find("amount"); amount != filter->end())
          *amount = json{{"min", *amount}, {"max", *amount}};
      }
      (*filter)["type"] = event_type ? std::move(*event_type) : json(nullptr);
      (*filter)["sub_type"] = type ? std::move(*type) : json(nullptr);
    }
    auto action = take(event, "action");
    // Overwrites "target" unconditionally, giving [null] when there is no "action"; a second run
    // over the same event would therefore lose its target.
    event["target"] = json::array({action ? std::move(*action) : json(nullptr)});
  }
  return profile;
}

expected<void, std::string> profile_upgrade_to_current(json& profile) {
  for (;;) {
    if (!profile.is_object() && !profile.is_null()) return {};
    // A missing or non-string version counts as 1.0.0, so such a profile passes through both
    // steps.
    std::string version = "1.0.0";
    if (const json* v = member(profile, "version"); v && v->is_string()) {
      version = v->get<std::string>();
      if (version.size() != 5) return {};
    }
    if (version == "1.0.0") {
      // Checked before anything changes, so on an error the caller's profile is untouched. The
      // conversion itself would silently skip such an entry: [{}, 3] fails here naming actions[1].
      if (const json* actions = member(profile, "actions"); actions && actions->is_array()) {
        for (std::size_t i = 0; i < actions->size(); ++i) {
          const json& a = (*actions)[i];
          if (!a.is_object() && !a.is_null())
            return unexpected("actions[" + std::to_string(i) + "] is neither an object nor null");
        }
      }
      profile = profile_upgrade_v1_to_v2(profile.is_null() ? json::object() : std::move(profile));
      profile["version"] = "2.0.0";
    } else if (version == "2.0.0") {
      profile = profile_upgrade_v2_to_v21(std::move(profile));
      profile["version"] = "2.1.0";
    } else {
      // Reached by 2.1.0 after the last step and by unknown versions, which are left as they are
      // and reported as success.
      return {};
    }
  }
}

}  // namespace vortiq::profile
