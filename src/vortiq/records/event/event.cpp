/*
 * Collects combo limits from a parsed old profile: legacy_combo_limits walks the events and
 * legacy_event_combo judges each one. An element that does not fit is skipped and does not fail
 * the profile.
 */
#include "vortiq/records/event/event.hpp"

namespace vortiq::records::event {

std::optional<LegacyEventRecord> legacy_event_combo(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  auto action = element.find("action");
  auto filter = element.find("filter");
  if (action == element.end() || !action->is_string() || filter == element.end() || !filter->is_object())
    return std::nullopt;
  auto max = filter->find("max_combo");
  // Parsed non-negative integers are held unsigned; negatives and fractions do not count.
  if (max == filter->end() || !max->is_number_unsigned()) return std::nullopt;
  return LegacyEventRecord{action->get<std::string>(), max->get<std::uint64_t>()};
}

std::optional<ComboLimits> legacy_combo_limits(const nlohmann::json& profile) {
  if (!profile.is_object()) return std::nullopt;
  auto events = profile.find("events");
  if (events == profile.end() || !events->is_array()) return std::nullopt;
  ComboLimits limits;
  for (const auto& element : *events)
    if (auto e = legacy_event_combo(element)) limits.insert_or_assign(std::move(e->action), e->max_combo);
  return limits;
}

}  // namespace vortiq::records::event
