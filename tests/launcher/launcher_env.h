#ifndef NORV_LAUNCHER_ENV_H
#define NORV_LAUNCHER_ENV_H

// Shared pieces of the launcher and flowpeer tests: output collection,
// the display through xdotool, xwininfo and import, and PPM screenshots.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "norv_child_process.h"
#include "norv_keyhub_fixture.h"
#include "norv_temp_dir.h"
#include "norv_poll.h"
#include "norv_test_paths.h"

namespace launchertest {

namespace fs = std::filesystem;

// Every output line of a program run to its end (or up to timeoutMs).
inline std::vector<std::string> linesOf(const std::vector<std::string>& argv, int timeoutMs = 20000) {
  norvtest::ChildProcess child;
  std::vector<std::string> out;
  if (!child.start(argv)) return out;
  std::string line;
  while (child.readLine(&line, timeoutMs)) out.push_back(line);
  child.wait(timeoutMs);
  return out;
}

using norvtest::TempDir;

// A program under test whose standard output (and standard error, when it
// is started through sh with 2>&1) is collected as it comes.
class Program {
 public:
  bool start(const std::vector<std::string>& argv) { return child.start(argv); }
  // Waits up to timeoutMs for an output line equal to `text`; lines seen
  // meanwhile are kept.
  bool waitForLine(const std::string& text, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (const std::string& l : lines)
        if (l == text) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      std::string line;
      if (child.readLine(&line, static_cast<int>(left.count()))) {
        lines.push_back(line);
      } else if (!child.running()) {
        return false;
      }
    }
  }
  // Collects the rest of the output and the exit status.
  int finish(int timeoutMs = 20000) {
    std::string line;
    while (child.readLine(&line, timeoutMs)) lines.push_back(line);
    return child.wait(timeoutMs);
  }
  int indexOf(const std::string& text) const {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == text) return static_cast<int>(i);
    return -1;
  }
  std::string all() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  norvtest::ChildProcess child;
  std::vector<std::string> lines;
};

// ---------------------------------------------------------------------------
// The display, through xdotool and xwininfo.

constexpr char kXdotool[] = "/usr/bin/xdotool";

// Ids of the shown top-level windows whose title matches the regular
// expression.
inline std::vector<std::string> windowsTitled(const std::string& regex) {
  return linesOf({kXdotool, "search", "--onlyvisible", "--name", regex});
}

// Waits until exactly `count` windows match; their ids (fewer or more on
// time-out).
inline std::vector<std::string> waitForWindows(const std::string& regex, size_t count, int timeoutMs = 20000) {
  std::vector<std::string> ids;
  norvtest::pollUntil([&] { return (ids = windowsTitled(regex)).size() == count; }, timeoutMs);
  return ids;
}

inline void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kXdotool};
  argv.insert(argv.end(), args.begin(), args.end());
  linesOf(argv);
}

// A click at (x, y) inside the window. (No --sync: it would wait for a
// pointer that is already there to move.)
inline void clickAt(const std::string& id, int x, int y) {
  xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
}

// Escape closes an FLTK window, as the user's close would. The key goes to
// the focus, which the X server moves first.
inline void closeWindow(const std::string& id) { xdotool({"windowfocus", id, "key", "Escape"}); }

inline void moveWindow(const std::string& id, int x, int y) {
  xdotool({"windowmove", "--sync", id, std::to_string(x), std::to_string(y)});
}

// "W H" of a window as xwininfo reports it.
inline std::string sizeOf(const std::string& id) {
  std::string w, h;
  for (const std::string& line : linesOf({"/usr/bin/xwininfo", "-id", id})) {
    if (line.find("  Width: ") == 0) w = line.substr(9);
    if (line.find("  Height: ") == 0) h = line.substr(10);
  }
  return w + " " + h;
}

// ---------------------------------------------------------------------------
// Pixels.

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Image {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  const Rgb& at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A binary PPM (P6, maxval 255) file; an empty image when it is not one.
inline Image readPpm(const std::string& path) {
  Image img;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.w >> img.h >> maxval;
  in.get();
  if (!in || magic != "P6" || maxval != 255 || img.w <= 0 || img.h <= 0 || img.w > 8192 || img.h > 8192)
    return Image{};
  img.px.resize(static_cast<size_t>(img.w) * img.h);
  in.read(reinterpret_cast<char*>(img.px.data()), static_cast<std::streamsize>(img.px.size() * 3));
  if (!in) return Image{};
  return img;
}

// A screenshot of one window; empty on failure.
inline Image screenshot(const std::string& id, const std::string& dir) {
  const std::string file = dir + "/shot-" + id + ".ppm";
  linesOf({"/usr/bin/import", "-window", id, "-depth", "8", "ppm:" + file});
  return readPpm(file);
}

}  // namespace launchertest

#endif
