#include "Norv_perfMonitor_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Window.H>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_process.h"
#include "Norv_sharedWindow.h"
#include "Norv_text.h"
#include "Norv_utilities_c.h"
#include "TESSRAinit.h"

namespace {

using Base = Norv_sharedInterface_c;
using Table = Norv_eventHandler_c;

constexpr char kTitle[] = "Norv Application Performance Monitoring ";
constexpr char kPerfmonIdMessage[] = "\nPerf monitor Id # %d\n";

const Norv_windowKind kKind = {
    "%s_perfmon_%d",
    Base::PERFMON_ID,
    Base::PERFMON_LIST,
    Norv_perfMonitor_c::CONTROL,
    "Could not connect to the db server -please check if it is running",
    "You have taken back control: A Message has  been sent to inform others",
    kPerfmonIdMessage,
};

// Item texts of every axis choice and the descriptor each one selects.
constexpr const char* kItems[Norv_perfMonitor_c::NO_PARAMS] = {"Latency", "Bandwidth", "Jitter", "Time",
                                                               "Stream_Info"};
constexpr const char* kDescriptors[Norv_perfMonitor_c::NO_PARAMS] = {
    "AVG_LAT Latency 10 10", "AVG_RBW Bandwidth 8 5", "JITTER Jitter 1 1", "TIME Time(sec) 10 5",
    "STREAM_INFO StreamInfo 12 7"};
constexpr int kTimeItem = 3;
constexpr int kBandwidthItem = 1;
constexpr int kStreamInfoItem = 4;
constexpr int kJitterItem = 2;

constexpr int kInputWidth = 125;
constexpr int kRowHeight = 30;
constexpr int kRowStep = 35;
constexpr int kChoiceWidth = 120;

constexpr char kDefaultPort[] = "9500";
constexpr char kDefaultLog[] = "Norv.log";
constexpr char kDefaultFlows[] = "100";

constexpr char kIsLink[] =
    "The field \"Log file\" names a symbolic link: nothing was written and the visualiser was not started.";
constexpr char kNoVisualiser[] = "Could not start the visualiser: ";

const char* textOf(const Fl_Input* input) { return input && input->value() ? input->value() : ""; }

bool hasControlCharacters(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

bool isSymbolicLink(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

// Why the user's own log file name is refused: the visualiser's log file,
// like the bandwidth window's, is a file of the working directory.
std::string refusedOwnLogName(const std::string& name) {
  return "The field \"Log file\" must hold a plain file name in the working directory (no \"/\", not \".\" or "
         "\"..\"); \"" + name + "\" is not. Nothing was written and the visualiser was not started.";
}

// Readies the log file (a plain name of the working directory) for the
// visualiser. The user's own name is emptied; a name from another copy is
// created when missing and otherwise left as it is (the visualiser only
// appends to it). Never through a link. A name that cannot be opened (none
// given, no permission) leaves everything as it is; only a regular file is
// truncated, and opening never blocks (a FIFO without a reader is skipped).
void readyLogFile(const char* name, bool ownName) {
  if (!*name) return;
  const int flags = ownName ? 0 : O_APPEND;
  int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | flags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st;
  if (ownName && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
    fprintf(stderr, "\nCould not empty the log file %s: %s\n", name, std::strerror(errno));
  close(fd);
}

Norv_perfMonitor_c* self(void* data) { return static_cast<Norv_perfMonitor_c*>(data); }

}  // namespace

Norv_perfMonitor_c::Norv_perfMonitor_c(int role) {
  TESSRAinit();
  norvwin::construct(this, role, kKind);
  setParams();
}

Norv_perfMonitor_c::~Norv_perfMonitor_c() {
  norvwin::destroy(this);
  delete window;
}

void Norv_perfMonitor_c::setPath(char* path) { norvwin::setPath(this, kKind, path); }

void Norv_perfMonitor_c::setParams() {
  for (int i = 0; i < NO_PARAMS; ++i) params[i] = kDescriptors[i];
}

Fl_Input* Norv_perfMonitor_c::addInput(Fl_Input* input, Fl_Callback* cb, const char* value) {
  input->value(value);
  input->callback(cb, this);
  // An edit counts once the user confirms it or leaves the field.
  input->when(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);
  yPos += kRowStep;
  return input;
}

Fl_Choice* Norv_perfMonitor_c::addChoice(int x, int y, const char* label, Fl_Callback* cb, int item) {
  auto* choice = new Fl_Choice(x, y, kChoiceWidth, kRowHeight, label);
  for (const char* text : kItems) choice->add(text, 0, cb, this);
  choice->value(item);
  // Every pick is put, also of the item already shown.
  choice->when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
  return choice;
}

void Norv_perfMonitor_c::drawWindow() {
  window = new Fl_Window(windowWidth, windowHeight);
  controlGroup = new Fl_Group(15, 15, 370, 330);
  controlGroup->box(FL_THIN_DOWN_FRAME);
  perfDaemonIP = addInput(new Fl_Input(xPosLeft, yPos, kInputWidth, kRowHeight, "Perf daemon IP"), hostCallback,
                          NORV_PERF_DAEMON_HOST);
  perfDaemonPort = static_cast<Fl_Int_Input*>(addInput(
      new Fl_Int_Input(xPosLeft, yPos, kInputWidth, kRowHeight, "Perf daemon port"), portCallback, kDefaultPort));
  logfile = addInput(new Fl_Input(xPosLeft, yPos, kInputWidth, kRowHeight, "Log file \n(to write out)"),
                     logCallback, kDefaultLog);
  // A viewer's user has given no name yet: what the field shows once a
  // value has come is another copy's.
  ownLogName = access == LOCAL_ACCESS ? kDefaultLog : "";
  noFlows = static_cast<Fl_Int_Input*>(addInput(
      new Fl_Int_Input(xPosLeft, yPos, kInputWidth, kRowHeight, "Number of flows"), sizeCallback, kDefaultFlows));
  xAxis = addChoice(50, 195, "X", xCallback, kTimeItem);
  yAxis = addChoice(50, 235, "Y", yCallback, kBandwidthItem);
  zAxis = addChoice(230, 195, "Z", zCallback, kStreamInfoItem);
  color = addChoice(230, 235, "Color", colorCallback, kJitterItem);
  monitor = new Fl_Button(155, 300, 85, 30, "Visualize");
  monitor->callback(monitorCallback, this);
  norvwin::addShareView(this, 265, 300, 100, 30, shareCallback);
  controlGroup->end();
  norvwin::addControlButton(this, 140, 355, 130, 30, controlCallback);
  norvwin::showWindow(this, window, kTitle, internalEventCallback, remoteEventCallback);
}

int Norv_perfMonitor_c::drawAndManage() {
  drawWindow();
  return Fl::run();
}

void Norv_perfMonitor_c::registerWidgets() {
  norvwin::beginRegistration(this, kKind);
  eventClient->manage(PERFDAEMON_HOST, perfDaemonIP, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(PERFDAEMON_PORT, perfDaemonPort, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(LOGFILE, logfile, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(SIZE, noFlows, Table::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(X_AXIS, xAxis, Table::CHOICE_TYPE, 0, this, nullptr);
  eventClient->manage(Y_AXIS, yAxis, Table::CHOICE_TYPE, 0, this, nullptr);
  eventClient->manage(Z_AXIS, zAxis, Table::CHOICE_TYPE, 0, this, nullptr);
  eventClient->manage(COLOR, color, Table::CHOICE_TYPE, 0, this, nullptr);
  // "_control" and the control widgets, so that "_monitor" is the last key.
  norvwin::endRegistration(this, kKind);
  eventClient->manage(MONITOR, monitor, Table::SELF, 1, this, nullptr);
}

void Norv_perfMonitor_c::setControl(int state) { controlState = state; }
void Norv_perfMonitor_c::setUserName(char* name) { norvwin::setUserName(this, name); }
void Norv_perfMonitor_c::setCollabServerIp(const char* host) { norvwin::setCollabServerIp(this, host); }
void Norv_perfMonitor_c::setCollabServerPort(int port) { norvwin::setCollabServerPort(this, port); }
void Norv_perfMonitor_c::setInterfaceId(int n) { norvwin::setInterfaceId(this, kKind, n); }

void Norv_perfMonitor_c::putText(const char* key, const char* text) {
  eventClient->put(pathName, key, text, static_cast<int>(std::strlen(text)) + 1);
}

void Norv_perfMonitor_c::putItem(const char* key, const Fl_Choice* choice) {
  char item[16];
  std::snprintf(item, sizeof item, "%d", choice->value());
  putText(key, item);
}

void Norv_perfMonitor_c::hostCallback(Fl_Widget*, void* data) {
  self(data)->putText(PERFDAEMON_HOST, textOf(self(data)->perfDaemonIP));
}
void Norv_perfMonitor_c::portCallback(Fl_Widget*, void* data) {
  self(data)->putText(PERFDAEMON_PORT, textOf(self(data)->perfDaemonPort));
}
void Norv_perfMonitor_c::logCallback(Fl_Widget*, void* data) {
  Norv_perfMonitor_c* w = self(data);
  w->ownLogName = textOf(w->logfile);
  w->putText(LOGFILE, w->ownLogName.c_str());
}
void Norv_perfMonitor_c::sizeCallback(Fl_Widget*, void* data) {
  self(data)->putText(SIZE, textOf(self(data)->noFlows));
}
void Norv_perfMonitor_c::xCallback(Fl_Widget*, void* data) { self(data)->putItem(X_AXIS, self(data)->xAxis); }
void Norv_perfMonitor_c::yCallback(Fl_Widget*, void* data) { self(data)->putItem(Y_AXIS, self(data)->yAxis); }
void Norv_perfMonitor_c::zCallback(Fl_Widget*, void* data) { self(data)->putItem(Z_AXIS, self(data)->zAxis); }
void Norv_perfMonitor_c::colorCallback(Fl_Widget*, void* data) { self(data)->putItem(COLOR, self(data)->color); }

void Norv_perfMonitor_c::monitorCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(self(data)));
  self(data)->visualize();
}

void Norv_perfMonitor_c::shareCallback(Fl_Widget*, void* data) {
  norvwin::share(self(data), kKind, remoteEventCallback);
}

void Norv_perfMonitor_c::controlCallback(Fl_Widget*, void* data) { norvwin::requestControl(self(data), kKind); }

void Norv_perfMonitor_c::remoteEventCallback(int, void* data) { norvwin::remoteEvent(self(data)); }

void Norv_perfMonitor_c::internalEventCallback(int, void* data) { norvwin::internalEvent(self(data)); }

// Pressed here, or received from the copy in control. Only the copy in
// control passes it on, so a received Visualize never goes round again.
// Refused fields stop it before anything is sent, written or started: the
// other copies would refuse them too.
void Norv_perfMonitor_c::visualize() {
  // A name typed here without confirming it stays the user's own once it
  // is put below and stored.
  if (logNameIsOwn()) ownLogName = textOf(logfile);
  const std::string problem = refusal();
  if (!problem.empty()) {
    fprintf(stderr, "\n%s\n", problem.c_str());
    // Queued: this may run inside the collaboration client's process().
    norvMessageLater(problem.c_str());
    return;
  }
  if (controlState == IN_CONTROL) {
    // Text typed without confirming it reaches the other copies first.
    eventClient->sendLatestInput();
    eventClient->put(pathName, MONITOR, GO, static_cast<int>(std::strlen(GO)));
  }
  writeConfigFile();
  startVisualiser();
}

void Norv_perfMonitor_c::startVisualiser() {
  const std::string program = std::string(norvHome()) + "/plovadir/plovadir";
  std::string error;
  if (norvStartProgram({program, CONFIG_FILE}, &error) < 0) {
    fprintf(stderr, "\n%s%s\n", kNoVisualiser, error.c_str());
    norvMessageLater((kNoVisualiser + error).c_str());
  }
}

// A received value is stored and shown as it came, so a field that shows
// what is stored holds another copy's name unless this copy's user gave it.
bool Norv_perfMonitor_c::logNameIsOwn() const {
  return norvwin::isOwnText(this, LOGFILE, textOf(logfile), ownLogName);
}

std::string Norv_perfMonitor_c::refusal() const {
  const struct {
    const Fl_Input* input;
    const char* name;
  } fields[] = {{perfDaemonIP, "Perf daemon IP"}, {logfile, "Log file"}, {noFlows, "Number of flows"}};
  for (const auto& f : fields)
    if (hasControlCharacters(textOf(f.input)))
      return std::string("The field \"") + f.name + "\" holds control characters: the visualiser was not started.";
  const std::string log = textOf(logfile);
  if (log.empty()) return "";
  if (logNameIsOwn()) {
    if (!norvIsPlainFileName(log.c_str())) return refusedOwnLogName(log);
  } else if (!norvIsReceivedLogName(log.c_str())) {
    return norvRefusedLogNameText(log) + " Nothing was written and the visualiser was not started.";
  }
  if (isSymbolicLink(log.c_str())) return kIsLink;
  return "";
}

const std::string& Norv_perfMonitor_c::descriptorOf(const Fl_Choice* choice, int fallback) const {
  int item = choice ? choice->value() : fallback;
  return params[item >= 0 && item < NO_PARAMS ? item : fallback];
}

std::string Norv_perfMonitor_c::configText() const {
  std::string out = "\n#Config file automatically created by Norv";
  out += "\n\nPERF_DAEMON_IP ";
  out += textOf(perfDaemonIP);
  out += "\n\nLOG_FILE ";
  out += textOf(logfile);
  out += "\n\nLOG_QUEUE_SIZE ";
  out += textOf(noFlows);
  out += "\n\nLOG_QUEUE_POS 0";
  out += "\n\nLOG_MAX_GRAPHS 10";
  out += "\n\nLOG_CONFIG_X " + descriptorOf(xAxis, kTimeItem);
  out += "\nLOG_CONFIG_Y " + descriptorOf(yAxis, kBandwidthItem);
  out += "\nLOG_CONFIG_Z " + descriptorOf(zAxis, kStreamInfoItem);
  out += "\nLOG_CONFIG_C " + descriptorOf(color, kJitterItem);
  out += "\nLOG_CONFIG_W AVG_LAT Latency 1 1";
  out += "\nLOG_CONFIG_T COMMENT Tag 1 1";
  out += "\n";
  return out;
}

int Norv_perfMonitor_c::writeConfigFile() {
  if (!refusal().empty()) return 0;
  readyLogFile(textOf(logfile), logNameIsOwn());
  int fd = open(CONFIG_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    printf("\nUnable to open config file");
    fflush(stdout);
    return 0;
  }
  const std::string text = configText();
  const bool written = norvWriteAll(fd, text.data(), text.size());
  if (close(fd) != 0 || !written) {
    printf("\nUnable to write config file");
    fflush(stdout);
    return 0;
  }
  return 1;
}
