/*
 * Turns raw keyboard and mouse events into front-end events, observer calls and hotkey tasks. A
 * hook thread opens the platform hook and passes each event to one callback, reopening the hook
 * after an error. Key events go through a shared set of held key names first, so repeats and key
 * combinations are known before observers and hotkey tasks hear of them. Pointer, wheel and button
 * events touch no shared state and are only emitted. The held set and the observer table have
 * separate mutexes, which are never held together.
 */
#include "vortiq/input/input.hpp"

#include "vortiq/actions/executor/live/live.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/rt/runtime.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace vortiq::input {

namespace window_events = hub::window_events;

namespace pi = platform::input;
using keys::keyname::Key;

// Press and release must yield the same text, since the release erases from the held set what the
// press inserted. The code keeps unknown keys apart: code 200 gives "Unknown200".
std::string key_text(const KeyName& key) {
  if (key.is_unknown()) return "Unknown" + std::to_string(key.code());
  return std::string(keys::keyname::name(key.key()));
}

nlohmann::json key_value(const KeyName& key) {
  // A braced list of one string-first pair becomes an object, so code 200 gives {"Unknown": 200}.
  if (key.is_unknown()) return nlohmann::json{{"Unknown", key.code()}};
  return std::string(keys::keyname::name(key.key()));
}

nlohmann::json hotkey_payload(const HotkeyPress& press) {
  return nlohmann::json{{"is_repeating", press.is_repeating}, {"key", press.key}, {"keys", press.keys}};
}

namespace {

nlohmann::json button_value(const pi::Button& button) {
  switch (button.kind) {
    case pi::ButtonKind::Left:
      return "Left";
    case pi::ButtonKind::Right:
      return "Right";
    case pi::ButtonKind::Middle:
      return "Middle";
    // Leaves the switch for the return below, which keeps the button's code in the value.
    case pi::ButtonKind::Unknown:
      break;
  }
  return nlohmann::json{{"Unknown", button.code}};
}

// HeldKeys: written only by the hook callback, one event at a time.
struct HeldKeys {
  // Exclusive for the callback's changes, shared for readers in held_keys.
  std::shared_mutex mutex;
  std::unordered_set<std::string> names;
};
HeldKeys& held() {
  static HeldKeys keys;
  return keys;
}

struct Observers {
  std::mutex mutex;
  // The first id given is 1, which leaves 0 to mean a KeyObservation that observes nothing.
  std::uint64_t last_id = 0;
  std::map<std::uint64_t, std::shared_ptr<std::function<void(const KeyEvent&)>>> by_id;
};
Observers& observers() {
  static Observers o;
  return o;
}

// Copies the pointers under the lock and calls them after it is released, so an observer may add
// or end an observation without deadlock. The copies keep a function alive if its observation ends
// meanwhile; it may then still get this event. Ids rise, so the map's order is the order of
// registration.
void notify_observers(const KeyEvent& event) {
  std::vector<std::shared_ptr<std::function<void(const KeyEvent&)>>> current;
  {
    std::lock_guard lock(observers().mutex);
    for (const auto& [id, observer] : observers().by_id) current.push_back(observer);
  }
  for (const auto& observer : current) (*observer)(event);
}

// The caller must hold the held set's mutex, shared or exclusive.
std::vector<std::string> held_unlocked() {
  return {held().names.begin(), held().names.end()};
}

void emit_default(std::string_view name, const nlohmann::json& payload) {
  // A failed emit loses one raw event for the front end; the hook goes on.
  hub::handles::publish(name, payload);
}

void start_sequence_default(HotkeyPress press) {
  rt::spawn(input_key_sequence_task(std::move(press)));
}

}  // namespace

KeyObservation& KeyObservation::operator=(KeyObservation&& other) noexcept {
  if (this != &other) {
    // Takes over the old id, leaving 0 here, and its destructor unregisters that observer at the
    // end of this block.
    KeyObservation gone(std::move(*this));
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

KeyObservation::~KeyObservation() {
  if (id_ == 0) return;
  std::lock_guard lock(observers().mutex);
  observers().by_id.erase(id_);
}

KeyObservation observe_keys(std::function<void(const KeyEvent&)> observer) {
  std::lock_guard lock(observers().mutex);
  const auto id = ++observers().last_id;
  observers().by_id.emplace(id, std::make_shared<std::function<void(const KeyEvent&)>>(std::move(observer)));
  return KeyObservation(id);
}

std::vector<std::string> held_keys() {
  std::shared_lock lock(held().mutex);
  return held_unlocked();
}

void input_hook_callback(const InputEvent& event, const HookLinks& links) {
  const auto emit = [&links](std::string_view name, const nlohmann::json& payload) {
    if (links.emit) {
      links.emit(name, payload);
    } else {
      emit_default(name, payload);
    }
  };
  if (const auto* press = std::get_if<pi::KeyPressed>(&event)) {
    // The program's own keys are not the user's: they neither count among the held keys nor fire
    // hotkeys, which would let an action that presses its own hotkey start itself again.
    if (press->origin == pi::KeyOrigin::Program) return;
    HotkeyPress sequence;
    sequence.key = key_text(press->key);
    {
      std::unique_lock lock(held().mutex);
      // insert reports false when the name is already there, which marks a repeat: A pressed twice
      // without a release gives false, then true, with A listed once in keys both times.
      sequence.is_repeating = !held().names.insert(sequence.key).second;
      sequence.keys = held_unlocked();
    }
    // The held keys are copied here because the sequence itself is moved into the hotkey task
    // next.
    notify_observers(KeyEvent{press->key, true, sequence.is_repeating, sequence.keys});
    if (links.start_sequence) {
      links.start_sequence(std::move(sequence));
    } else {
      start_sequence_default(std::move(sequence));
    }
    emit(window_events::input::kKeyPress, key_value(press->key));
  } else if (const auto* release = std::get_if<pi::KeyReleased>(&event)) {
    std::vector<std::string> now_held;
    {
      // Erasing and copying under one lock gives observers the set exactly as this release left
      // it. A user's release of a key not in the set is still reported.
      std::unique_lock lock(held().mutex);
      // The program's release of a key the user holds too lets it go on the desktop all the same.
      const bool was_held = held().names.erase(key_text(release->key)) > 0;
      if (release->origin == pi::KeyOrigin::Program && !was_held) return;
      now_held = held_unlocked();
    }
    notify_observers(KeyEvent{release->key, false, false, std::move(now_held)});
    emit(window_events::input::kKeyRelease, key_value(release->key));
  } else if (const auto* down = std::get_if<pi::ButtonPressed>(&event)) {
    emit(window_events::input::kButtonRelease, button_value(down->button));
  } else if (const auto* up = std::get_if<pi::ButtonReleased>(&event)) {
    emit(window_events::input::kButtonRelease, button_value(up->button));
  } else if (const auto* moved = std::get_if<pi::PointerMoved>(&event)) {
    emit(window_events::input::kMouseMove, nlohmann::json{{"x", moved->x}, {"y", moved->y}});
  } else if (const auto* wheel = std::get_if<pi::WheelMoved>(&event)) {
    emit(window_events::input::kWheel,
         nlohmann::json{{"delta_x", wheel->delta_x}, {"delta_y", wheel->delta_y}});
  }
}

// Takes the press by value so the coroutine owns it after the callback has returned. The payload
// is published before it is moved into the trigger task.
rt::Task<void> input_key_sequence_task(HotkeyPress press) {
  auto payload = hotkey_payload(press);
  hub::handles::publish(window_events::input::kKeySequencePost, payload);
  co_await actions::executor::live::hotkey_triggers_task(std::move(payload));
}

// Each round runs one hook until it ends; an error leads to a pause and a new hook, a clean end
// returns. `options.open` has no fallback and must be set, and `options` must outlive the call
// because the callback refers to it.
void input_hook_run(const HookRunOptions& options) {
  const auto say = [&options](const std::string& error) {
    const std::string line = std::string(kHookErrorText) + error;
    if (options.say) {
      options.say(line);
    } else {
      diag::out(line);
    }
  };
  const pi::GlobalHook::Callback callback = [&options](const InputEvent& event) {
    input_hook_callback(event, options.links);
  };
  auto hook = options.open();
  if (!hook) return say(hook.error().text);
  for (;;) {
    auto ran = (*hook)->run(callback);
    if (ran) return;
    say(ran.error().text);
    hook->reset();  // its connections go before new ones open
    std::this_thread::sleep_for(options.pause_before_restart);
    // A display that went away has been said already: nothing more to say.
    hook = options.open();
    if (!hook) return;
  }
}

// The held set is created before the thread starts. The detached thread's closure shares ownership
// of `sent_keys`, so the caller may drop its own pointer.
void input_hook_start(std::shared_ptr<pi::SentKeys> sent_keys) {
  (void)held();
  std::thread([sent_keys = std::move(sent_keys)] {
    HookRunOptions options;
    // Capturing by reference is enough: the closure's pointer lives until input_hook_run has
    // returned, and every reopened hook gets the same `sent_keys`.
    options.open = [&sent_keys] { return pi::GlobalHook::open({}, sent_keys); };
    input_hook_run(options);
  }).detach();
}

}  // namespace vortiq::input
