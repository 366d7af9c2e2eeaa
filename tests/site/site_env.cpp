/*
 * Runs the site's script and other commands as child processes, and looks at and drives windows on
 * the X display for the session tests. Commands go through runToEnd, which gathers their output;
 * mouse and keyboard input is sent by xdotool. Pixels, geometry and icon names are read through
 * Xlib, on a connection opened and closed within each call.
 */
#include "site_env.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "norv_poll.h"
#include "norv_test_paths.h"

// Last: Xlib defines names (None, Bool, Status) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sitetest {

namespace {

using Clock = std::chrono::steady_clock;

const char kXdotool[] = "/usr/bin/xdotool";

}  // namespace

// A leading "stop" or "status" has to stay the first argument and takes no --home: {"status"} with
// run directory /r gives "run.sh status --run-dir /r", while {"--join", "X"} gives "run.sh --home
// <build> --run-dir /r --join X".
std::vector<std::string> runSh(const std::string& runDir, std::vector<std::string> more) {
  std::vector<std::string> argv = {"/bin/bash", norvtest::sourceDir() + "/scripts/run.sh"};
  if (!more.empty() && (more[0] == "stop" || more[0] == "status")) {
    argv.push_back(more[0]);
    more.erase(more.begin());
  } else {
    argv.insert(argv.end(), {"--home", norvtest::buildHome()});
  }
  argv.insert(argv.end(), {"--run-dir", runDir});
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// Reads until readLine yields no further line, then waits for the exit code. If the child does not
// start, the result is "" and *status keeps its old value.
std::string runToEnd(const std::vector<std::string>& argv, int* status) {
  norvtest::ChildProcess child;
  std::string all, line;
  if (!startWithOutput(child, argv)) return "";
  while (child.readLine(&line, kWaitMs)) all += line + "\n";
  const int rc = child.wait(kWaitMs);
  if (status) *status = rc;
  return all;
}

std::string listeners() { return runToEnd({"/usr/bin/ss", "-H", "-tuln"}); }

bool noWindowNamed(const std::string& pattern, int timeoutMs) {
  return norvtest::pollUntil([&] { return runToEnd({kXdotool, "search", "--onlyvisible", "--name", pattern}).empty(); }, timeoutMs);
}

void click(const std::string& window, int x, int y) {
  runToEnd({kXdotool, "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

void typeText(const std::string& window, int x, int y, const std::string& text) {
  click(window, x, y);
  // Selects and deletes what the field holds, so that the text replaces it instead of being added.
  runToEnd({kXdotool, "key", "--window", window, "ctrl+a", "BackSpace"});
  runToEnd({kXdotool, "type", "--window", window, text});
}

// Returns -1 when the window could not be read, which differs from 0, a window read without blue.
int bluePixels(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  const Window id = std::stoul(window);
  XWindowAttributes a;
  int count = -1;
  // XGetImage fails with an X error on a window that is not viewable.
  if (XGetWindowAttributes(display, id, &a) && a.map_state == IsViewable) {
    XImage* image = XGetImage(display, id, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image) {
      count = 0;
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
          // The shifts assume eight bits per colour with red on top: 0x0000ff gives 0, 0, 255 and
          // counts, 0x2800ff has red 40 and does not.
          const unsigned r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8, b = p & image->blue_mask;
          if (r < 40 && g < 40 && b > 215) ++count;
        }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return count;
}

bool geometryOf(const std::string& window, Geometry& g) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window id = std::stoul(window);
  XWindowAttributes a;
  Window child = 0;
  const bool known = XGetWindowAttributes(display, id, &a) &&
                     XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
  g.w = a.width;
  g.h = a.height;
  XCloseDisplay(display);
  return known;
}

std::string iconNameOf(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "";
  char* name = nullptr;
  std::string text;
  if (XGetIconName(display, std::stoul(window), &name) && name) text = name;
  if (name) XFree(name);
  XCloseDisplay(display);
  return text;
}

}  // namespace sitetest
