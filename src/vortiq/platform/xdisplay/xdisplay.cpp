#include "vortiq/platform/xdisplay/xdisplay.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <X11/Xlib.h>

namespace vortiq::platform::xdisplay {

namespace {

// Xlib's handler is one for the process and its default prints and exits; the line said here is ours.
int say_nothing(Display*) {
  return 0;
}

// Every connection of the process goes to the one display, and all of them meet its loss at about the same
// time: one line says it.
void tell_once(Display* display) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  const char* name = DisplayString(display);
  diag::errf("the X display \"%s\" went away: no more simulated keys, hotkeys or raw input",
             name ? name : "");
}

}  // namespace

void LossWatch::on_lost(Display* display, void* self) {
  // Xlib took the connection's user lock for the exit it expected and keeps it: any other thread's later
  // call, its closing included, would wait for it for ever. This is the thread that holds it.
  XUnlockDisplay(display);
  auto* watch = static_cast<LossWatch*>(self);
  if (watch->lost_.exchange(true, std::memory_order_acq_rel)) return;
  tell_once(display);
  if (watch->then_) watch->then_();
}

void watch(Display* display, LossWatch& watch) {
  // Set again for every connection: a library opened after the first one (GDK) puts its own in place.
  XSetIOErrorHandler(say_nothing);
  XSetIOErrorExitHandler(display, &LossWatch::on_lost, &watch);
}

void unwatch(Display* display) {
  XSetIOErrorExitHandler(display, nullptr, nullptr);
}

std::string cannot_open_text(const std::string& name) {
  const char* shown = name.empty() ? XDisplayName(nullptr) : name.c_str();
  return "cannot open display \"" + std::string(shown ? shown : "") + "\"";
}

Connection::Connection(Display* display, std::function<void()> on_lost)
    : display_(display), watch_(std::move(on_lost)) {
  watch(display_, watch_);
}

Connection::~Connection() {
  XCloseDisplay(display_);
}

expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& name,
                                                                    std::function<void()> on_lost) {
  const char* wanted = name.empty() ? nullptr : name.c_str();
  Display* display = XOpenDisplay(wanted);
  if (!display) return unexpected(cannot_open_text(name));
  return std::unique_ptr<Connection>(new Connection(display, std::move(on_lost)));
}

}  // namespace vortiq::platform::xdisplay
