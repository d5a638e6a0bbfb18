/*
 * Turns keys into their stored names and back through one constant table whose position equals the
 * enumerator's value. Going from key to name is a plain index, and going from name to key is a
 * linear scan whose offset is cast back to Key. The table therefore has to keep exactly the order
 * of the Key enum. Nothing here changes after compilation, so no call depends on another.
 */
#include "vortiq/keys/keyname/keyname.hpp"

#include <algorithm>
#include <string>

namespace vortiq::keys::keyname {

namespace {

// Entry i must name the enumerator of value i: Key::F1 is 10 and kNames[10] is "F1". The compiler
// rejects a surplus name, but a missing one would silently leave an empty view at the end, and a
// swapped pair goes unnoticed.
constexpr std::array<std::string_view, kKeyCount> kNames = {
    "Alt",         "AltGr",        "Backspace",    "CapsLock",
    "ControlLeft", "ControlRight", "Delete",       "DownArrow",
    "End",         "Escape",       "F1",           "F2",
    "F3",          "F4",           "F5",           "F6",
    "F7",          "F8",           "F9",           "F10",
    "F11",         "F12",          "F13",          "F14",
    "F15",         "F16",          "F17",          "F18",
    "F19",         "F20",          "F21",          "F22",
    "F23",         "F24",          "VolumeMute",   "VolumeDown",
    "VolumeUp",    "Home",         "LeftArrow",    "MetaLeft",
    "MetaRight",   "PageDown",     "PageUp",       "Return",
    "RightArrow",  "ShiftLeft",    "ShiftRight",   "Space",
    "Tab",         "UpArrow",      "PrintScreen",  "ScrollLock",
    "Pause",       "NumLock",      "BackQuote",    "Num1",
    "Num2",        "Num3",         "Num4",         "Num5",
    "Num6",        "Num7",         "Num8",         "Num9",
    "Num0",        "Minus",        "Equal",        "KeyQ",
    "KeyW",        "KeyE",         "KeyR",         "KeyT",
    "KeyY",        "KeyU",         "KeyI",         "KeyO",
    "KeyP",        "LeftBracket",  "RightBracket", "KeyA",
    "KeyS",        "KeyD",         "KeyF",         "KeyG",
    "KeyH",        "KeyJ",         "KeyK",         "KeyL",
    "SemiColon",   "Quote",        "BackSlash",    "IntlBackslash",
    "KeyZ",        "KeyX",         "KeyC",         "KeyV",
    "KeyB",        "KeyN",         "KeyM",         "Comma",
    "Dot",         "Slash",        "Insert",       "KpReturn",
    "KpMinus",     "KpPlus",       "KpMultiply",   "KpDivide",
    "Kp0",         "Kp1",          "Kp2",          "Kp3",
    "Kp4",         "Kp5",          "Kp6",          "Kp7",
    "Kp8",         "Kp9",          "KpDelete",     "Function",
    "Unknown",
};

}  // namespace

const std::array<std::string_view, kKeyCount>& names() {
  return kNames;
}

std::string_view name(Key key) {
  // No bounds check: the key must be a real enumerator, at most Key::Unknown (120).
  return kNames[static_cast<std::size_t>(key)];
}

std::optional<Key> key_from_name(std::string_view text) {
  auto it = std::find(kNames.begin(), kNames.end(), text);
  if (it == kNames.end()) return std::nullopt;
  // The offset of the match is the enumerator's value: "AltGr" is found at offset 1 and gives
  // Key::AltGr.
  return static_cast<Key>(it - kNames.begin());
}

std::string display_name(const KeyName& key) {
  // KeyName::unknown(255) gives "Unknown(255)"; a plain Key::Unknown gives "Unknown(0)".
  if (key.is_unknown()) return "Unknown(" + std::to_string(key.code()) + ")";
  return std::string(name(key.key()));
}

}  // namespace vortiq::keys::keyname
