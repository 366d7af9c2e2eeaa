// mibpeer <pathname>: a viewer copy of an SNMP query window shared from
// another host. The connection window starts it with the shared window's
// path; the copy joins the session once this host is connected to one.

#include <cstdio>

#include "Norv_manage_GUI_c.h"
#include "TESSRAinit.h"

int main(int argc, char** argv) {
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
