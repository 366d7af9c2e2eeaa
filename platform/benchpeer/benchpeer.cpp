// benchpeer <windowPath>: opens a viewer copy of the bandwidth-test window
// shared under <windowPath> and runs it until it is closed. The connection
// window starts it with the path as its only argument; further arguments
// are ignored.
#include <cstdio>

#include "Norv_activeTestUI_c.h"
#include "TESSRAinit.h"

int main(int argc, char** argv) {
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
