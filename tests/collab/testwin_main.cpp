// The test window as a program, driven line by line on standard input so
// that a test can run owner and viewer copies as separate processes. Every
// answer is one line beginning with "@@" on standard output.

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Norv_dialog.h"
#include "driver_io.h"
#include "Norv_internalControl_c.h"
#include "TESSRAtest_hooks.h"
#include "test_window.h"

namespace {

using driver::oneLine;
using driver::reply;

Norv_testWindow_c* theWindow = nullptr;

void runCommand(const std::string& line) {
  Norv_testWindow_c& w = *theWindow;
  std::string cmd = line.substr(0, line.find(' '));
  std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
  if (cmd == "type1") {
    w.typeInto(1, arg.c_str());
  } else if (cmd == "type2") {
    w.typeInto(2, arg.c_str());
  } else if (cmd == "check") {
    w.setCheck(std::atoi(arg.c_str()));
  } else if (cmd == "choice") {
    w.pickChoice(std::atoi(arg.c_str()));
  } else if (cmd == "doself") {
    w.pressDoSelf();
  } else if (cmd == "radio") {
    w.pickRadio(arg.empty() ? 'a' : arg[0]);
  } else if (cmd == "list") {
    w.pickLine(std::atoi(arg.c_str()));
  } else if (cmd == "share") {
    w.toggleShare();
  } else if (cmd == "control") {
    w.pressControl();
  } else if (cmd == "answer") {
    driver::queueAnswer(arg == "yes");
  } else if (cmd == "dropsession") {
    // What a network fault does to the session connection alone: the server
    // keeps its store and the other clients.
    const int fd = w.eventClient->getClientSockFd();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  } else if (cmd == "event") {
    w.internalClient->sendEvent(arg.c_str(), 0);
  } else if (cmd == "ask") {
    norvAskLater(arg.c_str(), nullptr, nullptr);
  } else if (cmd == "message") {
    norvMessage(arg.c_str());
  } else if (cmd == "dialog") {
    reply("DIALOG " + driver::describeDialog());
    return;
  } else if (cmd == "quit") {
    driver::stop();
    w.window->hide();
    return;
  }
  reply("STATE " + w.describe());
}

// What the connection window writes once it joined a session (for hosts
// where no test process can write it).
int announceSession(const char* server, const char* port) {
  Norv_internalClient_c relay(0);
  relay.init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, "announce", 0);
  const char* path = relay.getPath();
  relay.put(path, Norv_sharedInterface_c::COLLAB_SERVER, server, static_cast<int>(std::strlen(server)) + 1);
  relay.put(path, Norv_sharedInterface_c::COLLAB_PORT, port, static_cast<int>(std::strlen(port)) + 1);
  relay.put(path, Norv_sharedInterface_c::CONNECTED, "OK", 3);
  // The puts are on their way once the server answers a fetch behind them.
  relay.blockingFetch(path, Norv_sharedInterface_c::CONNECTED);
  reply("ANNOUNCED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int role = Norv_sharedInterface_c::IN_CONTROL;
  const char* path = nullptr;
  // Switches: FLTK's own boxes instead of the recorded ones, and a box for
  // every event received.
  bool realDialogs = false;
  bool showEvents = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--real-dialogs") {
      realDialogs = true;
      continue;
    }
    if (opt == "--show-events") {
      showEvents = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const char* value = argv[++i];
    if (opt == "--utsname" && sethostname(value, std::strlen(value)) != 0) {
      std::perror("sethostname");
      return 2;
    }
    if (opt == "--announce" && i + 1 < argc) return announceSession(value, argv[i + 1]);
    if (opt == "--role") role = std::strcmp(value, "viewer") == 0 ? Norv_sharedInterface_c::NOT_IN_CONTROL
                                                                 : Norv_sharedInterface_c::IN_CONTROL;
    if (opt == "--hostport") TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(value));
    if (opt == "--path") path = value;
    if (opt == "--hostname") TESSRAtest_setLocalHostName(value);
  }
  if (!realDialogs) driver::routeDialogs();
  Norv_testWindow_c window(role);
  window.showEvents = showEvents;
  theWindow = &window;
  if (path) window.setPath(path);
  window.build();
  driver::watchInput(runCommand, [] {
    if (theWindow->window) theWindow->window->hide();
  });
  reply("READY " + window.describe());
  Fl::run();
  theWindow = nullptr;
  return 0;
}
