// The global keyboard and mouse hook with hotkey sequences: raw input mirrored to the front end
// ("input-key-press", "input-key-release", "input-button-release", "input-mouse-move", "input-wheel"), the
// set of held keys, and one hotkey task per key press that tells "input::key-sequence::post" and runs the
// hotkey triggers.
#pragma once

#include "vortiq/keys/keyname/keyname.hpp"
#include "vortiq/platform/input/hook.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::input {

using keys::keyname::KeyName;
using platform::input::InputEvent;

// The name a key has in the held set and in hotkey payloads: its vocabulary name, or "Unknown" followed by
// its code in decimal.
std::string key_text(const KeyName& key);
// The raw events' form of a key: its name as a string, or {"Unknown": code}.
nlohmann::json key_value(const KeyName& key);

// One key press as the hotkey path sees it.
struct HotkeyPress {
  std::string key;                // key_text of the pressed key
  bool is_repeating = false;      // it was held already: the keyboard repeats it
  std::vector<std::string> keys;  // every held key after this press, the pressed one included, unordered
};
// {"is_repeating", "key", "keys"}
nlohmann::json hotkey_payload(const HotkeyPress& press);

// A key event as observers see it, after the held set has taken it in.
struct KeyEvent {
  KeyName key;
  bool pressed = true;            // false: released
  bool is_repeating = false;      // presses only
  std::vector<std::string> held;  // the held set after the event, unordered
};

// Observers of the hook's key events (a built-in hotkey, for instance). Called on the hook thread in event
// order, outside every lock of the hook: an observer must not block.
class KeyObservation {
 public:
  KeyObservation() = default;
  explicit KeyObservation(std::uint64_t id) : id_(id) {}
  KeyObservation(KeyObservation&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  KeyObservation& operator=(KeyObservation&& other) noexcept;
  KeyObservation(const KeyObservation&) = delete;
  KeyObservation& operator=(const KeyObservation&) = delete;
  ~KeyObservation();  // stops the observation

 private:
  std::uint64_t id_ = 0;
};
[[nodiscard]] KeyObservation observe_keys(std::function<void(const KeyEvent&)> observer);

// The keys held now (HeldKeys), unordered.
std::vector<std::string> held_keys();

// What the hook's callback reaches: the framework emit and the start of a per-press task. Empty members
// take the program's own (APP_HANDLE, and input_key_sequence_task on the global runtime).
struct HookLinks {
  std::function<void(std::string_view name, const nlohmann::json& payload)> emit;
  std::function<void(HotkeyPress press)> start_sequence;
};

// The callback of the hook thread: updates HeldKeys, notifies observers, starts the hotkey task and emits the
// raw-input event. Events are applied in the order given.
void input_hook_callback(const InputEvent& event, const HookLinks& links = {});

// The per-press task: emits "input::key-sequence::post" with the hotkey payload, evaluates it as a "hotkey"
// event against the current trigger list and starts the matches with an empty event object.
rt::Task<void> input_key_sequence_task(HotkeyPress press);

// The start of the line the hook thread says on standard output when the hook fails, before the error.
inline constexpr std::string_view kHookErrorText = "Erro ao capturar eventos: ";

struct HookRunOptions {
  std::function<expected<std::unique_ptr<platform::input::GlobalHook>, platform::input::Error>()> open;
  // Between a hook that stopped with an error and the next one: a hook that fails at once must not
  // spin the thread.
  std::chrono::milliseconds pause_before_restart{1000};
  HookLinks links;
  std::function<void(const std::string& line)> say;  // standard output when empty
};
// The hook thread's work: opens the hook and runs it. A hook that stops with an error says so
// (kHookErrorText + error) and is opened again after a pause. Returns when a hook ends without error or
// cannot be opened: said for the first hook; a later one failing to open follows a failure said already.
void input_hook_run(const HookRunOptions& options);

// Start-up: starts the hook thread and returns at once. Without a display (or the extension), the thread
// prints "Erro ao capturar eventos: <error>" on standard output and ends; the program goes on without
// hotkeys. The program's own key events are those noted in `sent_keys` (the key simulator's).
void input_hook_start(std::shared_ptr<platform::input::SentKeys> sent_keys = nullptr);

}  // namespace vortiq::input
