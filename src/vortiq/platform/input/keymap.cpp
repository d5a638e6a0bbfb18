/*
 * Translates between named keys and the keysyms and keycodes of an X display through one constant
 * table. To simulate a key, keycode_of turns its name into a keysym and asks Xlib for a keycode
 * that carries it. To name a reported key, key_of_keycode asks Xlib for the keysym and searches
 * the table backwards. A key without a name travels as Unknown with its raw keycode in both
 * directions. Nothing is kept between calls here, so the answer depends on the display passed in.
 */
#include "vortiq/platform/input/keymap.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <cstddef>

namespace vortiq::platform::input {

namespace {

// XF86XK_Fn: the header's evdev keysym macro is not usable outside it.
constexpr std::uint32_t kXF86Fn = 0x10081000 + 0x1D0;

// `keysym` serves both directions, while `also` only helps to name a reported key and is never
// used to simulate one. Unused slots of `also` stay 0, which equals NoSymbol, so a search must not
// be started with that value.
struct Entry {
  Key key;
  std::uint32_t keysym;
  std::array<std::uint32_t, 2> also = {};  // other keysyms the same key shows at level 1 of a layout
};

// Indexed by Key, in vocabulary order (checked below).
constexpr std::array<Entry, keys::keyname::kKeyCount - 1> kTable = {{
    {Key::Alt, XK_Alt_L},
    {Key::AltGr, XK_ISO_Level3_Shift, {XK_Alt_R, XK_Mode_switch}},
    {Key::Backspace, XK_BackSpace},
    {Key::CapsLock, XK_Caps_Lock},
    {Key::ControlLeft, XK_Control_L},
    {Key::ControlRight, XK_Control_R},
    {Key::Delete, XK_Delete},
    {Key::DownArrow, XK_Down},
    {Key::End, XK_End},
    {Key::Escape, XK_Escape},
    {Key::F1, XK_F1},
    {Key::F2, XK_F2},
    {Key::F3, XK_F3},
    {Key::F4, XK_F4},
    {Key::F5, XK_F5},
    {Key::F6, XK_F6},
    {Key::F7, XK_F7},
    {Key::F8, XK_F8},
    {Key::F9, XK_F9},
    {Key::F10, XK_F10},
    {Key::F11, XK_F11},
    {Key::F12, XK_F12},
    {Key::F13, XK_F13},
    {Key::F14, XK_F14},
    {Key::F15, XK_F15},
    {Key::F16, XK_F16},
    {Key::F17, XK_F17},
    {Key::F18, XK_F18},
    {Key::F19, XK_F19},
    {Key::F20, XK_F20},
    {Key::F21, XK_F21},
    {Key::F22, XK_F22},
    {Key::F23, XK_F23},
    {Key::F24, XK_F24},
    {Key::VolumeMute, XF86XK_AudioMute},
    {Key::VolumeDown, XF86XK_AudioLowerVolume},
    {Key::VolumeUp, XF86XK_AudioRaiseVolume},
    {Key::Home, XK_Home},
    {Key::LeftArrow, XK_Left},
    {Key::MetaLeft, XK_Super_L},
    {Key::MetaRight, XK_Super_R},
    {Key::PageDown, XK_Page_Down},
    {Key::PageUp, XK_Page_Up},
    {Key::Return, XK_Return},
    {Key::RightArrow, XK_Right},
    {Key::ShiftLeft, XK_Shift_L},
    {Key::ShiftRight, XK_Shift_R},
    {Key::Space, XK_space},
    {Key::Tab, XK_Tab},
    {Key::UpArrow, XK_Up},
    {Key::PrintScreen, XK_Print},
    {Key::ScrollLock, XK_Scroll_Lock},
    {Key::Pause, XK_Pause},
    {Key::NumLock, XK_Num_Lock},
    {Key::BackQuote, XK_grave},
    {Key::Num1, XK_1},
    {Key::Num2, XK_2},
    {Key::Num3, XK_3},
    {Key::Num4, XK_4},
    {Key::Num5, XK_5},
    {Key::Num6, XK_6},
    {Key::Num7, XK_7},
    {Key::Num8, XK_8},
    {Key::Num9, XK_9},
    {Key::Num0, XK_0},
    {Key::Minus, XK_minus},
    {Key::Equal, XK_equal},
    {Key::KeyQ, XK_q},
    {Key::KeyW, XK_w},
    {Key::KeyE, XK_e},
    {Key::KeyR, XK_r},
    {Key::KeyT, XK_t},
    {Key::KeyY, XK_y},
    {Key::KeyU, XK_u},
    {Key::KeyI, XK_i},
    {Key::KeyO, XK_o},
    {Key::KeyP, XK_p},
    {Key::LeftBracket, XK_bracketleft},
    {Key::RightBracket, XK_bracketright},
    {Key::KeyA, XK_a},
    {Key::KeyS, XK_s},
    {Key::KeyD, XK_d},
    {Key::KeyF, XK_f},
    {Key::KeyG, XK_g},
    {Key::KeyH, XK_h},
    {Key::KeyJ, XK_j},
    {Key::KeyK, XK_k},
    {Key::KeyL, XK_l},
    {Key::SemiColon, XK_semicolon},
    {Key::Quote, XK_apostrophe},
    {Key::BackSlash, XK_backslash},
    {Key::IntlBackslash, XK_less},
    {Key::KeyZ, XK_z},
    {Key::KeyX, XK_x},
    {Key::KeyC, XK_c},
    {Key::KeyV, XK_v},
    {Key::KeyB, XK_b},
    {Key::KeyN, XK_n},
    {Key::KeyM, XK_m},
    {Key::Comma, XK_comma},
    {Key::Dot, XK_period},
    {Key::Slash, XK_slash},
    {Key::Insert, XK_Insert},
    {Key::KpReturn, XK_KP_Enter},
    {Key::KpMinus, XK_KP_Subtract},
    {Key::KpPlus, XK_KP_Add},
    {Key::KpMultiply, XK_KP_Multiply},
    {Key::KpDivide, XK_KP_Divide},
    {Key::Kp0, XK_KP_0, {XK_KP_Insert}},
    {Key::Kp1, XK_KP_1, {XK_KP_End}},
    {Key::Kp2, XK_KP_2, {XK_KP_Down}},
    {Key::Kp3, XK_KP_3, {XK_KP_Page_Down}},
    {Key::Kp4, XK_KP_4, {XK_KP_Left}},
    {Key::Kp5, XK_KP_5, {XK_KP_Begin}},
    {Key::Kp6, XK_KP_6, {XK_KP_Right}},
    {Key::Kp7, XK_KP_7, {XK_KP_Home}},
    {Key::Kp8, XK_KP_8, {XK_KP_Up}},
    {Key::Kp9, XK_KP_9, {XK_KP_Page_Up}},
    {Key::KpDelete, XK_KP_Delete, {XK_KP_Decimal, XK_KP_Separator}},
    {Key::Function, kXF86Fn},
}};

// keysym_of uses the key's numeric value as the row number, so a row in the wrong place would
// silently yield another key's keysym. A forgotten row is caught too: it leaves a zero-filled
// entry at the end, whose key value 0 does not match its index.
constexpr bool table_in_vocabulary_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].key) != i) return false;
  }
  return true;
}
static_assert(table_in_vocabulary_order());

}  // namespace

std::optional<std::uint32_t> keysym_of(Key key) {
  const auto index = static_cast<std::size_t>(key);
  // The table has one row fewer than the vocabulary has keys, so a value past the last row has no
  // keysym.
  if (index >= kTable.size()) return std::nullopt;
  return kTable[index].keysym;
}

std::optional<Key> key_of_keysym(std::uint32_t keysym) {
  // Without this check, a keycode with nothing bound to it would match the first empty `also`
  // slot, which belongs to the first row, and be reported as Alt.
  if (keysym == NoSymbol) return std::nullopt;
  // Own keysyms are searched through the whole table before any alternative, so a key's own keysym
  // wins wherever its row stands. XK_KP_Insert is no row's own keysym, for instance, and is found
  // as Kp0 only in the second pass.
  for (const Entry& e : kTable) {
    if (e.keysym == keysym) return e.key;
  }
  for (const Entry& e : kTable) {
    for (std::uint32_t other : e.also) {
      if (other == keysym) return e.key;
    }
  }
  return std::nullopt;
}

KeyName key_of_keycode(Display* display, unsigned keycode) {
  // KeyCode is eight bits wide: without the bound, 256 would be cut to 0 and looked up as a
  // different key. Larger values go straight to Unknown with their full number.
  if (keycode <= 255) {
    // Group 0 and level 0 are asked for whatever modifiers or layout group are active, so a key
    // gets the same name with or without Shift.
    const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    if (auto key = key_of_keysym(static_cast<std::uint32_t>(keysym))) return *key;
  }
  return KeyName::unknown(keycode);
}

std::optional<unsigned> keycode_of(Display* display, const KeyName& key) {
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  if (key.is_unknown()) {
    // Out-of-range keycodes would raise an X protocol error, which ends the process.
    if (key.code() < static_cast<unsigned>(min_keycode) || key.code() > static_cast<unsigned>(max_keycode)) {
      return std::nullopt;
    }
    return key.code();
  }
  const auto keysym = keysym_of(key.key());
  if (!keysym) return std::nullopt;
  // A named key depends on the display's current keymap: Xlib answers 0 when no keycode carries
  // the keysym, and 0 is never a valid X keycode.
  const KeyCode keycode = XKeysymToKeycode(display, *keysym);
  if (keycode == 0) return std::nullopt;
  return keycode;
}

}  // namespace vortiq::platform::input
