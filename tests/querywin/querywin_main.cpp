// The SNMP query window as a program, driven line by line on standard input
// so that a test can run owner and viewer copies as separate processes,
// each with its own installation tree. Every answer is one line beginning
// with "@@" on standard output.

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Window.H>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "Norv_collab_test_c.h"
#include "Norv_dialog.h"
#include "driver_io.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_manage_GUI_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAtest_hooks.h"

namespace {

using driver::oneLine;
using driver::reply;

using Q = Norv_manage_GUI_c;

// The command handlers passed to driver::watchInput get no window argument, so they reach the
// window through this pointer. It points at a local of main: set before input is watched, cleared
// once the event loop has ended.
Q* theWindow = nullptr;

// Builds one line of name=value fields separated by "|". The answer and the description can hold
// line breaks, so both go through oneLine to keep the reply on a single line.
std::string describe(const Q& w) {
  std::ostringstream s;
  s << "host=" << w.host->value() << "|community=" << w.community->value() << "|mibvar=" << w.MIBbrowser->value()
    << "|result=" << oneLine(w.resultText->value()) << "|descript=" << oneLine(w.OID_descript->value())
    << "|picked=" << driver::selectedLines(*w.MIBbrowser) << "|monitor=" << static_cast<int>(w.monitor->value()) << "|monitoractive=" << (w.monitor->active() ? 1 : 0) << "|flags=";
  // Slots count from 0 but list entries from 1: ifMonitored[1] and ifMonitored[4] set give "2,5,",
  // and none set gives an empty field.
  for (int k = 0; k < Q::NO_MIB_VARIABLES; ++k)
    if (w.ifMonitored[k]) s << k + 1 << ",";
  // A viewer has no share button, so shareactive is -1 there instead of 0 or 1.
  s << "|control=" << w.controlState << "|waiting=" << w.waitingForControl << "|share=" << w.shareState
    << "|shareactive=" << (w.shareView ? w.shareView->active() : -1) << "|groupactive=" << w.controlGroup->active()
    << "|path=" << (w.pathName ? w.pathName : "")
    << "|numbered=" << w.internalClient->getLocalListener()->isInitialized()
    << "|connected=" << w.eventClient->connectStatus;
  return s.str();
}

void typeInto(Fl_Input* input, const std::string& text) {
  // Setting an FLTK value from code does not run the callback, so it is called explicitly, as if
  // the user had finished typing.
  input->value(text.c_str());
  input->do_callback();
}

void runCommand(const std::string& line) {
  Q& w = *theWindow;
  // Splits at the first space only. Without a space, find gives npos, so the whole line is the
  // command and the argument is empty.
  const std::string cmd = line.substr(0, line.find(' '));
  const std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
  if (cmd == "host") {
    typeInto(w.host, arg);
  } else if (cmd == "community") {
    typeInto(w.community, arg);
  } else if (cmd == "pick") {
    // The list allows several selected entries, so the old pick must be cleared first or both
    // would stay selected.
    w.MIBbrowser->deselect();
    w.MIBbrowser->select(std::atoi(arg.c_str()));
    w.MIBbrowser->do_callback();
  } else if (cmd == "monitor") {
    w.monitor->value(std::atoi(arg.c_str()));
    w.monitor->do_callback();
  } else if (cmd == "share") {
    w.shareView->value(!w.shareView->value());
    w.shareView->do_callback();
  } else if (cmd == "control") {
    w.controlButton->do_callback();
  } else if (cmd == "answer") {
    driver::queueAnswer(arg == "yes");
  } else if (cmd == "quit") {
    driver::stop();
    w.window->hide();
    // Leaves without a STATE reply; hiding the window lets Fl::run return.
    return;
  }
  // Runs after the callback has returned, so a pick reports its finished query. An unmatched word
  // such as "state" changes nothing and just reports.
  reply("STATE " + describe(w));
}

}  // namespace

// --role owner|viewer  --hostport N (the per-host server)  --path P (viewer)
// --home DIR (installation tree)  --daemonport N (the SNMP query daemon)
int main(int argc, char** argv) {
  int role = Q::IN_CONTROL;
  char* path = nullptr;
  // Options are read in pairs; a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--role") role = std::strcmp(argv[i + 1], "viewer") == 0 ? Q::NOT_IN_CONTROL : Q::IN_CONTROL;
    if (opt == "--hostport")
      TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(argv[i + 1]));
    if (opt == "--daemonport") TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, std::atoi(argv[i + 1]));
    if (opt == "--path") path = argv[i + 1];
    if (opt == "--home") norvSetHome(argv[i + 1]);
  }
  // Port 0 means any free port, so several copies can run on one machine. This precedes the
  // window's construction.
  for (int p = Norv_collab_test_c::DEFAULT_RUNSCRIBE_PORT; p <= Norv_collab_test_c::LAST_RUNSCRIBE_PORT; ++p)
    TESSRAtest_mapListenPort(p, 0);
  driver::routeDialogs();
  Q window(role);
  theWindow = &window;
  if (path) window.setPath(path);
  window.drawWindow();
  driver::watchInput(runCommand, [] {
    if (theWindow->window) theWindow->window->hide();
  });
  reply("READY " + describe(window));
  Fl::run();
  theWindow = nullptr;
  return 0;
}
