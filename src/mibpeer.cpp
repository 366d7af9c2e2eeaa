// mibpeer <pathname>: a viewer copy of an SNMP query window shared from
// another host. The connection window starts it with the shared window's
// path; the copy joins the session once this host is connected to one.

#include <cstdio>

#include "Norv_manage_GUI_c.h"
#include "Norv_programOptions.h"
#include "TESSRAinit.h"

namespace {

const char kUsage[] =
    "Usage: mibpeer <pathname>\n"
    "  Opens a viewer copy of the SNMP query window shared under <pathname>\n"
    "  from another host (the connection window starts it). Needs the\n"
    "  per-host key/value server of this host (keyhub on port 13727).\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
  // Before the window, which waits for the per-host server.
  const int answered = norvAnswerOptions(argc, argv, "mibpeer", kUsage);
  if (answered != NORV_GO_ON) return answered;
  TESSRAinit();
  Norv_manage_GUI_c window(Norv_sharedInterface_c::NOT_IN_CONTROL);
  // An empty path names no shared window: a copy under it would mirror
  // nothing and never say why.
  if (argc < 2 || argv[1][0] == '\0') {
    printf("\nUsage: mibpeer <pathname>\n");
    return 1;
  }
  window.setPath(argv[1]);
  window.drawAndManage();
  return 0;
}
