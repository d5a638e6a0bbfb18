// The runtime data of widgets: what an overlay page needs to draw a widget in its current state.
// Never stored and never read; a widget read from JSON starts from these initial values. All copies of
// a widget share one record behind its lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/rt/async_rwlock.hpp"

namespace vortiq::records::widget {

// The gift the best-gift widget shows.
struct BestGiftData {
  std::optional<std::string> avatar_url;
  std::optional<std::string> gift_url;
  std::optional<std::string> unique_id;
  std::optional<std::string> nickname;
  std::uint64_t time_stamp = 0;  // milliseconds since the Unix epoch
  std::uint64_t diamond_count = 0;
  std::uint64_t amount = 0;
  // The gift events counted whose executions still run: the runs a trigger's count makes of one event
  // share its event object, and only the first of them adds the gift. Not part of the JSON form.
  std::vector<std::weak_ptr<const nlohmann::json>> counted_events;
};

struct GameOverlayData {
  std::vector<nlohmann::json> items;
};

struct GoalData {
  std::string selected = "0";           // the progress key the page shows
  std::map<std::string, double> items;  // progress by key
};

// Image and text widgets.
struct DisplayData {
  std::string execution_mode;
  std::uint64_t duration = 0;  // milliseconds
};

// Table and video widgets keep nothing.
struct EmptyData {};

struct Table2Data {
  std::optional<misc::debouncer::EntryId> listeners;  // the subscription that rebuilds the table
};

struct TimerData {
  std::uint64_t deadline = 0;  // milliseconds since the Unix epoch
};

// A row of the x1 ranking.
struct Player {
  std::string user_id;
  std::uint64_t points = 0;
  std::string unique_id;
  std::string avatar_url;
};

struct X1Data {
  std::map<std::string, std::uint64_t> index;  // user key to the position of the user's row
  std::vector<Player> players;
  std::optional<std::string> gift_url;
};

// A widget's runtime record, shared by its copies.
template <class D>
struct RuntimeCell {
  mutable rt::AsyncRwLock lock;
  D data;
};

// A widget's active flag, false when the widget is made.
struct ActiveFlag {
  mutable std::mutex lock;
  bool active = false;
};

// The forms sent to the overlay pages (values, so keys sorted).
nlohmann::json serialize_best_gift_data(const BestGiftData& d);
nlohmann::json serialize_items_data(const GameOverlayData& d);  // {"items": [...]}
nlohmann::json serialize_timer_data(const TimerData& d);        // {"deadline": n}
nlohmann::json serialize_player(const Player& p);

}  // namespace vortiq::records::widget
