// One table between the key vocabulary and X keysyms, used both to simulate keys and to name the keys
// the global input hook reports. Keys are matched by keysym, so letters follow the user's layout.
#pragma once

#include "vortiq/keys/keyname/keyname.hpp"

#include <cstdint>
#include <optional>

struct _XDisplay;  // Xlib's Display

namespace vortiq::platform::input {

using keys::keyname::Key;
using keys::keyname::KeyName;

// The keysym a named key stands for; nullopt for Key::Unknown.
std::optional<std::uint32_t> keysym_of(Key key);

// The named key of a keysym: its own or one that the same key shows in another state (the keypad's
// KP_Insert is Kp0 with Num Lock off).
std::optional<Key> key_of_keysym(std::uint32_t keysym);

// The key an X keycode stands for on this display: the named key of its unshifted keysym, else
// Unknown carrying the keycode.
KeyName key_of_keycode(_XDisplay* display, unsigned keycode);

// The keycode that produces the key on this display: through the keymap for a named key, the raw
// keycode itself for Unknown. nullopt when the display cannot produce it.
std::optional<unsigned> keycode_of(_XDisplay* display, const KeyName& key);

}  // namespace vortiq::platform::input
