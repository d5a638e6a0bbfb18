#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include <algorithm>
#include <vector>

namespace vortiq::widgets::widgettypes::bestgift {

namespace {

// Within this many milliseconds of the last update, a gift of the same user and picture adds up.
constexpr std::uint64_t kSameRunMs = 5000;

std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  auto text = read_text(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The settings' "target" as action ids; none unless every element is a UUID string.
std::optional<std::vector<json::Uuid>> read_targets(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find("target");
  if (it == settings.end() || !it->is_array()) return std::nullopt;
  std::vector<json::Uuid> ids;
  for (const auto& element : *it) {
    if (!element.is_string()) return std::nullopt;
    auto id = json::Uuid::parse(element.get_ref<const std::string&>());
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

// Whether `event` was counted already, forgetting the events no execution runs any more.
bool counted_before(ExecutionData& d, const RunContext& run) {
  std::erase_if(d.counted_events, [](const auto& counted) { return counted.expired(); });
  return std::any_of(d.counted_events.begin(), d.counted_events.end(),
                     [&](const auto& counted) { return counted.lock() == run.payload; });
}

}  // namespace

ExecutionData best_gift_data_clone(const ExecutionData& d) {
  return d;
}

rt::Task<std::optional<Json>> apply(const rw::BestGiftWidget& w, Json event, RunContext run,
                                    ReactionEnv env) {
  if (!event.is_object() || !event.contains("operation")) co_return std::nullopt;
  const std::string operation(read_text(event, "operation").value_or("set"));
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  auto& d = cell->data;
  if (operation == "clear") {
    d = ExecutionData{};
    co_return rw::serialize_best_gift_data(d);
  }
  if (operation != "set") co_return std::nullopt;

  static const Json empty = Json::object();
  const Json& gift = run.payload ? *run.payload : empty;
  auto repeat = read_unsigned(gift, payload_key::kRepeatCount);
  auto diamonds = read_unsigned(gift, payload_key::kDiamondCount);
  auto unique_id = read_text(gift, payload_key::kUniqueId);
  auto picture = read_text(gift, payload_key::kGiftPictureUrl);
  if (!repeat || !diamonds || !unique_id || !picture) co_return std::nullopt;
  // A gift of count 5 runs the action five times; the gift itself is given once.
  if (counted_before(d, run)) co_return std::nullopt;
  const std::uint64_t value = saturating_mul(*repeat, *diamonds);
  const std::uint64_t now = env.now_ms();
  // Unsigned on purpose: a stored time ahead of now wraps round and counts as outside the window.
  const bool same_run =
      d.unique_id == *unique_id && d.gift_url == *picture && now - d.time_stamp < kSameRunMs;
  if (same_run) {
    d.diamond_count = saturating_add(d.diamond_count, value);
  } else if (value > d.diamond_count) {
    d.diamond_count = value;
  } else {
    co_return std::nullopt;
  }
  d.avatar_url = optional_text(gift, payload_key::kProfilePictureUrl);
  d.nickname = optional_text(gift, payload_key::kNickname);
  d.gift_url = std::string(*picture);
  d.unique_id = std::string(*unique_id);
  d.time_stamp = now;
  d.amount = *repeat;
  d.counted_events.push_back(run.payload);

  if (auto targets = read_targets(w.setup.settings)) {
    for (const auto& action : *targets) env.start_action(action, 1, run);
  }
  co_return rw::serialize_best_gift_data(best_gift_data_clone(d));
}

rt::Task<Json> setup_data(const rw::BestGiftWidget& w) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return rw::serialize_best_gift_data(best_gift_data_clone(cell->data));
}

}  // namespace vortiq::widgets::widgettypes::bestgift
