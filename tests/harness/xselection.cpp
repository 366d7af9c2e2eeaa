// Prints the text that the owner of an X selection hands out, as a program
// that pastes it would get it: what a user copied from a window with
// Ctrl+C (CLIPBOARD, the default) or marked (PRIMARY).
//   xselection [CLIPBOARD|PRIMARY]
// Exit status 1 when no display, 2 when nobody owns the selection or it
// does not come within 5 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kWaitMs = 5000;

// The SelectionNotify for `window`, or false when none came in time.
bool awaitNotify(Display* display, Window window, XEvent& event) {
  for (int waited = 0; waited < kWaitMs; waited += 50) {
    while (XPending(display)) {
      XNextEvent(display, &event);
      if (event.type == SelectionNotify && event.xselection.requestor == window) return true;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, 50);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "CLIPBOARD";
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Atom selection = XInternAtom(display, which, False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "NORV_SELECTION", False);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display, selection, utf8, property, window, CurrentTime);
  XFlush(display);
  XEvent event;
  int status = 2;
  if (awaitNotify(display, window, event) && event.xselection.property != None) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      std::fwrite(data, 1, count, stdout);
      XFree(data);
      status = 0;
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return status;
}
