// The key vocabulary shared by keyboard steps, hotkey events and hotkey triggers.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::keys::keyname {

// The 121 entries in their fixed order; the order is part of the stored form (error lists follow it).
// clang-format off
enum class Key : std::uint8_t {
  Alt, AltGr, Backspace, CapsLock, ControlLeft, ControlRight, Delete, DownArrow, End, Escape,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  VolumeMute, VolumeDown, VolumeUp, Home, LeftArrow, MetaLeft, MetaRight, PageDown, PageUp, Return,
  RightArrow,
  ShiftLeft, ShiftRight, Space, Tab, UpArrow, PrintScreen, ScrollLock, Pause, NumLock, BackQuote,
  Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9, Num0, Minus, Equal,
  KeyQ, KeyW, KeyE, KeyR, KeyT, KeyY, KeyU, KeyI, KeyO, KeyP, LeftBracket, RightBracket,
  KeyA, KeyS, KeyD, KeyF, KeyG, KeyH, KeyJ, KeyK, KeyL, SemiColon, Quote, BackSlash, IntlBackslash,
  KeyZ, KeyX, KeyC, KeyV, KeyB, KeyN, KeyM, Comma, Dot, Slash, Insert,
  KpReturn, KpMinus, KpPlus, KpMultiply, KpDivide, Kp0, Kp1, Kp2, Kp3, Kp4, Kp5, Kp6, Kp7, Kp8, Kp9, KpDelete,
  Function, Unknown,
};
// clang-format on

inline constexpr std::size_t kKeyCount = 121;
static_assert(static_cast<std::size_t>(Key::Unknown) + 1 == kKeyCount);

// One key: a named key, or Unknown with the raw key number the platform reported.
class KeyName {
 public:
  // A named key; Key::Unknown given this way carries code 0.
  constexpr KeyName(Key key) : key_(key) {}  // NOLINT(google-explicit-constructor): KeyName k = Key::KeyA
  static constexpr KeyName unknown(std::uint32_t code) {
    KeyName k(Key::Unknown);
    k.code_ = code;
    return k;
  }

  constexpr Key key() const { return key_; }
  constexpr bool is_unknown() const { return key_ == Key::Unknown; }
  // The raw key number of an Unknown key; 0 for named keys.
  constexpr std::uint32_t code() const { return code_; }

  friend constexpr bool operator==(const KeyName&, const KeyName&) = default;
  friend constexpr auto operator<=>(const KeyName&, const KeyName&) = default;

 private:
  Key key_;
  std::uint32_t code_ = 0;
};

// Every name in vocabulary order, "Unknown" last.
const std::array<std::string_view, kKeyCount>& names();

// The name of an entry, exactly as stored ("KeyA", "SemiColon", "Unknown").
std::string_view name(Key key);

// Exact, case-sensitive lookup of a name among all 121 ("Unknown" included).
std::optional<Key> key_from_name(std::string_view name);

// How a key is named in log lines: its name, or "Unknown(<code>)".
std::string display_name(const KeyName& key);

}  // namespace vortiq::keys::keyname
