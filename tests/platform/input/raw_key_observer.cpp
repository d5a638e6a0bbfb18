/*
 * Connects to the default display as a client of its own and asks the server for raw key presses
 * and releases. The constructor returns only once the server has handled that request, so keys
 * sent afterwards are reported. next() then hands out events in arrival order as key names, and
 * the overload with a count repeats it, returning fewer when one call times out.
 */
#include "raw_key_observer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>

namespace vortiq::platform::input::testing {

RawKeyObserver::RawKeyObserver() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("no display");
  int event = 0, error = 0;
  if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) {
    throw std::runtime_error("no XInput extension");
  }
  int major = 2, minor = 0;
  if (XIQueryVersion(display_, &major, &minor) != Success) throw std::runtime_error("no XInput 2");
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  XSync(display_, False);
}

RawKeyObserver::~RawKeyObserver() {
  XCloseDisplay(display_);
}

std::optional<KeyEvent> RawKeyObserver::next() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Xlib may already have read events into its own queue, where poll() cannot see them, so the
    // queue is emptied before waiting.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie)) {
        continue;
      }
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      KeyEvent seen{cookie->evtype == XI_RawKeyPress, key_of_keycode(display_, raw->detail)};
      XFreeEventData(display_, cookie);
      return seen;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    // The remaining time was rounded down, so 3.7 ms counts as 3 and waits 4.
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

std::vector<KeyEvent> RawKeyObserver::next(std::size_t count) {
  std::vector<KeyEvent> seen;
  while (seen.size() < count) {
    auto e = next();
    if (!e) break;
    seen.push_back(*e);
  }
  return seen;
}

}  // namespace vortiq::platform::input::testing
