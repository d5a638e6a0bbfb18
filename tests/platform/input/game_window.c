/* A stand-in for the game a streamer plays: a separate X client that maps a window, takes the keyboard
 * focus and writes one line per key event it receives, with the X server's time stamp, to standard
 * output:
 *   ready <window id>
 *   press <keysym name> <keycode> <server time, ms>
 *   release <keysym name> <keycode> <server time, ms>
 *   focus-out, focus-in
 * Every line is flushed at once, so a reader sees each event as it arrives. The focus is taken back when
 * another window takes it. It ends when the display goes away or when it is terminated. Xlib only, so
 * that it shares nothing with the program under test. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>

static void log_key(Display* display, const XKeyEvent* key, const char* kind) {
  const KeySym sym = XkbKeycodeToKeysym(display, (KeyCode)key->keycode, 0, 0);
  const char* name = sym != NoSymbol ? XKeysymToString(sym) : NULL;
  printf("%s %s %u %lu\n", kind, name ? name : "NoSymbol", key->keycode, (unsigned long)key->time);
  fflush(stdout);
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "game window: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 240, 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, "game window");
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
  XMapRaised(display, window);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify:
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        printf("ready %lu\n", (unsigned long)window);
        fflush(stdout);
        break;
      case KeyPress:
        log_key(display, &event.xkey, "press");
        break;
      case KeyRelease:
        log_key(display, &event.xkey, "release");
        break;
      case FocusOut:
        printf("focus-out\n");
        fflush(stdout);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        break;
      case FocusIn:
        printf("focus-in\n");
        fflush(stdout);
        break;
      default:
        break;
    }
  }
}
