#include "vortiq/platform/input/key_simulator.hpp"

#include "vortiq/platform/input/keymap.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>

namespace vortiq::platform::input {

struct KeySimulator::Impl {
  struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, CloseDisplay> display;
  std::mutex mutex;  // Xlib calls on one connection go one at a time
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

}  // namespace

KeySimulator::KeySimulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeySimulator::KeySimulator(KeySimulator&&) noexcept = default;
KeySimulator& KeySimulator::operator=(KeySimulator&&) noexcept = default;
KeySimulator::~KeySimulator() = default;

expected<KeySimulator, Error> KeySimulator::open(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  const char* name = display_name.empty() ? nullptr : display_name.c_str();
  impl->display.reset(XOpenDisplay(name));
  if (!impl->display) {
    const char* shown = name ? name : XDisplayName(nullptr);
    return unexpected(Error{"cannot open display \"" + std::string(shown ? shown : "") + "\""});
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl->display.get(), &event_base, &error_base, &major, &minor)) {
    return unexpected(Error{"the display has no XTest extension"});
  }
  return KeySimulator(std::move(impl));
}

expected<void, Error> KeySimulator::send(const KeyName& key, bool down) {
  std::lock_guard lock(impl_->mutex);
  refresh_keymap(impl_->display.get());
  return send_locked(key, down);
}

expected<void, Error> KeySimulator::send_locked(const KeyName& key, bool down) {
  Display* display = impl_->display.get();
  const auto keycode = keycode_of(display, key);
  if (keycode && sent_) sent_->note(*keycode, down);  // before the server can report it
  if (!keycode || !XTestFakeKeyEvent(display, *keycode, down ? True : False, CurrentTime)) {
    return unexpected(Error{std::string(kSimulateError)});
  }
  // Flushed at once so that events reach the server in the order they were sent.
  XFlush(display);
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
  refresh_keymap(impl_->display.get());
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

}  // namespace vortiq::platform::input
