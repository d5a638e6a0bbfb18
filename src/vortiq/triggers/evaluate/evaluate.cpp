#include "vortiq/triggers/evaluate/evaluate.hpp"

#include "vortiq/base/utf8.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/records/live_event/live_event.hpp"

#include <array>
#include <span>
#include <utility>

namespace vortiq::triggers::evaluate {

namespace {

using Json = nlohmann::json;
using records::trigger::IndexPairView;

using records::trigger::CandidateSet;

// Every candidate, as the reading of the list gives them.
std::shared_ptr<const CandidateSet> candidates(const Events::Reading& reading, const std::string& type,
                                               const Json& event) {
  if (type == "hotkey" || type == "pix") return reading.candidates_of_type(type);
  if (type != "tiktok") return nullptr;
  auto sub_type = event.is_object() ? event.find(records::live_event::kSubType) : event.end();
  if (!event.is_object() || sub_type == event.end() || !sub_type->is_string()) return nullptr;
  return reading.candidates_under_both(IndexPairView{"type", type},
                                       IndexPairView{"sub_type", sub_type->get_ref<const std::string&>()});
}

// What one evaluation works on, held off the coroutine's frame: with it there, the frame passes a
// kilobyte, which the runtime does not recycle, so each event would allocate it afresh with a request that
// makes glibc's malloc consolidate its freed small chunks first.
struct Evaluation {
  Evaluation(std::string_view type, const Json& event) : prepared(type, event) {
    matches.reserve(4);  // room for the few an event fires, in the allocator's small sizes
  }
  const matcher::PreparedEvent prepared;
  std::vector<TriggerMatch> matches;
  // The candidates a live event may need: marked here for sets of up to 1,024.
  std::array<std::uint64_t, 16> marks_here{};
  std::vector<std::uint64_t> marks_beyond;
  matcher::Marks marked;
};

}  // namespace

nlohmann::json event_triggered_json(std::string_view type, const nlohmann::json& event,
                                    const std::vector<TriggerMatch>& matches) {
  return nlohmann::json{
      {"actions", matcher::trigger_matches_json(matches)}, {"payload", event}, {"type", type}};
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
    (void)platform::framework::append_emit_text(out, Json(match.count));  // a number: always written
    out.append(",[");
    for (std::size_t i = 0; i < match.targets.size(); ++i) {
      if (i != 0) out.push_back(',');
      out.push_back('"');
      match.targets[i].append_to(out);
      out.push_back('"');
    }
    out.append("],");
    if (match.state) {
      if (!platform::framework::append_emit_text(out, *match.state)) return std::nullopt;
    } else {
      out.append("{}");
    }
    out.push_back(']');
  }
  out.append(R"(],"payload":)");
  if (!platform::framework::append_emit_text(out, event)) return std::nullopt;
  out.append(R"(,"type":)");
  if (!utf8::valid(type)) return std::nullopt;
  json::append_string(out, type);
  out.push_back('}');
  return out;
}

rt::Task<std::optional<std::vector<TriggerMatch>>> evaluate_triggers(Events list, std::string type,
                                                                     const nlohmann::json& event,
                                                                     EvaluateOptions options) {
  // Held until every candidate is decided, the matcher's waits included: edits of the list wait for the
  // evaluation, and the candidates are matched where they are stored. Taken without suspending when the
  // list is free, as it nearly always is.
  auto reading = list.try_read();
  if (!reading) reading.emplace(co_await list.read());
  const auto found = candidates(*reading, type, event);
  if (!found || found->candidates.empty()) co_return std::nullopt;
  const auto evaluation = std::make_unique<Evaluation>(type, event);
  const auto& prepared = evaluation->prepared;
  auto& matches = evaluation->matches;
  auto& marks_here = evaluation->marks_here;
  auto& marks_beyond = evaluation->marks_beyond;
  auto& marked = evaluation->marked;
  const std::span<const records::trigger::Candidate> all(found->candidates);
  if (prepared.live) {
    const std::size_t words = records::trigger::CandidateVisits::words_for(all.size());
    if (words > marks_here.size()) marks_beyond.resize(words);
    std::uint64_t* const at = words > marks_here.size() ? marks_beyond.data() : marks_here.data();
    const std::span<std::uint64_t> marks(at, words);
    const auto& live = *prepared.live;
    found->visits.mark(live.gift ? live.gift_number : std::nullopt, live.unique_id_bit, marks);
    marked.marks = marks;
  }
  for (std::size_t i = 0; i < all.size();) {
    // Decided at once while the states are free, which they nearly always are; awaited otherwise.
    marked.first = i;
    i += matcher::try_match_events(all.subspan(i), prepared, options.clock, matches,
                                   prepared.live ? &marked : nullptr);
    if (i == all.size()) break;
    if (auto match = co_await matcher::trigger_match_event(*all[i].trigger, prepared, options.clock))
      matches.push_back(std::move(*match));
    ++i;
  }
  reading.reset();
  if (matches.empty()) co_return std::nullopt;
  // Written as text once: a tree of the event and every match's state, printed again by the emit, would
  // cost each event a copy of all of it. Where the emit would refuse the value, nothing is sent, as before.
  if (auto notification = event_triggered_text(type, event, matches)) {
    if (options.notify) {
      options.notify(std::move(*notification));
    } else {
      hub::handles::publish_json_text("event_triggered", std::move(*notification));
    }
  }
  co_return std::move(matches);
}

}  // namespace vortiq::triggers::evaluate
