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
#include <string>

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

namespace {

constexpr double kBoxCheckSeconds = 0.02;

// The text of a message box: its first labelled widget that is no button.
std::string boxText(Fl_Window* box) {
  for (int i = 0; i < box->children(); ++i) {
    Fl_Widget* c = box->child(i);
    if (c->visible() && c->label() && !dynamic_cast<Fl_Button*>(c)) return c->label();
  }
  return "";
}

// Says what each message box shows while it is on screen, as
// "@@BOX <text>" (line ends as "~"), so that a test that drives the windows
// through the X server can read it; the box itself stays FLTK's.
void reportBoxes(void*) {
  static std::string reported;
  Fl_Window* box = Fl::modal();
  std::string text = box && box->shown() ? boxText(box) : "";
  for (char& c : text)
    if (c == '\n') c = '~';
  if (!text.empty() && text != reported) {
    std::printf("@@BOX %s\n", text.c_str());
    std::fflush(stdout);
  }
  reported = text;
  Fl::repeat_timeout(kBoxCheckSeconds, reportBoxes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: deck_under_test <per-host port> [home]\n");
    return 2;
  }
  TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(argv[1]));
  if (argc == 3) norvSetHome(argv[2]);
  Fl::add_timeout(kBoxCheckSeconds, reportBoxes);
  return norvdeckMain(1, argv);
}
