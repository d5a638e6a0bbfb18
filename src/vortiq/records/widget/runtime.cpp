/*
 * Builds the JSON objects for overlay pages from widgets' runtime data, each as a new value with
 * no way to report failure. Nothing here takes a lock, since the functions get the bare data: a
 * caller serializing what a shared RuntimeCell holds must keep that cell's lock for the whole
 * call.
 */
#include "vortiq/records/widget/runtime.hpp"

#include "vortiq/json/write.hpp"

namespace vortiq::records::widget {

nlohmann::json serialize_best_gift_data(const BestGiftData& d) {
  nlohmann::json obj = nlohmann::json::object();
  // These four texts are optional, unlike those of Player, and so go through a different put.
  json::json_put_owned_string(obj, "avatar_url", d.avatar_url);
  json::json_put_owned_string(obj, "gift_url", d.gift_url);
  json::json_put_owned_string(obj, "unique_id", d.unique_id);
  json::json_put_owned_string(obj, "nickname", d.nickname);
  json::json_put_u64(obj, "time_stamp", d.time_stamp);
  json::json_put_u64(obj, "diamond_count", d.diamond_count);
  json::json_put_u64(obj, "amount", d.amount);
  return obj;
}

nlohmann::json serialize_items_data(const GameOverlayData& d) {
  nlohmann::json obj = nlohmann::json::object();
  json::json_put_json_list(obj, "items", d.items);
  return obj;
}

nlohmann::json serialize_timer_data(const TimerData& d) {
  nlohmann::json obj = nlohmann::json::object();
  json::json_put_u64(obj, "deadline", d.deadline);
  return obj;
}

nlohmann::json serialize_player(const Player& p) {
  nlohmann::json obj = nlohmann::json::object();
  json::json_put_string(obj, "user_id", p.user_id);
  json::json_put_u64(obj, "points", p.points);
  json::json_put_string(obj, "unique_id", p.unique_id);
  json::json_put_string(obj, "avatar_url", p.avatar_url);
  return obj;
}

}  // namespace vortiq::records::widget
