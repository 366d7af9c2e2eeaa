// mibgraph: the live graph of one monitored SNMP counter.
//
//   mibgraph <portNo>   connects back to the query window on that port, takes
//                       its parameters and polls the variable on every tick
//   mibgraph -t         a self-contained demonstration with made-up values
//                       and events

#include <FL/Fl.H>
#include <FL/glut.H>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Norv_graphWindow_c.h"
#include "Norv_manage_queryMIB_c.h"
#include "Norv_programOptions.h"
#include "TESSRAinit.h"
#include "TESSRAnet_socketbase_c.h"

// The tick period in milliseconds. A build may set another one (the tests
// build a quicker copy so that they need not wait five seconds per poll).
#ifndef NORV_GRAPH_TICK_MS
#define NORV_GRAPH_TICK_MS 5000
#endif

namespace {

using norvgraph::addEvent;
using norvgraph::addPoint;
using norvgraph::windowUp;

const char kUsage[] =
    "Usage: mibgraph <portNo>\n"
    "       mibgraph -t\n"
    "  <portNo>  the live graph of one SNMP counter: takes its parameters from\n"
    "            the query window listening on this port of this host (the\n"
    "            query window's Toggle Monitoring starts it so); needs the\n"
    "            per-host key/value server of this host (keyhub on port 13727);\n"
    "            ends when that window switches monitoring off or goes away\n"
    "  -t        a self-contained demonstration with made-up values and\n"
    "            events; shows announced events too when the per-host server\n"
    "            runs, and does not wait for it\n"
    "  --help    this text\n";

// Built in main once the command line is read: its per-host client
// connects as it is built, and waits for the per-host server but in the
// demonstration.
std::unique_ptr<Norv_graphWindow_c> window;

Norv_snmpQueryClient_c* thisTest = nullptr;  // never deleted: it lives as long as the process
int testMode = 0;
const int updateTime = NORV_GRAPH_TICK_MS;
int stopped = 0;
double testTime = 0;
double prevTime = 0;
double currentTime = 0;

constexpr double kWakeDelay = 0.01;

double startOfPolls() { return thisTest->getStartTime(); }

void demonstrationTick() {
  static int toggle = 0;
  static int thisEvent = 0;
  static int lastEvent = 0;
  double value;
  if (toggle == 0) {
    value = 10.3;
    toggle = 1;
  } else {
    value = 11.7;
    toggle = 0;
  }
  const bool makeEvent = (++thisEvent - lastEvent) == 5;
  if (makeEvent) lastEvent = thisEvent;
  currentTime = TESSRAnet_socketbase_c::getTimeInSecs();
  testTime += (prevTime == 0) ? 0.0 : currentTime - prevTime;
  std::fprintf(stderr, "\nTime: %.2lf\tValue: %.2lf", testTime, value);
  prevTime = currentTime;
  addPoint(testTime, value);
  if (makeEvent) addEvent(testTime + 1.0, toggle == 1 ? "An important event" : "SNMP ipInDiscards showing an increase");
}

// The kill command ends monitoring: no more polls, and the program ends as
// if its user had closed the graph view.
void stopMonitoring() {
  stopped = 1;
  windowUp = 1;
  window->hideWindow();
  // The loop looks at the window only between waits, and a hidden graph has
  // nothing left to wake it (no frames, no tick): a short timer does.
  Fl::add_timeout(kWakeDelay, [](void*) {});
}

void obey(int command) {
  switch (command) {
    case Norv_collab_test_c::KILL_TEST:
      stopMonitoring();
      break;
    case Norv_collab_test_c::SHOW_GRAPH:
      windowUp = 1;
      window->showWindow();
      break;
    case Norv_collab_test_c::HIDE_GRAPH:
      windowUp = 0;
      window->hideWindow();
      break;
    default:
      break;
  }
}

// The window's commands are obeyed as they arrive, not at the next tick:
// the kill ends the program at once, whatever the tick's phase. A window
// that has gone (closed, or its process ended) can neither show nor stop
// this graph any more, so its end is taken as its last kill.
void commandsArrived(int fd, void*) {
  for (int command; !stopped && (command = thisTest->readUserCommand()) != 0;) {
    if (command == Norv_collab_test_c::WINDOW_CLOSED) {
      std::fprintf(stderr, "\nmibgraph: the query window has gone; monitoring ends\n");
      stopMonitoring();
    } else {
      obey(command);
    }
  }
  if (stopped) Fl::remove_fd(fd);
}

void watchCommands() {
  const int fd = thisTest->getCommandFd();
  if (fd >= 0) Fl::add_fd(fd, FL_READ, commandsArrived);
}

// Returns false once the program is to end.
bool monitoringTick() {
  if (stopped) return false;
  if (thisTest->listenToDaemon() == Norv_collab_test_c::TEST_RESULTS) {
    double y = 0;
    thisTest->getNewPoint(testTime, y);
    addPoint(testTime, y);
  }
  return true;
}

}  // namespace

void timerFunc(int) {
  if (testMode) {
    demonstrationTick();
  } else if (!monitoringTick()) {
    return;
  }
  glutPostRedisplay();
  glutTimerFunc(updateTime, timerFunc, 0);
}

int main(int argc, char** argv) {
  const int answered = norvAnswerOptions(argc, argv, "mibgraph", kUsage, {"-t"});
  if (answered != NORV_GO_ON) return answered;
  thisTest = new Norv_snmpQueryClient_c();
  thisTest->fillMap();
  norvgraph::yElement = "Bandwidth (% increase)";
  norvgraph::xElement = "Time (sec)";
  if (argc <= 1) {
    std::fprintf(stderr, "\nUsage mibgraph <portNo>\n");
    return 1;
  }
  int port = 0;
  if (std::strcmp(argv[1], "-t") == 0)
    testMode = 1;
  else if (!norvReadPortArgument("mibgraph", "<portNo>", argv[1], port))
    return 2;
  TESSRAinit();
  if (testMode) {
    window = std::make_unique<Norv_graphWindow_c>(Norv_graphWindow_c::PerHostServer::IF_SERVING);
    if (!window->hearsEvents())
      std::fprintf(stderr, "\nmibgraph: no per-host server on this host: the demonstration shows no announced events\n");
  } else {
    window = std::make_unique<Norv_graphWindow_c>();
  }
  window->createWindow();

  bool showAtStart = true;
  if (testMode) {
    window->setTitle("Norv Graph Demo");
  } else {
    if (thisTest->establishControl(port) != 1) {
      std::fprintf(stderr, "\nmibgraph: no parameters from the query window on port %d\n", port);
      return 1;
    }
    window->setTitle(thisTest->getTitle());
    window->setPath(thisTest->getPathName());
    showAtStart = thisTest->getGraphStatus() == Norv_collab_test_c::SHOW_GRAPH;
    norvgraph::startTimeSource = startOfPolls;
    watchCommands();
    thisTest->listenToDaemon();
  }
  if (showAtStart) {
    window->showWindow();
    windowUp = 1;
  }
  glutTimerFunc(updateTime, timerFunc, 0);
  norvgraph::attachGraphWindow(*window);
  norvgraph::setCallbackLoop();
  return 0;
}
