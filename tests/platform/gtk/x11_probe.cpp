/*
 * Looks at and drives another program's windows through Xlib. A search walks the window tree from
 * the root and compares titles; the window id it yields is what the other calls take. The
 * constructor opens the connection and silences X errors for the whole process, so a window that
 * vanishes shows up as a failed return value. find checks for a missing display, while the calls
 * that take an id rely on a find that succeeded.
 */
#include "x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace vortiq::testing {
namespace {

// Xlib's default handler ends the process on a protocol error; this one lets the failing call
// return instead.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}  // windows may vanish while we look at them

std::optional<std::string> title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read. A window without
  // the property gives Success with null data, and the older WM_NAME is tried below.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// Depth first, parent before children. From the root with depth 2 it reaches children and
// grandchildren, so a window that a window manager has put inside a frame is still found.
std::optional<Window> search(Display* display, Window parent, const std::string& title, int depth) {
  if (title_of(display, parent) == title) return parent;
  if (depth == 0) return std::nullopt;
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = search(display, children[i], title, depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(&ignore_errors);
}

X11Probe::~X11Probe() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<unsigned long> X11Probe::find(const std::string& title, int seconds) {
  if (display_ == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    // The search comes before the deadline check, so even 0 seconds gives one look.
    if (auto window = search(display_, DefaultRootWindow(display_), title, 2)) return *window;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void X11Probe::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  // XSendEvent only queues the message; without the flush it could stay in this process.
  XFlush(display_);
}

bool X11Probe::urgent(unsigned long window) {
  XWMHints* hints = XGetWMHints(display_, window);
  if (hints == nullptr) return false;
  const bool urgent = (hints->flags & XUrgencyHint) != 0;
  XFree(hints);
  return urgent;
}

void X11Probe::focus(unsigned long window) {
  XRaiseWindow(display_, window);
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  // Waits until the server has handled both requests.
  XSync(display_, False);
}

bool X11Probe::exists(unsigned long window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) != 0;
}

bool X11Probe::viewable(unsigned long window) {
  XWindowAttributes attributes;
  // IsViewable also requires mapped ancestors, so a mapped window inside an unmapped frame does
  // not count.
  return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace vortiq::testing
