// Whether one trigger fires on one event, how many activations the event is worth, and the trigger's
// runtime state (amounts, activations, cool-down instants) that every copy of the trigger shares.
//
// Event types: "tiktok" (one live-event item {"sub_type", "payload"}), "hotkey" ({"key", "keys",
// "is_repeating"}) and "pix" (a donation {"amount", "currency", "username", "message"}). The filter keys
// "type" and "sub_type" are not tested here: candidate selection has already applied them.
#pragma once

#include "vortiq/json/uuid.hpp"
#include "vortiq/records/trigger/events.hpp"
#include "vortiq/records/trigger/trigger.hpp"
#include "vortiq/records/trigger/user_ids.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::triggers::matcher {

using records::trigger::Trigger;

// What a firing trigger starts: `count` activations (at least 1) of each of `targets`, in order, with
// `state` as the executions' item object.
//
// `state` is read-only and shared by every execution the match starts. For a goal trigger it is the whole
// state; for a per-user trigger it is {user id: that user's entry}, not every user's entry, so that a match
// stays cheap however many users the trigger has counted.
struct TriggerMatch {
  std::uint64_t count = 1;
  std::vector<json::Uuid> targets;
  std::shared_ptr<const nlohmann::json> state;
};

// [count, [target ids], state]
nlohmann::json trigger_match_json(const TriggerMatch& match);
// One such entry per match, in order.
nlohmann::json trigger_matches_json(const std::vector<TriggerMatch>& matches);

// Wall-clock time since the Unix epoch. Tests inject their own; the cool-down reads it.
using WallClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds system_wall_clock();

// One event, read once for every trigger it is offered to: a live event is offered to a hundred candidates,
// and each would otherwise look up the same members of the event again. Points into `event`, which must
// outlive it.
struct PreparedEvent {
  PreparedEvent(std::string_view type, const nlohmann::json& event);

  // The members of a "tiktok" event the filters read; absent ones stay null.
  struct Live {
    const std::string* sub_type = nullptr;
    bool gift = false;  // the sub-type is "gift" (compared once, not for every candidate)
    bool like = false;  // the sub-type is "like"
    const nlohmann::json* payload = nullptr;
    const std::string* user_id = nullptr;
    const nlohmann::json* unique_id = nullptr;
    const nlohmann::json* comment = nullptr;
    const nlohmann::json* gift_id = nullptr;
    const nlohmann::json* gift_type = nullptr;
    const nlohmann::json* repeat_end = nullptr;
    const nlohmann::json* repeat_count = nullptr;
    const nlohmann::json* diamond_count = nullptr;
    const nlohmann::json* like_count = nullptr;
    const nlohmann::json* total_like_count = nullptr;
    const nlohmann::json* follow_role = nullptr;
    const nlohmann::json* is_moderator = nullptr;
    const nlohmann::json* is_subscriber = nullptr;
    const nlohmann::json* is_new_gifter = nullptr;
    const nlohmann::json* top_gifter_rank = nullptr;
    std::optional<std::uint64_t> gift_number{};  // "giftId" as an unsigned integer
    std::uint64_t unique_id_bit = 0;             // of a text "uniqueId" (records::trigger::users_bit)
    // The user's number among the ids trigger states hold, found once for all candidates; written as the
    // candidates are decided, one at a time.
    mutable records::trigger::EventUser user;
  };

  std::string_view type;
  const nlohmann::json& event;
  // For "tiktok": set when the event names a sub-type and a user, without which it matches nothing.
  std::optional<Live> live;
};

// Decides `trigger` (a copy sharing filter and state with the stored one) on one event. Never fails: any
// missing or ill-typed value ends in no match or a skipped filter key. For "tiktok" the state's write lock
// is held while the filter keys are tested and the state is updated; "hotkey" and "pix" read the state
// only for the copy. An empty `clock` reads the system clock. `type`, `event` and `clock` are read across
// the wait for the state: they must outlive the awaited call.
// The same without waiting: the outcome when the state's lock is free now, nothing when the caller has to
// await trigger_match_event instead. Evaluating a hundred candidates per event this way costs no coroutine
// frame per candidate.
struct ImmediateMatch {
  bool must_wait = false;             // the state's lock is taken: await trigger_match_event instead
  std::optional<TriggerMatch> match;  // otherwise, the match or none
};
ImmediateMatch try_match_event(const Trigger& trigger, const PreparedEvent& event,
                               const WallClock& clock = {});
ImmediateMatch try_match_event(const Trigger& trigger, std::string_view type, const nlohmann::json& event,
                               const WallClock& clock = {});

// The same for candidates in turn, as many as can be decided without waiting: appends the matches of
// those decided, in order, and gives how many were decided (the next one, if any, has to be awaited
// through trigger_match_event). Their states may all be held together meanwhile; none is awaited.
// Candidates the filter turns away before their state is read are passed over untouched; with `marks`,
// those not marked in `marks->marks` (CandidateVisits, bit `first` for the span's first candidate) are not
// even looked at.
struct Marks {
  std::span<const std::uint64_t> marks;
  std::size_t first = 0;
};
std::size_t try_match_events(std::span<const records::trigger::Candidate> candidates,
                             const PreparedEvent& event, const WallClock& clock,
                             std::vector<TriggerMatch>& matches, const Marks* marks = nullptr);

// `event` is read across the wait for the state: it must outlive the awaited call.
rt::Task<std::optional<TriggerMatch>> trigger_match_event(Trigger trigger, const PreparedEvent& event,
                                                          const WallClock& clock = {});
rt::Task<std::optional<TriggerMatch>> trigger_match_event(Trigger trigger, std::string_view type,
                                                          const nlohmann::json& event,
                                                          const WallClock& clock = {});

}  // namespace vortiq::triggers::matcher
