#include "Norv_activeTestUI_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstring>
#include <string>

#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_text.h"
#include "TESSRAinit.h"
#include "tptest_sock.h"

const Norv_windowKind Norv_activeTestUI_c::kind = {
    "%s_tpmeter_test_%d",
    Norv_sharedInterface_c::TPMETER_TEST_ID,
    Norv_sharedInterface_c::TPMETER_TEST_LIST,
    Norv_activeTestUI_c::CONTROL,
    "It Seems like the collaboration server is not running. Please check!",
    nullptr,
    "\nTpmeter test Id # %d\n",
};

namespace {

using Table = Norv_eventHandler_c;

constexpr char kOwnerTitle[] = "Bandwidth Test";
constexpr char kViewerTitle[] = "Remote Bandwidth Test";
constexpr char kDefaultTitle[] = "Tpmeter test";
constexpr char kStartFirst[] = "The test has to be started first";
constexpr char kRemoteTrigger[] = "\nA test has been triggered on the remote machine\n";
constexpr char kGo[] = "GO";
constexpr char kStop[] = "STOP";

constexpr int kRowStep = 40;
constexpr int kUnitX = 315;
constexpr int kUnitWidth = 40;
constexpr int kStreamRowY = 320;
constexpr int kStreamButtonSize = 20;

// What a number field may hold for a test to run: a whole number from low
// to high. A socket buffer far above what Linux grants by default
// (net.core.wmem_max) is still taken; a test of an hour per run is ten
// hours per point.
struct NumberRange {
  const char* field;
  const char* unit;
  long long low;
  long long high;
};
constexpr NumberRange kSocketBufferRange = {"Socket Buffer Size", "bytes", 1, 256LL << 20};
constexpr NumberRange kTcpPacketRange = {"Packet Size", "bytes", 1, kMaxMessageSize};
constexpr NumberRange kUdpPacketRange = {"Packet Size", "bytes (a UDP datagram)", 1, kMaxDatagramSize};
constexpr NumberRange kDurationRange = {"Test duration", "seconds", 1, 3600};

// The packet sizes a stream type can send.
const NumberRange& packetRange(const Fl_Button* tcpRadio) {
  return tcpRadio->value() ? kTcpPacketRange : kUdpPacketRange;
}

// The field's number when it lies in `range`; otherwise why not, for the
// user, and `value` is left as it was.
std::string readNumber(const char* text, const NumberRange& range, int& value) {
  long long number = 0;
  if (norvWholeNumber(text, number) && number >= range.low && number <= range.high) {
    value = static_cast<int>(number);
    return "";
  }
  return std::string(range.field) + " must be a whole number of " + range.unit + " from " +
         std::to_string(range.low) + " to " + std::to_string(range.high) + "; \"" + (text ? text : "") +
         "\" is not.\nNo test was started.";
}

// Why the receiver field names no host a test can be sent to; "" when it
// does. The test daemon would refuse the test, after the window had
// started it.
std::string readReceiver(const char* text) {
  if (norvIsHostName(text)) return "";
  const std::string shown = text ? text : "";
  if (shown.empty()) return "Test Machine 2 (receiver) is empty: it must name the host that receives the test.\n"
                            "No test was started.";
  return "Test Machine 2 (receiver) must be a host name or address; \"" + shown + "\" is not.\nNo test was started.";
}

Norv_activeTestUI_c* self(void* data) { return static_cast<Norv_activeTestUI_c*>(data); }

const char* textOf(Fl_Widget* widget) { return static_cast<Fl_Input*>(widget)->value(); }

}  // namespace

Norv_activeTestUI_c::Norv_activeTestUI_c(int role) {
  // activeTest is built already: it has set up the toolkit and the engine.
  TESSRAinit();
  norvwin::construct(this, role, kind);
  // The role fixes, once, what this copy's logger does: the owner's sends
  // the test, a viewer's only listens. Passing control on changes neither.
  int testMode = role == IN_CONTROL ? Norv_collab_test_c::INITIATE_TEST : Norv_collab_test_c::LISTEN_TO_TEST;
  activeTest.setControlHandle(testMode);
  activeTest.setThePath(pathName);
}

Norv_activeTestUI_c::~Norv_activeTestUI_c() {
  if (watchedLogger >= 0) Fl::remove_fd(watchedLogger);
  Fl::remove_timeout(loggerNoticeDueCallback, this);
  norvwin::destroy(this);
  delete window;
}

void Norv_activeTestUI_c::setPath(char* path) {
  norvwin::setPath(this, kind, path);
  activeTest.setThePath(pathName);
}

// ---- the window ----

Fl_Input* Norv_activeTestUI_c::addInput(const char* label, const char* value, Fl_Callback* cb) {
  auto* input = new Fl_Input(xPosLeft, yPos, widgetWidth, widgetHeight, label);
  input->value(value);
  if (cb) input->callback(cb, this);
  yPos += kRowStep;
  return input;
}

void Norv_activeTestUI_c::addUnit(const char* unit) {
  new Fl_Box(FL_NO_BOX, kUnitX, yPos - kRowStep, kUnitWidth, widgetHeight, unit);
}

void Norv_activeTestUI_c::addStreamButtons() {
  new Fl_Box(FL_NO_BOX, 45, kStreamRowY, 100, widgetHeight, "Test Stream\nType");
  auto* radios = new Fl_Group(xPosLeft, 310, widgetWidth, 35);
  radios->box(FL_THIN_UP_FRAME);
  Fl_Button* buttons[2] = {nullptr, nullptr};
  const int x[2] = {160, 240};
  const char* labels[2] = {"TCP", "UDP"};
  for (int i = 0; i < 2; ++i) {
    buttons[i] = new Fl_Button(x[i], kStreamRowY, kStreamButtonSize, kStreamButtonSize, labels[i]);
    buttons[i]->type(FL_RADIO_BUTTON);
    buttons[i]->selection_color(FL_RED);
    buttons[i]->align(FL_ALIGN_RIGHT);
    buttons[i]->callback(testTypeCallback, this);
  }
  radios->end();
  tcpStream = buttons[0];
  udpStream = buttons[1];
  tcpStream->value(1);
}

void Norv_activeTestUI_c::drawWindow() {
  activeTest.setDefaults();
  window = new Fl_Window(windowWidth, windowHeight);
  controlGroup = new Fl_Group(20, 15, 385, 425);
  controlGroup->box(FL_THIN_DOWN_FRAME);
  yPos = 30;
  theTitle = addInput("Test Title", kDefaultTitle, nullptr);
  testMachine1 = addInput("Test Machine 1\n(sender)", norvDefaultSenderHost(), hostCallback);
  testMachine2 = addInput("Test Machine 2\n(receiver)", norvDefaultReceiverHost(), receiverCallback);
  sockBuffSize = addInput("Socket Buffer\nSize", "57344", sockBuffCallback);
  addUnit("bytes");
  pktSize = addInput("Packet Size", "8192", pktSizeCallback);
  addUnit("bytes");
  duration = addInput("Test duration", "1", durationCallback);
  addUnit("secs");
  logfile = addInput("Log file", "", logFileCallback);
  addStreamButtons();
  startButton = new Fl_Button(xPosLeft, 365, 60, widgetHeight, "Start");
  startButton->callback(startCallback, this);
  killButton = new Fl_Button(250, 365, 60, widgetHeight, "Kill");
  killButton->callback(killCallback, this);
  auto* graph = new Fl_Check_Button(xPosLeft, 410, 100, widgetHeight, "Show Graph");
  graph->value(1);
  graph->callback(graphCallback, this);
  showGraph = graph;
  norvwin::addShareView(this, 275, 410, 100, widgetHeight, shareCallback);
  controlGroup->end();
  norvwin::addControlButton(this, 160, 475, 130, widgetHeight, controlCallback);
  norvwin::showWindow(this, window, access == LOCAL_ACCESS ? kOwnerTitle : kViewerTitle, internalEventCallback,
                      remoteEventCallback);
}

int Norv_activeTestUI_c::drawAndManage() {
  drawWindow();
  return Fl::run();
}

void Norv_activeTestUI_c::registerWidgets() {
  norvwin::beginRegistration(this, kind);
  eventClient->manage(TEST_MACHINE1, testMachine1, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(TEST_MACHINE2, testMachine2, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(SOCK_BUFFER_SIZE, sockBuffSize, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(PACKET_SIZE, pktSize, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(TEST_DURATION, duration, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(LOG_FILE, logfile, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(TCP_STREAM, tcpStream, Table::RADIO_BUTTON_TYPE, 0, this, nullptr);
  eventClient->manage(UDP_STREAM, udpStream, Table::RADIO_BUTTON_TYPE, 0, this, nullptr);
  eventClient->manage(START, startButton, Table::SELF, 1, this, nullptr);
  eventClient->manage(KILL, killButton, Table::SELF, 1, this, nullptr);
  eventClient->manage(GRAPH_ON, showGraph, Table::CHECK_BUTTON_TYPE, 1, this, nullptr);
  norvwin::endRegistration(this, kind);
}

// ---- what the per-host store relays ----

void Norv_activeTestUI_c::setControl(int state) { controlState = state; }
void Norv_activeTestUI_c::setUserName(char* name) { norvwin::setUserName(this, name); }
void Norv_activeTestUI_c::setCollabServerIp(const char* host) { norvwin::setCollabServerIp(this, host); }
void Norv_activeTestUI_c::setCollabServerPort(int port) { norvwin::setCollabServerPort(this, port); }

void Norv_activeTestUI_c::setInterfaceId(int newId) {
  norvwin::setInterfaceId(this, kind, newId);
  activeTest.setThePath(pathName);
}

// ---- actions ----

void Norv_activeTestUI_c::putText(const char* key, const char* text) {
  if (!text) text = "";
  eventClient->put(pathName, key, text, static_cast<int>(std::strlen(text)) + 1);
}

int Norv_activeTestUI_c::testTypeFromRadios() const {
  return tcpStream->value() ? Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST : Norv_tpmeter_c::TPMETER_UDP_STREAM_TEST;
}

// Test machine 1 as this copy's logger must reach it: in a viewer
// copy a loopback name means the owner copy's host, and so does an empty
// field, which names the local host.
std::string Norv_activeTestUI_c::testMachineToReach() const {
  const std::string named = testMachine1->value();
  if (named.empty() && access == REMOTE_ACCESS) return norvwin::hostAsMeant(this, kind, "localhost");
  return norvwin::hostAsMeant(this, kind, named);
}

// A field that holds no runnable number leaves the test object's value as
// it was: the copy that sends the test has refused to start (fieldsCanRun),
// and a copy that only listens sends no numbers.
void Norv_activeTestUI_c::updateTestParams() {
  activeTest.setTestMachine(testMachineToReach().c_str());
  activeTest.setHostName(testMachine2->value());
  int socketBuffer = 0, packet = 0, seconds = 0;
  if (readNumber(sockBuffSize->value(), kSocketBufferRange, socketBuffer).empty())
    activeTest.setSocketBufferSizes(&socketBuffer, 1);
  if (readNumber(pktSize->value(), packetRange(tcpStream), packet).empty()) activeTest.setSendBufferSizes(&packet, 1);
  if (readNumber(duration->value(), kDurationRange, seconds).empty()) activeTest.setTestTime(seconds);
  activeTest.setTitle(theTitle->value());
  activeTest.setLogFile(logNameForTest().c_str());
  activeTest.setTestType(testTypeFromRadios());
  activeTest.setTestParameter(Norv_tpmeter_c::BANDWIDTH);
}

// The log file this copy's logger may append the points to: the user's own
// name as given, another copy's only when it is a .log file of the working
// directory; any other is refused, and the test runs without a log.
std::string Norv_activeTestUI_c::logNameForTest() {
  const std::string name = logfile->value();
  if (name.empty() || norvwin::isOwnText(this, LOG_FILE, name.c_str(), ownLogName) ||
      norvIsReceivedLogName(name.c_str()))
    return name;
  const std::string refused = norvRefusedLogNameText(name) + " The test runs without a log file.";
  std::fprintf(stderr, "\n%s\n", refused.c_str());
  norvMessageLater(refused.c_str());
  return "";
}

// Runs when the user presses Start and in every other copy when "_start"
// arrives. Only the copy in control passes it on, so it never comes back.
// Whose logger sends the test was fixed at construction. While this copy's
// test runs, a Start pressed here, or one that reaches the copy whose
// logger sends the test, is refused: that logger would not take a second
// test, and the user must not believe the new settings are being measured.
// A copy whose logger only listens follows a Start that arrives: the copy
// in control started a new test, so the one this copy knew of has ended,
// whether or not its Kill reached this copy (a re-share sends only the
// later of the two). The message is queued because this may run while a
// session notice is being handled.
void Norv_activeTestUI_c::startTest() {
  if (testRunning && (controlState == IN_CONTROL || loggerSentTheTest())) {
    std::fprintf(stderr, "\nStart refused: a test is already running\n");
    norvMessageLater(ALREADY_RUNNING);
    return;
  }
  if ((controlState == IN_CONTROL || loggerSentTheTest()) && !fieldsCanRun()) return;
  // Before it is put below: a name typed here stays the user's own.
  if (controlState == IN_CONTROL && norvwin::isOwnText(this, LOG_FILE, logfile->value(), ownLogName))
    ownLogName = logfile->value();
  updateTestParams();
  testStarted = 1;
  if (controlState == IN_CONTROL) {
    // Text typed without confirming it reaches the other copies before the
    // start does. The session keeps only the later of Start and Kill, so a
    // copy that joins later listens to this test, not to a killed one.
    eventClient->sendLatestInput();
    eventClient->putReplacing(pathName, START, kGo, sizeof kGo, {KILL});
    activeTest.testAndExtractBandwidth(Norv_collab_test_c::INITIATE_TEST);
  } else {
    std::fputs(kRemoteTrigger, stdout);
    std::fflush(stdout);
    activeTest.testAndExtractBandwidth(Norv_collab_test_c::LISTEN_TO_TEST);
  }
  testRunning = activeTest.isLoggerConnected();
  watchLogger();
}

// The logger tells when the test it sent or listens to is over (it ended
// by itself, was refused, or its daemon cannot be reached), so that the
// next Start is taken at once instead of being refused until a Kill.
void Norv_activeTestUI_c::watchLogger() {
  const int fd = activeTest.loggerSocket();
  if (fd == watchedLogger) return;
  if (watchedLogger >= 0) Fl::remove_fd(watchedLogger);
  if (fd >= 0) Fl::add_fd(fd, FL_READ, loggerEventCallback, this);
  watchedLogger = fd;
}

void Norv_activeTestUI_c::hearLogger() {
  const int fd = watchedLogger;
  const Norv_collab_test_c::LoggerNotices said = activeTest.readLoggerNotices();
  if (said.graphHidden) followClosedPlot();
  if (said.testEnded) {
    std::fputs("\nThe test has ended; Start runs a new one\n", stdout);
    testRunning = 0;
  }
  if (said.loggerClosed) {
    // Nobody runs a test for this window now; the next Start brings a new
    // logger. (Its connection is closed already: the watch goes before
    // anything can take the number.)
    Fl::remove_fd(fd);
    watchedLogger = -1;
    testRunning = 0;
  }
  // A notice begun but not whole: the rest may never come to wake the
  // watch, so the window looks again when its time is up.
  Fl::remove_timeout(loggerNoticeDueCallback, this);
  const int due = activeTest.msLeftForLoggerNotice();
  if (due >= 0) Fl::add_timeout(due / 1000.0 + 0.01, loggerNoticeDueCallback, this);
  std::fflush(stdout);
}

// The user closed the plot itself, which its logger has hidden (and the
// test object knows it): the box follows, so that one click shows it again.
void Norv_activeTestUI_c::followClosedPlot() {
  graphView = DITCH_GRAPH;
  if (showGraph) showGraph->value(0);
  std::fputs("\nThe results plot was closed; Show Graph shows it again\n", stdout);
}

// Checked in the copy whose Start sends the test or orders it from the
// others; the message is queued for the same reason as in startTest.
bool Norv_activeTestUI_c::fieldsCanRun() {
  int value = 0;
  for (const std::string& problem : {readReceiver(testMachine2->value()),
                                     readNumber(sockBuffSize->value(), kSocketBufferRange, value),
                                     readNumber(pktSize->value(), packetRange(tcpStream), value),
                                     readNumber(duration->value(), kDurationRange, value)}) {
    if (problem.empty()) continue;
    std::fprintf(stderr, "\nStart refused: %s\n", problem.c_str());
    norvMessageLater(problem.c_str());
    return false;
  }
  return true;
}

// The owner copy's logger is the one that sent the test to the daemon (a
// viewer copy's only listens), so the kill must leave through it, whichever
// copy the Kill was pressed in: the copy in control puts "_kill", and the
// owner copy forwards it when it receives it. A viewer copy's logger never
// sends a kill: it listens to the daemon its own host names, which need not
// be the one running the test.
bool Norv_activeTestUI_c::loggerSentTheTest() {
  return activeTest.getTestingMode() == Norv_collab_test_c::INITIATE_TEST;
}

// A Kill that arrives in a copy that started nothing (one that joined after
// the kill) has nothing to end and nobody to tell.
void Norv_activeTestUI_c::killTest() {
  if (!testStarted) {
    if (controlState == IN_CONTROL) norvMessageLater(kStartFirst);
    return;
  }
  const bool wasRunning = testRunning;
  testRunning = 0;
  if (controlState == IN_CONTROL) {
    if (loggerSentTheTest()) activeTest.sendKillCommand();
    // A copy that joins later must not listen to the killed test.
    eventClient->putReplacing(pathName, KILL, kStop, sizeof kStop, {START});
  } else if (wasRunning && loggerSentTheTest()) {
    activeTest.sendKillCommand();
  }
}

// Each copy keeps its own graph; the check button's value is not read
// (it agrees with graphView: each click flips both, and a plot closed by
// the user clears both).
void Norv_activeTestUI_c::toggleGraph() {
  if (graphView == SHOW_GRAPH) {
    graphView = DITCH_GRAPH;
    activeTest.hideGraph();
  } else {
    graphView = SHOW_GRAPH;
    activeTest.showGraph();
  }
}

// ---- callbacks ----

void Norv_activeTestUI_c::hostCallback(Fl_Widget* widget, void* data) {
  Norv_activeTestUI_c* w = self(data);
  w->activeTest.setTestMachine(textOf(widget));
  w->putText(TEST_MACHINE1, textOf(widget));
}

void Norv_activeTestUI_c::receiverCallback(Fl_Widget* widget, void* data) {
  Norv_activeTestUI_c* w = self(data);
  w->activeTest.setHostName(textOf(widget));
  w->putText(TEST_MACHINE2, textOf(widget));
}

// A number field's text is shared as typed; the test object takes it only
// when a test can run with it (Start tells the user otherwise).
void Norv_activeTestUI_c::sockBuffCallback(Fl_Widget* widget, void* data) {
  Norv_activeTestUI_c* w = self(data);
  int size = 0;
  if (readNumber(textOf(widget), kSocketBufferRange, size).empty()) w->activeTest.setSocketBufferSizes(&size, 1);
  w->putText(SOCK_BUFFER_SIZE, textOf(widget));
}

void Norv_activeTestUI_c::pktSizeCallback(Fl_Widget* widget, void* data) {
  Norv_activeTestUI_c* w = self(data);
  int size = 0;
  if (readNumber(textOf(widget), packetRange(w->tcpStream), size).empty()) w->activeTest.setSendBufferSizes(&size, 1);
  w->putText(PACKET_SIZE, textOf(widget));
}

void Norv_activeTestUI_c::durationCallback(Fl_Widget* widget, void* data) {
  Norv_activeTestUI_c* w = self(data);
  int seconds = 0;
  if (readNumber(textOf(widget), kDurationRange, seconds).empty()) w->activeTest.setTestTime(seconds);
  w->putText(TEST_DURATION, textOf(widget));
}

void Norv_activeTestUI_c::logFileCallback(Fl_Widget* widget, void* data) {
  Norv_activeTestUI_c* w = self(data);
  w->ownLogName = textOf(widget);
  w->activeTest.setLogFile(textOf(widget));
  w->putText(LOG_FILE, textOf(widget));
}

// The other radio's key is emptied as this one is set, so that a copy that
// catches up later never finds both set.
void Norv_activeTestUI_c::testTypeCallback(Fl_Widget* widget, void* data) {
  Norv_activeTestUI_c* w = self(data);
  const char* label = widget->label();
  if (label && std::strcmp(label, "TCP") == 0) {
    w->activeTest.setTestType(Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST);
    w->eventClient->putRadioSet(w->pathName, TCP_STREAM);
  } else {
    w->activeTest.setTestType(Norv_tpmeter_c::TPMETER_UDP_STREAM_TEST);
    w->eventClient->putRadioSet(w->pathName, UDP_STREAM);
  }
}

// The boxes that the user's own Start or Kill raise speak for this window.
void Norv_activeTestUI_c::startCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(self(data)));
  self(data)->startTest();
}

void Norv_activeTestUI_c::killCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(self(data)));
  self(data)->killTest();
}

void Norv_activeTestUI_c::graphCallback(Fl_Widget*, void* data) { self(data)->toggleGraph(); }

void Norv_activeTestUI_c::shareCallback(Fl_Widget*, void* data) {
  norvwin::share(self(data), kind, remoteEventCallback);
}

void Norv_activeTestUI_c::controlCallback(Fl_Widget*, void* data) { norvwin::requestControl(self(data), kind); }

void Norv_activeTestUI_c::remoteEventCallback(int, void* data) { norvwin::remoteEvent(self(data)); }

void Norv_activeTestUI_c::internalEventCallback(int, void* data) { norvwin::internalEvent(self(data)); }

void Norv_activeTestUI_c::loggerEventCallback(int, void* data) { self(data)->hearLogger(); }

void Norv_activeTestUI_c::loggerNoticeDueCallback(void* data) { self(data)->hearLogger(); }
