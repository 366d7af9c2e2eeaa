#include "site_env.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "norv_test_paths.h"

// Last: Xlib defines names (None, Bool, Status) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sitetest {

namespace {

using Clock = std::chrono::steady_clock;

const char kXdotool[] = "/usr/bin/xdotool";

}  // namespace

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

bool startWithOutput(norvtest::ChildProcess& child, std::vector<std::string> argv) {
  // The shell only joins standard error to the output; the arguments reach
  // the program unchanged through "$@".
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
  return child.start(argv);
}

bool waitForOutput(norvtest::ChildProcess& child, const std::string& needle, std::string& seen, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  while (seen.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || !child.readLine(&line, static_cast<int>(left))) return false;
    seen += line + "\n";
  }
  return true;
}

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

bool waitUntil(int timeoutMs, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool noWindowNamed(const std::string& pattern, int timeoutMs) {
  return waitUntil(timeoutMs,
                   [&] { return runToEnd({kXdotool, "search", "--onlyvisible", "--name", pattern}).empty(); });
}

void click(const std::string& window, int x, int y) {
  runToEnd({kXdotool, "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

void typeText(const std::string& window, int x, int y, const std::string& text) {
  click(window, x, y);
  runToEnd({kXdotool, "key", "--window", window, "ctrl+a", "BackSpace"});
  runToEnd({kXdotool, "type", "--window", window, text});
}

int bluePixels(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  const Window id = std::stoul(window);
  XWindowAttributes a;
  int count = -1;
  if (XGetWindowAttributes(display, id, &a) && a.map_state == IsViewable) {
    XImage* image = XGetImage(display, id, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image) {
      count = 0;
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace sitetest
