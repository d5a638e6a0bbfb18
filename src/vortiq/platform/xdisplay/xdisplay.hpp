// Connections to the X display that outlive the display. Xlib's default, when a connection's display goes
// away, is to end the whole process with exit code 1, from whichever thread met the loss: unsaved work
// lost, and a program that serves its windows in a browser killed for a display it did not need. Here a
// lost connection is marked, told once per process on standard error, and does nothing from then on (every
// Xlib call on it returns at once); its owner decides what follows.
#pragma once

#include "vortiq/base/expected.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace vortiq::platform::xdisplay {

// The loss of one connection, as its owner sees it.
class LossWatch {
 public:
  // `then` is called once, on the thread whose Xlib call met the loss; it must not call Xlib on that
  // connection, nor wait for a thread that may be inside one.
  explicit LossWatch(std::function<void()> then = {}) : then_(std::move(then)) {}
  LossWatch(const LossWatch&) = delete;
  LossWatch& operator=(const LossWatch&) = delete;

  bool lost() const { return lost_.load(std::memory_order_acquire); }

 private:
  friend void watch(_XDisplay*, LossWatch&);
  static void on_lost(_XDisplay* display, void* self);

  std::function<void()> then_;
  std::atomic<bool> lost_{false};
};

// Puts `display` (opened here or by another library) under `watch`, which must outlive the connection or
// an `unwatch`.
void watch(_XDisplay* display, LossWatch& watch);
// Xlib's own reaction again (the process ends) for a connection that outlives its watch.
void unwatch(_XDisplay* display);

// The error of a connection to `name` (empty: $DISPLAY) that cannot be opened, naming the display.
std::string cannot_open_text(const std::string& name);

// One connection with its watch. Closing it after a loss is safe.
class Connection {
 public:
  // Connects to `name`, or to $DISPLAY when it is empty. The error names the display.
  static expected<std::unique_ptr<Connection>, std::string> open(const std::string& name,
                                                                 std::function<void()> on_lost = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  _XDisplay* get() const { return display_; }
  bool lost() const { return watch_.lost(); }

 private:
  Connection(_XDisplay* display, std::function<void()> on_lost);
  _XDisplay* display_;
  LossWatch watch_;
};

}  // namespace vortiq::platform::xdisplay
