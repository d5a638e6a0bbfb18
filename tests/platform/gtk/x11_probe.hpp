// What a user (or window manager) does to the program's windows, done from outside over its own X
// connection: find a window by title, ask it to close, read its urgency hint, give it the focus.
#pragma once

#include <optional>
#include <string>

struct _XDisplay;

namespace vortiq::testing {

class X11Probe {
 public:
  X11Probe();  // opens $DISPLAY
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  // The top-level window with this title, waiting up to `seconds` for it to appear.
  std::optional<unsigned long> find(const std::string& title, int seconds = 30);
  // WM_DELETE_WINDOW, as a window manager sends it when the user clicks the close button.
  void request_close(unsigned long window);
  bool urgent(unsigned long window);
  void focus(unsigned long window);
  bool exists(unsigned long window);
  bool viewable(unsigned long window);

 private:
  ::_XDisplay* display_;
};

}  // namespace vortiq::testing
