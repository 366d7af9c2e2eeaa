// norvdeck's own source behind a test main: the per-host port goes to the
// test's keyhub (first argument), then the launcher's main runs as it is.
// A program of its own because the launcher reads no setting, and the
// windows it opens connect to the per-host port as they are built. A
// second argument names the installation directory to use.
//   deck_under_test <per-host port> [home]

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstdlib>

#include "Norv_collab_connect_c.h"
#include "Norv_configTest_c.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_manage_GUI_c.h"
#include "Norv_perfMonitor_c.h"
#include "TESSRAtest_hooks.h"

#define main norvdeckMain
#include "norvdeck.cpp"
#undef main

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: deck_under_test <per-host port> [home]\n");
    return 2;
  }
  TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(argv[1]));
  if (argc == 3) norvSetHome(argv[2]);
  return norvdeckMain(1, argv);
}
