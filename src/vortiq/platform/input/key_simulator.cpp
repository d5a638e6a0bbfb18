#include "vortiq/platform/input/key_simulator.hpp"

#include "vortiq/platform/input/keymap.hpp"
#include "vortiq/platform/xdisplay/xdisplay.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <map>
#include <mutex>

namespace vortiq::platform::input {

struct KeySimulator::Impl {
  std::unique_ptr<xdisplay::Connection> connection;
  std::mutex mutex;  // Xlib calls on one connection go one at a time; guards what follows too
  // Presses not yet released, by the keycode the server holds down: a keymap change between press and
  // release must not leave the first keycode held.
  std::map<unsigned, int> held;
  bool ended = false;  // release_held ran: no more presses
};

namespace {

// Takes in keyboard-mapping changes (another layout chosen) that arrived since the last event: this
// connection reads no other events, so nothing else would.
void refresh_keymap(Display* display) {
  XSync(display, False);
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
}

bool fake_key(Display* display, SentKeys* sent, unsigned keycode, bool down) {
  if (sent) sent->note(keycode, down);  // before the server can report it
  if (!XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime)) return false;
  // Flushed at once so that events reach the server in the order they were sent.
  XFlush(display);
  return true;
}

}  // namespace

KeySimulator::KeySimulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeySimulator::KeySimulator(KeySimulator&&) noexcept = default;
KeySimulator& KeySimulator::operator=(KeySimulator&& other) noexcept {
  if (this != &other) {
    if (impl_) release_held();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
KeySimulator::~KeySimulator() {
  if (impl_) release_held();
}

expected<KeySimulator, Error> KeySimulator::open(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  auto connection = xdisplay::Connection::open(display_name);
  if (!connection) return unexpected(Error{connection.error()});
  impl->connection = std::move(*connection);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl->connection->get(), &event_base, &error_base, &major, &minor)) {
    return unexpected(Error{"the display has no XTest extension"});
  }
  return KeySimulator(std::move(impl));
}

expected<void, Error> KeySimulator::send(const KeyName& key, bool down) {
  std::lock_guard lock(impl_->mutex);
  refresh_keymap(impl_->connection->get());
  return send_locked(key, down);
}

expected<void, Error> KeySimulator::send_locked(const KeyName& key, bool down) {
  Display* display = impl_->connection->get();
  const auto keycode = keycode_of(display, key);
  if (!keycode || impl_->connection->lost() || (down && impl_->ended)) {
    return unexpected(Error{std::string(kSimulateError)});
  }
  auto held = impl_->held.find(*keycode);
  if (!down && held != impl_->held.end() && held->second > 1) {
    --held->second;  // another caller still holds it
    return {};
  }
  if (!fake_key(display, sent_.get(), *keycode, down)) return unexpected(Error{std::string(kSimulateError)});
  if (down) {
    ++impl_->held[*keycode];
  } else if (held != impl_->held.end()) {
    impl_->held.erase(held);
  }
  return {};
}

expected<void, Error> KeySimulator::press(const KeyName& key) {
  return send(key, true);
}
expected<void, Error> KeySimulator::release(const KeyName& key) {
  return send(key, false);
}

std::vector<std::string> KeySimulator::send_all(std::span<const KeyName> keys, bool down) {
  std::vector<std::string> lines;
  // One list goes out whole: keyboard steps running at once would otherwise mix their keys into
  // combinations nobody asked for.
  std::lock_guard lock(impl_->mutex);
  refresh_keymap(impl_->connection->get());
  for (const KeyName& key : keys) {
    if (auto sent = send_locked(key, down); !sent) {
      lines.push_back(std::string(down ? "error key pressed " : "error key released ") +
                      keys::keyname::display_name(key) + ": " + sent.error().text);
    }
  }
  return lines;
}

std::vector<std::string> KeySimulator::press_all(std::span<const KeyName> keys) {
  return send_all(keys, true);
}
std::vector<std::string> KeySimulator::release_all(std::span<const KeyName> keys) {
  return send_all(keys, false);
}

void KeySimulator::release_held() {
  std::lock_guard lock(impl_->mutex);
  impl_->ended = true;
  Display* display = impl_->connection->get();
  if (!impl_->connection->lost()) {
    for (const auto& [keycode, count] : impl_->held) (void)fake_key(display, sent_.get(), keycode, false);
    XSync(display, False);  // on the server before the process can end
  }
  impl_->held.clear();
}

}  // namespace vortiq::platform::input
