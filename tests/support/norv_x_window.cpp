/*
 * Finds X windows by name, reads their pixels and asks them to close. windowNamed() supplies the
 * decimal id that the other two take; each of those opens its own display connection and closes it
 * before returning its result.
 */
#include "norv_x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdint>

#include "norv_child_process.h"

namespace norvtest {

bool closeWindow(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // std::stoul throws on text without a number, so check for the "" of windowNamed() first.
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server sends the event to the client that created the window.
  const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

std::string windowPixels(const std::string& window, int x, int y, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "";
  std::string pixels;
  XImage* image = XGetImage(display, std::stoul(window), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image) {
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column) {
        // Each pixel adds four bytes, row by row: a 10 by 2 rectangle gives 80.
        const uint32_t p = static_cast<uint32_t>(XGetPixel(image, column, row));
        pixels.append(reinterpret_cast<const char*>(&p), sizeof p);
      }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return pixels;
}

std::string windowNamed(const std::string& pattern, int timeoutMs) {
  const long long end = monotonicMs() + timeoutMs;
  for (;;) {
    ChildProcess search;
    std::string id;
    if (search.start({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", pattern}) && search.readLine(&id, 5000) &&
        !id.empty())
      return id;
    // Checked after a search, so even a timeout of 0 searches once.
    if (monotonicMs() >= end) return "";
    ::usleep(100 * 1000);
  }
}

}  // namespace norvtest
