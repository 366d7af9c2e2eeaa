// benchpeer <windowPath>: opens a viewer copy of the bandwidth-test window
// shared under <windowPath> and runs it until it is closed. The connection
// window starts it with the path as its only argument; further arguments
// are ignored.
#include <cstdio>

#include "Norv_activeTestUI_c.h"
#include "Norv_programOptions.h"
#include "TESSRAinit.h"

namespace {

const char kUsage[] =
    "Usage: benchpeer <pathname>\n"
    "  Opens a viewer copy of the bandwidth-test window shared under\n"
    "  <pathname> from another host (the connection window starts it).\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
  const int answered = norvAnswerOptions(argc, argv, "benchpeer", kUsage);
  if (answered != NORV_GO_ON) return answered;
  // An empty path names no window: treated like a missing one.
  if (argc < 2 || argv[1][0] == '\0') {
    std::printf("\nUsage: benchpeer <pathname>\n");
    return 1;
  }
  TESSRAinit();
  Norv_activeTestUI_c window(Norv_sharedInterface_c::NOT_IN_CONTROL);
  window.setPath(argv[1]);
  window.drawAndManage();
  return 0;
}
