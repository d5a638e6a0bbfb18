/*
 * Adds gift repeat counts to players' points and shows the two leading players with the latest
 * gift's picture. The reaction reads the operation, takes the lock and passes the data to the
 * locked step, which builds the view before the lock is released. The index maps a user id to a
 * position in the sorted player list, so the two must change together.
 */
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include <algorithm>

namespace vortiq::widgets::widgettypes::x1 {

Json x1_data_json(const ExecutionData& d) {
  Json players = Json::array();
  for (std::size_t i = 0; i < d.players.size() && i < 2; ++i)
    players.push_back(rw::serialize_player(d.players[i]));
  return Json{{"players", std::move(players)}, {"giftUrl", d.gift_url ? Json(*d.gift_url) : Json(nullptr)}};
}

std::optional<Json> apply_locked(ExecutionData& d, std::string_view operation, const Json& gift) {
  if (operation == "clear") {
    d = ExecutionData{};
    return Json::object();  // the page gets {}, not the empty view
  }
  if (operation != "set") return std::nullopt;
  auto user = read_text(gift, payload_key::kUserId);
  auto repeat = read_unsigned(gift, payload_key::kRepeatCount);
  auto unique_id = read_text(gift, payload_key::kUniqueId);
  auto avatar = read_text(gift, payload_key::kProfilePictureUrl);
  // Checked before anything changes, so an incomplete gift leaves the ranking as it was.
  if (!user || !repeat || !unique_id || !avatar) return std::nullopt;

  std::size_t position = 0;
  if (auto it = d.index.find(std::string(*user)); it != d.index.end()) {
    position = static_cast<std::size_t>(it->second);
  } else {
    // A known player keeps the handle and picture it was first seen with.
    d.players.push_back({.user_id = std::string(*user),
                         .points = 0,
                         .unique_id = std::string(*unique_id),
                         .avatar_url = std::string(*avatar)});
    position = d.players.size() - 1;
  }
  d.players[position].points = saturating_add(d.players[position].points, *repeat);
  // Stable: equal points keep the order they stood in, so a newcomer goes after its equals.
  std::stable_sort(d.players.begin(), d.players.end(),
                   [](const rw::Player& a, const rw::Player& b) { return a.points > b.points; });
  // Sorting moves players, so old positions are stale: with A at 5 and B at 3, a gift of 4 lifts B
  // to 7, and B takes position 0 from A.
  d.index.clear();
  for (std::size_t i = 0; i < d.players.size(); ++i) d.index[d.players[i].user_id] = i;
  auto picture = read_text(gift, payload_key::kGiftPictureUrl);
  // A gift without a picture clears the one shown before.
  d.gift_url = picture ? std::optional<std::string>(*picture) : std::nullopt;
  return x1_data_json(d);
}

rt::Task<std::optional<Json>> apply(const rw::X1Widget& w, Json event, RunContext run) {
  if (!event.is_object() || !event.contains("operation")) co_return std::nullopt;
  const std::string operation(read_text(event, "operation").value_or("set"));
  static const Json empty = Json::object();
  // Without a payload "set" finds no keys and gives none, while "clear" still works.
  const Json& gift = run.payload ? *run.payload : empty;
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return apply_locked(cell->data, operation, gift);
}

rt::Task<Json> setup_data(const rw::X1Widget& w) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return x1_data_json(cell->data);
}

}  // namespace vortiq::widgets::widgettypes::x1
