// The bandwidth-test window as a program driven line by line on standard
// input, so that a test can run owner and viewer copies as separate
// processes. The window runs its real drawAndManage(). Every answer is one
// line beginning with "@@" on standard output; dialogs show as
// "@@MESSAGE text" and "@@ASK text =yes|no".
//
//   testwin_driver --hostport N --home DIR [--role owner|viewer] [--path P]
//                  [--utsname NAME]
//
// The per-host server is reached on port N, the installation directory is
// DIR, and the port counter's ports listen on free ports. --utsname sets the
// host name (in a UTS namespace of the program's own).

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Norv_activeTestUI_c.h"
#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "driver_io.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "TESSRAtest_hooks.h"

namespace {

using driver::oneLine;
using driver::reply;

Norv_activeTestUI_c* theWindow = nullptr;

Fl_Input* inputNamed(Norv_activeTestUI_c& w, const std::string& name) {
  if (name == "title") return w.theTitle;
  if (name == "machine1") return w.testMachine1;
  if (name == "machine2") return w.testMachine2;
  if (name == "sock") return w.sockBuffSize;
  if (name == "pkt") return w.pktSize;
  if (name == "duration") return w.duration;
  if (name == "log") return w.logfile;
  return nullptr;
}

// The value this copy holds under `key` at its path ("" when none).
std::string stored(Norv_activeTestUI_c& w, const char* key) {
  int size = 0;
  std::unique_ptr<char[]> value(w.eventClient->get(w.pathName, key, &size));
  return value && size > 0 ? std::string(value.get()) : "";
}

std::string describe(Norv_activeTestUI_c& w) {
  Norv_tpmeter_c& t = w.activeTest;
  std::string s;
  auto add = [&s](const std::string& name, const std::string& value) { s += name + "=" + value + "|"; };
  for (const char* name : {"title", "machine1", "machine2", "sock", "pkt", "duration", "log"})
    add(name, inputNamed(w, name)->value());
  add("tcp", std::to_string(w.tcpStream->value()));
  add("udp", std::to_string(w.udpStream->value()));
  add("graph", std::to_string(w.showGraph->value()));
  add("graphview", std::to_string(w.graphView));
  add("started", std::to_string(w.testStarted));
  add("control", std::to_string(w.controlState));
  add("share", std::to_string(w.shareState));
  add("shareactive", w.shareView ? std::to_string(w.shareView->active()) : "-1");
  add("groupactive", std::to_string(w.controlGroup->active()));
  add("buttonactive", std::to_string(w.controlButton->active()));
  add("id", std::to_string(w.id));
  add("path", w.pathName ? w.pathName : "");
  add("testpath", t.getPathName() ? t.getPathName() : "");
  add("connected", std::to_string(w.eventClient->connectStatus));
  add("logger", std::to_string(t.isLoggerConnected()));
  add("loggerport", std::to_string(t.isLoggerConnected() ? TESSRAtest_boundPort(t.getPortToLog()) : 0));
  add("mode", std::to_string(t.getTestingMode()));
  add("graphstatus", std::to_string(t.getGraphStatus()));
  add("startkey", stored(w, Norv_activeTestUI_c::START));
  add("killkey", stored(w, Norv_activeTestUI_c::KILL));
  s += "error=" + oneLine(t.lastError());
  return s;
}

void press(Fl_Widget* widget) { widget->do_callback(widget, static_cast<void*>(theWindow)); }

// Returns false for an unknown command.
bool runCommand(const std::string& cmd, const std::string& arg) {
  Norv_activeTestUI_c& w = *theWindow;
  if (cmd == "set" || cmd == "type") {
    // "set FIELD TEXT" types without confirming; "type" also confirms.
    const std::string name = arg.substr(0, arg.find(' '));
    const std::string text = arg.size() > name.size() ? arg.substr(name.size() + 1) : "";
    Fl_Input* in = inputNamed(w, name);
    if (!in) return false;
    in->value(text.c_str());
    if (cmd == "type") press(in);
  } else if (cmd == "tcp" || cmd == "udp") {
    Fl_Button* b = cmd == "tcp" ? w.tcpStream : w.udpStream;
    b->setonly();
    press(b);
  } else if (cmd == "start") {
    press(w.startButton);
  } else if (cmd == "kill") {
    press(w.killButton);
  } else if (cmd == "graph") {
    w.showGraph->value(!w.showGraph->value());
    press(w.showGraph);
  } else if (cmd == "share") {
    if (!w.shareView) return false;
    w.shareView->value(!w.shareView->value());
    press(w.shareView);
  } else if (cmd == "control") {
    press(w.controlButton);
  } else if (cmd == "answer") {
    driver::queueAnswer(arg == "yes");
  } else if (cmd != "state") {
    return false;
  }
  return true;
}

void runLine(const std::string& line) {
  std::string cmd = line.substr(0, line.find(' '));
  std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
  if (cmd == "quit") {
    driver::stop();
    theWindow->window->hide();
    return;
  }
  if (!runCommand(cmd, arg)) reply("UNKNOWN " + line);
  reply("STATE " + describe(*theWindow));
}

void announceReady(void*) {
  driver::watchInput(runLine, [] { theWindow->window->hide(); });
  reply("READY " + describe(*theWindow));
}

}  // namespace

int main(int argc, char** argv) {
  int role = Norv_sharedInterface_c::IN_CONTROL;
  char* path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--role" && std::strcmp(argv[i + 1], "viewer") == 0) role = Norv_sharedInterface_c::NOT_IN_CONTROL;
    if (opt == "--hostport")
      TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(argv[i + 1]));
    if (opt == "--home") norvSetHome(argv[i + 1]);
    if (opt == "--path") path = argv[i + 1];
    if (opt == "--utsname" && sethostname(argv[i + 1], std::strlen(argv[i + 1])) != 0) {
      std::perror("sethostname");
      return 1;
    }
  }
  for (int p = Norv_collab_test_c::DEFAULT_RUNSCRIBE_PORT; p <= Norv_collab_test_c::LAST_RUNSCRIBE_PORT; ++p)
    TESSRAtest_mapListenPort(p, 0);
  driver::routeDialogs();
  Norv_activeTestUI_c window(role);
  theWindow = &window;
  if (path) window.setPath(path);
  Fl::add_timeout(0.0, announceReady);
  window.drawAndManage();
  theWindow = nullptr;
  return 0;
}
