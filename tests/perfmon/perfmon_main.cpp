// The performance-monitor window as a program, driven line by line on
// standard input so that a test can run owner and viewer copies as
// separate processes (each with its own installation tree and working
// directory). Every answer is one line beginning with "@@" on standard
// output.

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Window.H>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Norv_dialog.h"
#include "driver_io.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_perfMonitor_c.h"
#include "Norv_process.h"
#include "TESSRAtest_hooks.h"

namespace {

using driver::oneLine;
using driver::reply;

// Points at main's local window, because command handlers receive only the input line. It must be
// set before input is watched, as runCommand dereferences it unchecked.
Norv_perfMonitor_c* theWindow = nullptr;
std::string home;

// Counts recorded runs by their files. A ".partial" file belongs to a run still being written, so
// it is skipped; a directory that cannot be opened counts as 0.
int visualiserRuns() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(home + "/plovadir/runs", ec))
    if (e.path().extension() != ".partial") ++n;
  return n;
}

// The name is relative, so this reads from the directory that --workdir selected. A missing file
// gives "<absent>", distinct from an empty one.
std::string configFile() {
  std::ifstream in(Norv_perfMonitor_c::CONFIG_FILE, std::ios::binary);
  if (!in) return "<absent>";
  std::stringstream all;
  all << in.rdbuf();
  return oneLine(all.str());
}

std::string describe(const Norv_perfMonitor_c& w) {
  std::ostringstream s;
  // The operands are evaluated left to right, so ended children are reaped before their files are
  // counted. With the opposite order, a run ending in between could give running=0 with a count
  // one too low. shareactive is -1 when the window has no share button.
  s << "host=" << w.perfDaemonIP->value() << "|port=" << w.perfDaemonPort->value() << "|log=" << w.logfile->value()
    << "|size=" << w.noFlows->value() << "|x=" << w.xAxis->value() << "|y=" << w.yAxis->value()
    << "|z=" << w.zAxis->value() << "|color=" << w.color->value() << "|control=" << w.controlState
    << "|waiting=" << w.waitingForControl << "|share=" << w.shareState
    << "|shareactive=" << (w.shareView ? w.shareView->active() : -1)
    << "|groupactive=" << w.controlGroup->active() << "|path=" << (w.pathName ? w.pathName : "")
    << "|numbered=" << w.internalClient->getLocalListener()->isInitialized()
    << "|connected=" << w.eventClient->connectStatus << "|running=" << norvReapChildren()
    << "|runs=" << visualiserRuns() << "|config=" << configFile();
  return s.str();
}

// Setting the value from code does not run an FLTK callback, so the confirmation is made
// explicitly.
void typeInto(Fl_Input* input, const std::string& text) {
  input->value(text.c_str());
  input->do_callback();
}

void pick(Fl_Choice* choice, const std::string& item) { choice->picked(choice->menu() + std::atoi(item.c_str())); }

void runCommand(const std::string& line) {
  Norv_perfMonitor_c& w = *theWindow;
  const std::string cmd = line.substr(0, line.find(' '));
  // Only the first space separates: "log a b" gives the argument "a b", and "visualize" gives an
  // empty one.
  const std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
  if (cmd == "host") typeInto(w.perfDaemonIP, arg);
  else if (cmd == "port") typeInto(w.perfDaemonPort, arg);
  else if (cmd == "log") typeInto(w.logfile, arg);
  else if (cmd == "size") typeInto(w.noFlows, arg);
  else if (cmd == "x") pick(w.xAxis, arg);
  else if (cmd == "y") pick(w.yAxis, arg);
  else if (cmd == "z") pick(w.zAxis, arg);
  else if (cmd == "color") pick(w.color, arg);
  else if (cmd == "visualize") w.monitor->do_callback();
  else if (cmd == "share") {
    // do_callback does not flip a toggle as a click would, so the value is changed first.
    w.shareView->value(!w.shareView->value());
    w.shareView->do_callback();
  } else if (cmd == "control") w.controlButton->do_callback();
  else if (cmd == "answer") driver::queueAnswer(arg == "yes");
  else if (cmd == "quit") {
    driver::stop();
    w.window->hide();
    return;
  }
  // An unmatched word such as "state" changes nothing and simply gets the current state. Effects
  // arriving from another copy may show only in a later answer.
  reply("STATE " + describe(w));
}

}  // namespace

// --role owner|viewer  --hostport N (the per-host server)  --path P (viewer)
// --home DIR (installation tree)  --workdir DIR
int main(int argc, char** argv) {
  int role = Norv_perfMonitor_c::IN_CONTROL;
  char* path = nullptr;
  // Options come in name and value pairs; a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--role")
      role = std::strcmp(argv[i + 1], "viewer") == 0 ? Norv_perfMonitor_c::NOT_IN_CONTROL
                                                     : Norv_perfMonitor_c::IN_CONTROL;
    if (opt == "--hostport")
      TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(argv[i + 1]));
    if (opt == "--path") path = argv[i + 1];
    if (opt == "--home") home = argv[i + 1];
    if (opt == "--workdir" && chdir(argv[i + 1]) != 0) {
      std::perror("chdir");
      return 2;
    }
  }
  // Home, port mapping and dialog routing are all in place before the window is constructed.
  norvSetHome(home.c_str());
  driver::routeDialogs();
  Norv_perfMonitor_c window(role);
  theWindow = &window;
  if (path) window.setPath(path);
  window.drawWindow();
  driver::watchInput(runCommand, [] {
    if (theWindow->window) theWindow->window->hide();
  });
  // Tests wait for this line before sending commands.
  reply("READY " + describe(window));
  Fl::run();
  theWindow = nullptr;
  return 0;
}
