// One event through a trigger list: the candidates the list's lookup index gives, each offered to the
// matcher in turn, and "event_triggered" to the front end when something fired. Live events, hotkeys and
// donations all go through this one function.
#pragma once

#include "vortiq/records/trigger/events.hpp"
#include "vortiq/rt/task.hpp"
#include "vortiq/triggers/matcher/matcher.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::triggers::evaluate {

using matcher::TriggerMatch;
using records::trigger::Events;

struct EvaluateOptions {
  // Sends the "event_triggered" object, given as its JSON text (event_triggered_text); empty: emits it
  // through APP_HANDLE. Its outcome is not looked at: a failed notification never keeps the matches from
  // their caller.
  std::function<void(std::string event_triggered)> notify;
  matcher::WallClock clock;  // empty: the system clock
};

// Candidates: for "hotkey" and "pix" every trigger indexed under ("type", type); for "tiktok" those also
// indexed under ("sub_type", the event's "sub_type" text); any other type has none. The list is held for
// reading until every candidate is decided, so list edits wait for it. Gives the matches in the order found,
// or nothing when no trigger fired. `event` is read across the evaluation's waits (it is not copied: a live
// event is read where its batch holds it), so it must outlive the awaited call.
rt::Task<std::optional<std::vector<TriggerMatch>>> evaluate_triggers(Events list, std::string type,
                                                                     const nlohmann::json& event,
                                                                     EvaluateOptions options = {});

// {"actions": [[count, [ids], state], ...], "payload": event, "type": type}
nlohmann::json event_triggered_json(std::string_view type, const nlohmann::json& event,
                                    const std::vector<TriggerMatch>& matches);
// The same value as the text the emit of event_triggered_json's value sends, byte for byte, written
// straight from the event and the matches; nothing where that emit would refuse the value (a number that
// is not finite, a string that is no UTF-8).
std::optional<std::string> event_triggered_text(std::string_view type, const nlohmann::json& event,
                                                const std::vector<TriggerMatch>& matches);

}  // namespace vortiq::triggers::evaluate
