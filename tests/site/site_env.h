#ifndef NORV_SITE_ENV_H
#define NORV_SITE_ENV_H

// The main job as a user runs it: scripts/run.sh and the real programs on a
// real X display, driven with xdotool and looked at with xwininfo.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "norv_child_process.h"
#include "norv_files.h"
#include "norv_poll.h"
#include "norv_x_window.h"

namespace sitetest {

constexpr int kWaitMs = 30000;

// The bandwidth-test window's widgets, as its layout puts them.
constexpr int kLogFileX = 220, kLogFileY = 282;
constexpr int kStartX = 170, kStartY = 377;
constexpr int kKillX = 280, kKillY = 377;
constexpr int kShareViewX = 325, kShareViewY = 422;
constexpr int kControlButtonX = 225, kControlButtonY = 487;

// The main job's command with the options that keep a test apart from a
// user's own site: this build's installation, a run directory of its own.
std::vector<std::string> runSh(const std::string& runDir, std::vector<std::string> more = {});

using norvtest::startWithOutput;
using norvtest::waitForOutput;
// Runs a program to its end; its output and error, and its exit status.
std::string runToEnd(const std::vector<std::string>& argv, int* status = nullptr);

// The listening TCP and UDP sockets of this host, one per line ("" for none).
std::string listeners();

using norvtest::readFile;
using norvtest::windowNamed;
// Waits up to timeoutMs until no window whose name matches is shown.
bool noWindowNamed(const std::string& pattern, int timeoutMs = kWaitMs);
void click(const std::string& window, int x, int y);
void typeText(const std::string& window, int x, int y, const std::string& text);
// Pixels of the window in pure blue (the plot's series), read back from
// the X server.
int bluePixels(const std::string& window);

// Where a top-level window is on the screen, as the X server has it.
struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool overlaps(const Geometry& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};
bool geometryOf(const std::string& window, Geometry& g);
// The window's icon name (WM_ICON_NAME); "" when it has none.
std::string iconNameOf(const std::string& window);

}  // namespace sitetest

#endif
