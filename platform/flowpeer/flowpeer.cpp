// flowpeer <pathname>: a viewer copy of a performance-monitor window shared
// from another host. The connection window starts it with the shared
// window's path; the copy joins the session once this host is connected to
// one. Further arguments are ignored.

#include <cstdio>

#include "Norv_perfMonitor_c.h"
#include "Norv_programOptions.h"
#include "TESSRAinit.h"

namespace {

const char kUsage[] =
    "Usage: flowpeer <pathname>\n"
    "  Opens a viewer copy of the performance-monitor window shared under\n"
    "  <pathname> from another host (the connection window starts it).\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
  // Checked before the window is built, which waits for the per-host
  // server; an empty path names no shared window.
  const int answered = norvAnswerOptions(argc, argv, "flowpeer", kUsage);
  if (answered != NORV_GO_ON) return answered;
  if (argc < 2 || argv[1][0] == '\0') {
    std::printf("\nUsage: flowpeer <pathname>\n");
    return 1;
  }
  TESSRAinit();
  Norv_perfMonitor_c window(Norv_sharedInterface_c::NOT_IN_CONTROL);
  window.setPath(argv[1]);
  window.drawAndManage();
  return 0;
}
