// norvdeck's own source behind a test main: the per-host port goes to the
// test's keyhub (first argument), then the launcher's main runs as it is.
// A program of its own because the launcher reads no setting, and the
// windows it opens connect to the per-host port as they are built.
//   deck_under_test <per-host port>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstdlib>

#include "Norv_collab_connect_c.h"
#include "Norv_configTest_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_manage_GUI_c.h"
#include "Norv_perfMonitor_c.h"
#include "TESSRAtest_hooks.h"

#define main norvdeckMain
#include "norvdeck.cpp"
#undef main

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: deck_under_test <per-host port>\n");
    return 2;
  }
  TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(argv[1]));
  return norvdeckMain();
}
