#include "vortiq/triggers/matcher/matcher.hpp"

#include "vortiq/json/reader.hpp"
#include "vortiq/keys/keyname_json/keyname_json.hpp"
#include "vortiq/records/live_event/live_event.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace vortiq::triggers::matcher {

namespace {

using keys::keyname::KeyName;
using nlohmann::json;
using std::chrono::nanoseconds;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An unsigned integer: an integer number that is not negative (parsed text gives such numbers as unsigned;
// values built in the program may hold them as signed).
std::optional<std::uint64_t> as_u64(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

const std::string* as_text(const json* v) {
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}
bool is_true(const json* v) {
  return v && v->is_boolean() && v->get<bool>();
}

std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}
std::uint64_t mul_saturated(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kMaxU64 / b ? kMaxU64 : a * b;
}

using records::trigger::UserEntry;

// The counters and the cool-down instant of a state: a user's entry (compact, or a JSON object where it
// holds other members too) or a goal's whole state.
enum class Counter { activations, amount };
const char* counter_key(Counter c) {
  return c == Counter::activations ? "activations" : "amount";
}
std::uint8_t counter_bit(Counter c) {
  return c == Counter::activations ? UserEntry::kActivations : UserEntry::kAmount;
}

const json* state_member(const json& st, std::string_view key) {
  return member(st, key);
}
const json* state_member(const records::trigger::TriggerState& st, std::string_view key) {
  return st.find(key);
}

template <class State>
std::optional<std::uint64_t> read_counter(const State& st, Counter c) {
  return as_u64(state_member(st, counter_key(c)));
}
std::optional<std::uint64_t> read_counter(const UserEntry& st, Counter c) {
  if (!(st.present & counter_bit(c))) return std::nullopt;
  return c == Counter::activations ? st.activations : st.amount;
}

template <class State>
void write_counter(State& st, Counter c, std::uint64_t value) {
  st[counter_key(c)] = value;
}
void write_counter(UserEntry& st, Counter c, std::uint64_t value) {
  st.present |= counter_bit(c);
  (c == Counter::activations ? st.activations : st.amount) = value;
}

template <class State>
std::uint64_t counter(const State& st, Counter c) {
  return read_counter(st, c).value_or(0);
}

// Seconds as a duration; beyond what a duration holds it saturates, and a value that is no number (NaN) is 0.
nanoseconds seconds_saturated(double seconds) {
  if (std::isnan(seconds)) return nanoseconds(0);
  const double ns = seconds * 1e9;
  constexpr auto max = std::numeric_limits<nanoseconds::rep>::max();
  constexpr auto min = std::numeric_limits<nanoseconds::rep>::min();
  if (ns >= static_cast<double>(max)) return nanoseconds(max);
  if (ns <= static_cast<double>(min)) return nanoseconds(min);
  return nanoseconds(static_cast<nanoseconds::rep>(ns));
}

std::optional<nanoseconds> instant(std::uint64_t secs, std::uint64_t nanos) {
  if (nanos >= 1'000'000'000) return std::nullopt;
  constexpr auto max_secs =
      static_cast<std::uint64_t>(std::numeric_limits<nanoseconds::rep>::max() / 1'000'000'000);
  if (secs >= max_secs) return nanoseconds::max();
  return nanoseconds(static_cast<nanoseconds::rep>(secs * 1'000'000'000 + nanos));
}

std::optional<nanoseconds> read_instant(const json* v) {
  if (!v) return std::nullopt;
  auto secs = as_u64(member(*v, "secs"));
  auto nanos = as_u64(member(*v, "nanos"));
  if (!secs || !nanos) return std::nullopt;
  return instant(*secs, *nanos);
}

// A clock before the epoch is written as the epoch.
std::uint64_t epoch_ns(nanoseconds since_epoch) {
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

// {"nanos": n, "secs": s}. An instant already stored in that form is overwritten in place: the cool-down
// writes one on every pass, and a fresh object would be three allocations and three frees each time.
void write_instant(json& slot, nanoseconds since_epoch) {
  const auto ns = epoch_ns(since_epoch);
  if (slot.is_object() && slot.size() == 2) {
    auto nanos = slot.find("nanos");
    auto secs = slot.find("secs");
    if (nanos != slot.end() && secs != slot.end()) {
      *nanos = ns % 1'000'000'000;
      *secs = ns / 1'000'000'000;
      return;
    }
  }
  slot = json{{"nanos", ns % 1'000'000'000}, {"secs", ns / 1'000'000'000}};
}

template <class State>
std::optional<nanoseconds> read_cooldown(const State& st) {
  return read_instant(state_member(st, "cooldown_instant"));
}
std::optional<nanoseconds> read_cooldown(const UserEntry& st) {
  if (!(st.present & UserEntry::kCooldown)) return std::nullopt;
  return instant(st.cooldown_secs, st.cooldown_nanos);
}

template <class State>
void write_cooldown(State& st, nanoseconds now) {
  write_instant(st["cooldown_instant"], now);
}
void write_cooldown(UserEntry& st, nanoseconds now) {
  const auto ns = epoch_ns(now);
  st.present |= UserEntry::kCooldown;
  st.cooldown_secs = ns / 1'000'000'000;
  st.cooldown_nanos = static_cast<std::uint32_t>(ns % 1'000'000'000);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::optional<KeyName> key_name(const json& v) {
  if (!v.is_string() && !v.is_object()) return std::nullopt;
  auto key = vortiq::json::from_value(json(v), keys::keyname_json::read_key_name);
  if (!key) return std::nullopt;
  return *key;
}

// A set of key names; with `skip_unnamed` elements that are no key name are left out, else they spoil the
// set.
std::optional<std::set<KeyName>> key_set(const json* v, bool skip_unnamed) {
  if (!v || !v->is_array()) return std::nullopt;
  std::set<KeyName> keys;
  for (const auto& element : *v) {
    if (auto key = key_name(element)) {
      keys.insert(*key);
    } else if (!skip_unnamed) {
      return std::nullopt;
    }
  }
  return keys;
}

struct Clock {
  const WallClock& injected;
  // Where given, the system clock is read once and that reading kept: the cool-downs of the hundred
  // candidates of one event need one instant, not a clock call each.
  std::optional<nanoseconds>* once = nullptr;
  nanoseconds operator()() const {
    if (injected) return injected();
    if (!once) return system_wall_clock();
    if (!*once) *once = system_wall_clock();
    return **once;
  }
};

using LiveFilter = records::trigger::LiveFilterKeys;

// The trigger's live keys: those found when it was built while they are its filter's, else read now.
const LiveFilter& live_filter(const Trigger& trigger, LiveFilter& scratch) {
  if (const LiveFilter* own = records::trigger::own_live_keys(trigger)) return *own;
  scratch = records::trigger::read_live_filter_keys(*trigger.filter);
  return scratch;
}

// The filter keys that read no state, "users" and "comment".
bool users_pass(const LiveFilter& filter, const PreparedEvent::Live& e) {
  const json* users = filter.users;
  if (!users || !users->is_array()) return true;
  const std::string* unique_id = as_text(e.unique_id);
  if (!unique_id || !(filter.users_bits & e.unique_id_bit)) return false;
  for (const auto& user : *users)
    if (user.is_string() && user.get_ref<const std::string&>() == *unique_id) return true;
  return false;
}

bool comment_passes(const LiveFilter& filter, const PreparedEvent::Live& e) {
  const std::string* wanted = as_text(filter.comment);
  if (!wanted) return true;
  const std::string* said = as_text(e.comment);
  return said && contains(*said, *wanted);
}

// The gift test: nothing where the event is turned away, else whether the gift filter applied.
std::optional<bool> gift_test(const LiveFilter& filter, const PreparedEvent::Live& e) {
  if (!e.gift) return false;
  bool applied = false;
  if (filter.gift_is_id && e.gift_number) {
    if (filter.gift_id != *e.gift_number) return std::nullopt;
    applied = true;
  }
  const json* repeat_end = e.repeat_end;
  const bool unfinished = repeat_end && repeat_end->is_boolean() && !repeat_end->get<bool>();
  if (unfinished && as_u64(e.gift_type) == std::uint64_t{1}) return std::nullopt;
  return applied;
}

// Whether the event gets past every test that comes before the first state write (the gift test,
// "users", "comment"). Where it does not, the event leaves no mark on the trigger.
bool passes_before_state(const LiveFilter& filter, const PreparedEvent::Live& e) {
  return gift_test(filter, e) && users_pass(filter, e) && comment_passes(filter, e);
}

// The filter keys of a "tiktok" event, tested against one state: a user's entry, or a goal's whole state.
template <class State>
class LiveTest {
 public:
  LiveTest(const LiveFilter& filter, const PreparedEvent::Live& event, State& st, bool gift_applied,
           Clock clock)
      : filter_(filter), e_(event), st_(st), gift_applied_(gift_applied), clock_(clock) {}

  // True when all six keys pass; the state writes of the keys tested stay whatever the outcome.
  bool run() { return users() && comment() && cooldown() && max_activation() && role() && amount(); }
  std::uint64_t count() const { return count_; }
  std::optional<std::uint64_t> reached() const { return reached_; }

 private:
  bool users() const { return users_pass(filter_, e_); }
  bool comment() const { return comment_passes(filter_, e_); }

  bool cooldown() {
    const json* c = filter_.cooldown;
    if (!c || !c->is_number()) return true;
    const nanoseconds limit = seconds_saturated(c->get<double>());
    const nanoseconds now = clock_();
    auto stored = read_cooldown(st_);
    if (stored) {
      const nanoseconds now2 = clock_();
      // A stored instant after now (the clock was set back) counts as no time elapsed.
      const nanoseconds elapsed = now2 > *stored ? now2 - *stored : nanoseconds(0);
      if (elapsed <= limit) return false;
    }
    write_cooldown(st_, now);
    return true;
  }

  bool max_activation() const {
    const json* m = filter_.max_activation;
    if (!m || !m->is_number()) return true;
    auto limit = as_u64(m);
    return limit && counter(st_, Counter::activations) < *limit;
  }

  bool role() const {
    const json* roles = filter_.role;
    if (!roles || !roles->is_array()) return true;
    for (const auto& role : *roles) {
      if (!role.is_string()) continue;
      const auto& name = role.get_ref<const std::string&>();
      if (name == "follow") {
        if (auto v = as_u64(e_.follow_role); v && *v != 0) return true;
      } else if (name == "moderator") {
        if (is_true(e_.is_moderator)) return true;
      } else if (name == "subscriber") {
        if (is_true(e_.is_subscriber)) return true;
      } else if (name == "new_gifter") {
        if (is_true(e_.is_new_gifter)) return true;
      } else if (name == "top_gifter_rank") {
        // The site gives the viewer's place among the top gifters; true is what a simulated event may send.
        if (is_true(e_.top_gifter_rank)) return true;
        if (auto rank = as_u64(e_.top_gifter_rank); rank && *rank >= 1) return true;
      } else {
        return true;  // a role this program does not know passes
      }
    }
    return false;
  }

  bool amount() {
    const json* wanted = filter_.amount;
    if (!wanted) return true;
    std::uint64_t n = counter(st_, Counter::amount);
    const std::uint64_t a = counter(st_, Counter::activations);
    const auto divisor = as_u64(wanted);
    if (e_.gift) {
      std::uint64_t r = as_u64(e_.repeat_count).value_or(1);
      if (!gift_applied_) {
        auto diamonds = as_u64(e_.diamond_count);
        if (!diamonds) return false;
        r = mul_saturated(r, *diamonds);
      }
      n = add_saturated(n, r);
    } else if (e_.like && filter_.goal) {
      auto total = as_u64(e_.total_like_count);
      if (!total) return false;
      n = *total;
      if (!read_counter(st_, Counter::amount)) {
        // The first like seen only seeds the goal with the room's count so far. An amount of 0 has no
        // thresholds to count.
        if (divisor && *divisor != 0) {
          write_counter(st_, Counter::amount, n);
          write_counter(st_, Counter::activations, n / *divisor);
        }
        return false;
      }
    } else if (e_.like) {
      auto likes = as_u64(e_.like_count);
      if (!likes) return false;
      n = add_saturated(n, *likes);
    } else {
      n = add_saturated(n, 1);
    }

    if (wanted->is_null()) return true;
    if (wanted->is_number()) {
      if (!divisor || *divisor == 0) return false;  // an amount of 0 never fires
      write_counter(st_, Counter::amount, n);
      const std::uint64_t k = n / *divisor;
      if (k <= a) return false;
      count_ = k - a;
      reached_ = k;
      return true;
    }
    if (wanted->is_object()) {
      auto min = as_u64(member(*wanted, "min"));
      auto max = as_u64(member(*wanted, "max"));
      return min && max && *min <= n && n <= *max;
    }
    return false;
  }

  const LiveFilter& filter_;
  const PreparedEvent::Live& e_;
  State& st_;
  bool gift_applied_;
  Clock clock_;
  std::uint64_t count_ = 1;
  std::optional<std::uint64_t> reached_;
};

// The gift checks, the filter keys and the activation count of one state; the match without its state.
template <class State>
std::optional<TriggerMatch> decide_live(const Trigger& trigger, const LiveFilter& filter,
                                        const PreparedEvent::Live& e, State& st, Clock clock) {
  const auto gift_applied = gift_test(filter, e);
  if (!gift_applied) return std::nullopt;

  LiveTest<State> test(filter, e, st, *gift_applied, clock);
  if (!test.run()) return std::nullopt;
  // Absent, or no unsigned number: counts as 0.
  write_counter(st, Counter::activations,
                test.reached() ? *test.reached() : add_saturated(counter(st, Counter::activations), 1));

  TriggerMatch match;
  match.count = test.count();
  match.targets = trigger.target;
  return match;
}

// Only the firing user's entry goes with the match: copying every user's would make each match cost as
// much as the trigger has users.
std::shared_ptr<const json> user_state(const std::string& user_id, json entry) {
  json only = json::object();
  only.get_ref<json::object_t&>().emplace(user_id, std::move(entry));
  return std::make_shared<const json>(std::move(only));
}

// A live event's steps on the trigger's state, under its write lock, which the caller holds: a goal counts
// in its whole state, any other trigger in the place the state gives the event's user. The trigger itself
// is read only for a match.
std::optional<TriggerMatch> decide_live_locked(const Trigger& trigger, records::trigger::TriggerState& state,
                                               const LiveFilter& filter, const PreparedEvent::Live& e,
                                               Clock clock) {
  if (filter.goal) {
    if (UserEntry* whole = state.whole_entry()) {
      auto match = decide_live(trigger, filter, e, *whole, clock);
      if (match) match->state = std::make_shared<const json>(whole->to_json());
      return match;
    }
    auto match = decide_live(trigger, filter, e, state, clock);
    if (match) match->state = std::make_shared<const json>(state.to_json());
    return match;
  }
  auto place = state.viewer_place(*e.user_id, e.user);
  if (UserEntry* entry = place.entry()) {
    auto match = decide_live(trigger, filter, e, *entry, clock);
    if (match) match->state = user_state(*e.user_id, entry->to_json());
    return match;
  }
  auto match = decide_live(trigger, filter, e, *place.member(), clock);
  if (match) match->state = user_state(*e.user_id, *place.member());
  return match;
}

std::optional<TriggerMatch> match_live_locked(const Trigger& trigger, const PreparedEvent::Live& e,
                                              Clock clock) {
  LiveFilter scratch;
  return decide_live_locked(trigger, trigger.data->state, live_filter(trigger, scratch), e, clock);
}

bool hotkey_fires(const json& filter, const json& event) {
  const json* pressed = member(event, "key");
  auto key = pressed ? key_name(*pressed) : std::nullopt;
  if (!key) return false;
  // A held key without a name cannot be part of any combination: it is passed over, not a reason to fail.
  auto held = key_set(member(event, "keys"), true);
  if (!held) return false;
  if (filter.empty()) return false;
  auto wanted = key_set(member(filter, "keys"), false);
  if (!wanted || wanted->empty()) return false;
  if (!wanted->contains(*key)) return false;
  for (const auto& k : *wanted)
    if (!held->contains(k)) return false;
  return is_true(member(filter, "repeat_stroke")) || !is_true(member(event, "is_repeating"));
}

bool donation_fires(const json& filter, const json& event) {
  const json* amount_value = member(event, "amount");
  if (!amount_value || !amount_value->is_number()) return false;
  const double amount = amount_value->get<double>();
  if (filter.empty()) return false;
  const std::string* wanted = as_text(member(filter, "message"));
  const std::string* said = as_text(member(event, "message"));
  if (wanted && said && !contains(*said, *wanted)) return false;
  const json* range = member(filter, "amount");
  if (!range || !range->is_object()) return false;
  const json* min = member(*range, "min");
  const json* max = member(*range, "max");
  if (min && min->is_number() && amount < min->get<double>()) return false;
  if (max && max->is_number() && amount > max->get<double>()) return false;
  return true;
}

}  // namespace

std::chrono::nanoseconds system_wall_clock() {
  return std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
}

nlohmann::json trigger_match_json(const TriggerMatch& match) {
  json ids = json::array();
  auto& id_list = ids.get_ref<json::array_t&>();
  id_list.reserve(match.targets.size());
  for (const auto& id : match.targets) id_list.emplace_back(id.to_string());
  json entry = json::array();
  auto& fields = entry.get_ref<json::array_t&>();
  fields.reserve(3);
  fields.emplace_back(match.count);
  fields.emplace_back(std::move(ids));
  fields.emplace_back(match.state ? *match.state : json::object());
  return entry;
}

nlohmann::json trigger_matches_json(const std::vector<TriggerMatch>& matches) {
  json out = json::array();
  auto& entries = out.get_ref<json::array_t&>();
  entries.reserve(matches.size());
  for (const auto& m : matches) entries.push_back(trigger_match_json(m));
  return out;
}

PreparedEvent::PreparedEvent(std::string_view type, const nlohmann::json& event) : type(type), event(event) {
  if (type != "tiktok") return;
  namespace key = records::live_event::payload_key;
  const std::string* sub_type = as_text(member(event, records::live_event::kSubType));
  if (!sub_type) return;
  const json* payload = member(event, records::live_event::kPayload);
  const std::string* user_id = payload ? as_text(member(*payload, key::kUserId)) : nullptr;
  if (!user_id) return;
  const auto p = [payload](std::string_view name) { return member(*payload, name); };
  live = Live{.sub_type = sub_type,
              .gift = *sub_type == "gift",
              .like = *sub_type == "like",
              .payload = payload,
              .user_id = user_id,
              .unique_id = p(key::kUniqueId),
              .comment = p(key::kComment),
              .gift_id = p(key::kGiftId),
              .gift_type = p(key::kGiftType),
              .repeat_end = p(key::kRepeatEnd),
              .repeat_count = p(key::kRepeatCount),
              .diamond_count = p(key::kDiamondCount),
              .like_count = p(key::kLikeCount),
              .total_like_count = p(key::kTotalLikeCount),
              .follow_role = p(key::kFollowRole),
              .is_moderator = p(key::kIsModerator),
              .is_subscriber = p(key::kIsSubscriber),
              .is_new_gifter = p(key::kIsNewGifter),
              .top_gifter_rank = p(key::kTopGifterRank),
              .user = records::trigger::EventUser(*user_id)};
  live->gift_number = as_u64(live->gift_id);
  if (const std::string* unique_id = as_text(live->unique_id))
    live->unique_id_bit = records::trigger::users_bit(*unique_id);
}

ImmediateMatch try_match_event(const Trigger& trigger, const PreparedEvent& event, const WallClock& clock) {
  if (!trigger.active || !trigger.filter || !trigger.data) return {};
  auto& data = *trigger.data;
  if (event.type == "tiktok") {
    if (!event.live) return {};
    auto guard = data.lock.try_write();
    if (!guard) return {true, std::nullopt};
    return {false, match_live_locked(trigger, *event.live, Clock{clock})};
  }
  const bool fires = (event.type == "hotkey" && hotkey_fires(*trigger.filter, event.event)) ||
                     (event.type == "pix" && donation_fires(*trigger.filter, event.event));
  if (!fires) return {};
  auto guard = data.lock.try_read();
  if (!guard) return {true, std::nullopt};
  TriggerMatch match;
  match.targets = trigger.target;
  match.state = std::make_shared<const json>(data.state.to_json());
  return {false, std::move(match)};
}

ImmediateMatch try_match_event(const Trigger& trigger, std::string_view type, const nlohmann::json& event,
                               const WallClock& clock) {
  return try_match_event(trigger, PreparedEvent(type, event), clock);
}

std::size_t try_match_events(std::span<const records::trigger::Candidate> candidates,
                             const PreparedEvent& event, const WallClock& clock,
                             std::vector<TriggerMatch>& matches, const Marks* marks) {
  if (event.type != "tiktok" || !event.live) {
    std::size_t decided = 0;
    for (const auto& candidate : candidates) {
      auto outcome = try_match_event(*candidate.trigger, event, clock);
      if (outcome.must_wait) break;
      if (outcome.match) matches.push_back(std::move(*outcome.match));
      ++decided;
    }
    return decided;
  }
  // A hundred candidates per event, each state among thousands of users' far from the cache: rather than
  // one candidate's misses after another's, each step below asks for what the next needs for all of them,
  // so that their misses are waited for together. First the state's lock and the filter's keys, then the
  // filter's values and the state's index, then the user's entry, then the decisions. The locks are taken
  // without waiting, so nothing is held while anything is awaited.
  // A bounded number at once, on the stack: a hundred candidates per event must not cost allocations.
  struct Held {
    const records::trigger::Candidate* candidate = nullptr;
    rt::AsyncRwLock::WriteGuard guard;
    const LiveFilter* filter = nullptr;
    bool goal = false;
  };
  constexpr std::size_t kAtOnce = 64;
  const PreparedEvent::Live& e = *event.live;
  std::optional<nanoseconds> now;
  std::size_t taken = 0;
  // A candidate whose filter turns the event away before its state is read leaves nothing behind, so it
  // is passed over without its lock or its state. Of a hundred candidates an event has, nearly all turn it
  // away so.
  // Most are told from the candidate's copy of the gift id and the users' bits, without reading the keys:
  // once, in the first pass over a round, which marks them for the second.
  const auto turned_away_early = [&](const records::trigger::Candidate& c) {
    return (c.gift_is_id && e.gift && e.gift_number && c.gift_id != *e.gift_number) ||
           (c.users_listed && !(c.users_bits & e.unique_id_bit));
  };
  // With `marks`, the event is offered only to the candidates marked for it: the others turn it away on
  // the copies, and are passed over without their copies read.
  static_assert(kAtOnce == 64, "one bit of `away` and of the marks per candidate of a round");
  while (taken < candidates.size()) {
    const std::size_t start = taken;
    const std::size_t end = std::min(candidates.size(), taken + kAtOnce);
    const std::uint64_t round =
        end - start == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (end - start)) - 1;
    const std::uint64_t marked =
        marks ? records::trigger::mark_window(marks->marks, marks->first + start) & round : round;
    std::uint64_t away = round & ~marked;  // bit k - start: candidate k is passed over without its keys read
    for (std::uint64_t left = marked; left != 0; left &= left - 1) {
      const std::size_t k = start + static_cast<std::size_t>(__builtin_ctzll(left));
      if (!candidates[k].keys) {
        __builtin_prefetch(candidates[k].data, 1);
        continue;
      }
      if (turned_away_early(candidates[k])) {
        away |= std::uint64_t{1} << (k - start);
        continue;  // nothing of it is read
      }
      __builtin_prefetch(candidates[k].keys);
      // The lock and the state's index; a goal's counters are on the next line.
      __builtin_prefetch(candidates[k].data, 1);
      if (candidates[k].goal) __builtin_prefetch(reinterpret_cast<const char*>(candidates[k].data) + 64, 1);
    }
    if ((round & ~away) == 0) {  // nothing of the round left to decide, as in most rounds
      taken = end;
      continue;
    }
    std::array<Held, kAtOnce> held;
    std::size_t n = 0;
    bool blocked = false;
    // Where the user has no number, no state holds an entry of theirs to fetch.
    const auto user = e.user.number();
    for (std::uint64_t left = round & ~away; left != 0; left &= left - 1) {
      const std::size_t k = start + static_cast<std::size_t>(__builtin_ctzll(left));
      if (candidates[k].keys && !passes_before_state(*candidates[k].keys, e)) continue;
      auto guard = candidates[k].data->lock.try_write();
      if (!guard) {
        taken = k;
        blocked = true;
        break;
      }
      held[n].candidate = &candidates[k];
      held[n++].guard = std::move(*guard);
    }
    if (!blocked) taken = end;
    // For filters set by hand: rare, read on the spot, and made only then (an array of them on the stack
    // would be written whole for every event, and push the states' lines out of the cache).
    std::unique_ptr<std::array<LiveFilter, kAtOnce>> scratch;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& c = *held[i].candidate;
      if (!c.keys && !scratch) scratch = std::make_unique<std::array<LiveFilter, kAtOnce>>();
      held[i].filter = c.keys ? c.keys : &live_filter(*c.trigger, (*scratch)[i]);
      held[i].goal = held[i].filter->goal;
      for (const json* value :
           {held[i].filter->gift, held[i].filter->users, held[i].filter->comment, held[i].filter->cooldown,
            held[i].filter->max_activation, held[i].filter->role, held[i].filter->amount})
        if (value) __builtin_prefetch(value);
      if (!held[i].goal && user) c.data->state.prefetch_index(*user);
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!held[i].goal && user) held[i].candidate->data->state.prefetch_member(*user);
    for (std::size_t i = 0; i < n; ++i) {
      Held& h = held[i];
      if (auto match = decide_live_locked(*h.candidate->trigger, h.candidate->data->state, *h.filter, e,
                                          Clock{clock, &now}))
        matches.push_back(std::move(*match));
      h.guard.unlock();
    }
    if (blocked) break;
  }
  return taken;
}

rt::Task<std::optional<TriggerMatch>> trigger_match_event(Trigger trigger, const PreparedEvent& event,
                                                          const WallClock& clock) {
  // Free locks are taken without suspending: a suspension is a trip through the runtime's queue, which
  // with a hundred candidates per event would cost more than the matching itself.
  if (auto decided = try_match_event(trigger, event, clock); !decided.must_wait)
    co_return std::move(decided.match);
  if (!trigger.active || !trigger.filter || !trigger.data) co_return std::nullopt;
  auto& data = *trigger.data;
  if (event.type == "tiktok") {
    if (!event.live) co_return std::nullopt;
    auto guard = co_await data.lock.write();
    co_return match_live_locked(trigger, *event.live, Clock{clock});
  }
  TriggerMatch match;
  match.targets = trigger.target;
  auto guard = co_await data.lock.read();
  match.state = std::make_shared<const json>(data.state.to_json());
  co_return match;
}

rt::Task<std::optional<TriggerMatch>> trigger_match_event(Trigger trigger, std::string_view type,
                                                          const nlohmann::json& event,
                                                          const WallClock& clock) {
  const PreparedEvent prepared(type, event);
  co_return co_await trigger_match_event(std::move(trigger), prepared, clock);
}

}  // namespace vortiq::triggers::matcher
