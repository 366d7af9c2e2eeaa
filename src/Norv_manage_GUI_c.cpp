#include "Norv_manage_GUI_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_sharedWindow.h"
#include "Norv_text.h"

namespace {

using Base = Norv_sharedInterface_c;
using Table = Norv_eventHandler_c;
using Client = Norv_snmpQueryClient_c;

constexpr char kTitle[] = "Norv SNMP Query";

const Norv_windowKind kKind = {
    Client::WINDOW_PATH_FORMAT,
    Base::SNMP_QUERY_ID,
    Base::SNMP_QUERY_LIST,
    Norv_manage_GUI_c::CONTROL,
    "Could not connect to the db server -please check if it is running",
    "You have taken back control: A Message has  been sent to inform others",
    "\nSNMP query Id # %d\n",
};

constexpr char kNeedHostAndCommunity[] = "Please enter both the hostname and community";
constexpr char kWaiting[] = "\nSNMP query made.. waiting for response\n";
constexpr char kNotInLookup[] = "\nThe variable does not exist in the local lookup";
constexpr char kNoDaemonBefore[] = "\nThe Norv snmp daemon does not seem to be running on ";
constexpr char kNoDaemonAfter[] = ". Please check";
constexpr char kOwnersHostBefore[] = "\nThe owner's host ";
constexpr char kOwnersHostAfter[] =
    " cannot be reached: its Norv snmp daemon does not answer this host. In a shared window a Host Name of "
    "localhost means the owner's host. Please check";
constexpr char kSetDisabled[] = "Set access currently disabled";

const char* textOf(const Fl_Input* input) { return input && input->value() ? input->value() : ""; }

Norv_manage_GUI_c* self(void* data) { return static_cast<Norv_manage_GUI_c*>(data); }

// The first blank-separated word of a line ("" for a blank line).
std::string firstWord(const std::string& line) {
  const char* blanks = " \t\r\v\f";
  const size_t start = line.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  return line.substr(start, line.find_first_of(blanks, start) - start);
}

// Marks the list entries (1 to NO_MIB_VARIABLES) that `list` names as
// decimal numbers separated by blanks. False when it holds anything else
// (which is ignored).
bool entriesOf(const char* list, bool (&wanted)[Norv_manage_GUI_c::NO_MIB_VARIABLES]) {
  bool clean = true;
  std::istringstream words(list);
  for (std::string word; words >> word;) {
    long long entry = 0;
    if (!norvWholeNumber(word.c_str(), entry) || entry < 1 || entry > Norv_manage_GUI_c::NO_MIB_VARIABLES) {
      clean = false;
      continue;
    }
    wanted[entry - 1] = true;
  }
  return clean;
}

}  // namespace

Norv_manage_GUI_c::Norv_manage_GUI_c(int control) {
  norvwin::construct(this, control, kKind);
  query.setThePath(pathName);
  query.watchMonitors(graphEndedCallback, this);
}

Norv_manage_GUI_c::~Norv_manage_GUI_c() {
  norvwin::destroy(this);
  delete window;
}

void Norv_manage_GUI_c::setPath(char* name) {
  norvwin::setPath(this, kKind, name);
  query.setThePath(pathName);
}

void Norv_manage_GUI_c::setControl(int state) { controlState = state; }
void Norv_manage_GUI_c::setUserName(char* name) { norvwin::setUserName(this, name); }
void Norv_manage_GUI_c::setCollabServerIp(const char* name) { norvwin::setCollabServerIp(this, name); }
void Norv_manage_GUI_c::setCollabServerPort(int port) { norvwin::setCollabServerPort(this, port); }

void Norv_manage_GUI_c::setInterfaceId(int thisId) {
  norvwin::setInterfaceId(this, kKind, thisId);
  query.setThePath(pathName);
}

// The lines of ".mibobjects", each without its line end. Both the list and
// the name slots are filled from these, so entry k and slot k cannot drift
// apart, whatever the file holds.
std::vector<std::string> Norv_manage_GUI_c::readVariableLines(bool& opened) {
  std::vector<std::string> lines;
  std::ifstream in(norvConfigPath(MIBOBJECTS_FILE));
  opened = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void Norv_manage_GUI_c::loadVariableList() {
  bool opened = false;
  for (const std::string& line : readVariableLines(opened)) MIBbrowser->add(line.c_str());
}

void Norv_manage_GUI_c::buildMIBObjectList() {
  bool opened = false;
  const std::vector<std::string> lines = readVariableLines(opened);
  if (!opened) {
    printf("\nError opening .mibobjects file \n");
    fflush(stdout);
    exit(1);
  }
  for (int k = 0; k < NO_MIB_VARIABLES; ++k) {
    std::string name = k < static_cast<int>(lines.size()) ? firstWord(lines[k]) : "";
    if (name.size() >= MIB_NAME_SIZE) {
      fprintf(stderr, "\nThe variable name on line %d of %s is longer than %d characters; it is cut\n", k + 1,
              MIBOBJECTS_FILE, MIB_NAME_SIZE - 1);
      name.resize(MIB_NAME_SIZE - 1);
    }
    std::memcpy(mibVariables[k], name.c_str(), name.size() + 1);
  }
}

void Norv_manage_GUI_c::drawWindow() {
  window = new Fl_Window(windowWidth, windowHeight);
  window->callback(closeCallback, this);
  controlGroup = new Fl_Group(15, 15, 560, 480);
  controlGroup->box(FL_THIN_DOWN_FRAME);
  host = new Fl_Input(105, 35, 175, 30, "Host Name");
  host->when(FL_WHEN_RELEASE);
  host->callback(hostCallback, this);
  community = new Fl_Secret_Input(105, 65, 175, 30, "Community");
  community->when(FL_WHEN_RELEASE);
  community->callback(secretCallback, this);
  MIBbrowser = new Fl_Select_Browser(75, 130, 200, 250, "MIB Objects");
  MIBbrowser->align(FL_ALIGN_TOP);
  MIBbrowser->type(FL_MULTI_BROWSER);
  MIBbrowser->callback(selectCallback, this);
  loadVariableList();
  buildMIBObjectList();
  query.fillMap();
  OID_descript = new Fl_Multiline_Output(335, 40, 210, 100, "Description");
  OID_descript->align(FL_ALIGN_TOP);
  // Descriptions and answers are often longer than a row of the box: they
  // wrap so that the whole text can be read without a wider window.
  OID_descript->wrap(1);
  resultText = new Fl_Multiline_Output(335, 200, 210, 230, "SNMP Get Results");
  resultText->align(FL_ALIGN_TOP);
  resultText->wrap(1);
  newValue = new Fl_Input(105, 405, 100, 30, "Set Value");
  submitButton = new Fl_Button(215, 405, 60, 30, "Submit");
  submitButton->callback(submitCallback, this);
  monitor = new Fl_Check_Button(65, 460, 150, 30, "Toggle Monitoring");
  monitor->deactivate();
  monitor->callback(monitorCallback, this);
  norvwin::addShareView(this, 440, 460, 100, 30, shareCallback);
  controlGroup->end();
  norvwin::addControlButton(this, 250, 510, 130, 30, controlCallback);
  norvwin::showWindow(this, window, kTitle, internalEventCallback, remoteEventCallback);
}

int Norv_manage_GUI_c::drawAndManage() {
  drawWindow();
  return Fl::run();
}

void Norv_manage_GUI_c::registerWidgets() {
  norvwin::beginRegistration(this, kKind);
  eventClient->manage(HOST, host, Table::INPUT_TYPE, 0, nullptr, nullptr);
  eventClient->manage(COMMUNITY, community, Table::INPUT_TYPE, 0, nullptr, nullptr);
  eventClient->manage(MIB_VAR, MIBbrowser, Table::BROWSER_TYPE, 0, nullptr, nullptr);
  eventClient->manage(DESCRIPT, OID_descript, Table::OUTPUT_TYPE, 0, nullptr, nullptr);
  eventClient->manage(RESULT, resultText, Table::OUTPUT_TYPE, 0, nullptr, nullptr);
  eventClient->manage(NEW_VALUE, newValue, Table::INPUT_TYPE, 0, nullptr, nullptr);
  eventClient->manage(MONITOR, monitor, Table::CHECK_BUTTON_TYPE, 1, this, nullptr);
  eventClient->manage(MONITORED, nullptr, Table::SELF, 0, this, monitoredCallback);
  norvwin::endRegistration(this, kKind);
}

void Norv_manage_GUI_c::putText(const char* key, const char* text) {
  eventClient->put(pathName, key, text, static_cast<int>(std::strlen(text)) + 1);
}

void Norv_manage_GUI_c::hostCallback(Fl_Widget*, void* data) { self(data)->putText(HOST, textOf(self(data)->host)); }

void Norv_manage_GUI_c::secretCallback(Fl_Widget*, void* data) {
  self(data)->putText(COMMUNITY, textOf(self(data)->community));
}

// The boxes that the user's own picks and presses raise speak for this window.
void Norv_manage_GUI_c::selectCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(self(data)));
  self(data)->pickVariable();
}

void Norv_manage_GUI_c::pickVariable() {
  if (!*textOf(host) || !*textOf(community)) {
    // Nothing is put, so the list goes back to the entry every copy shows.
    showSharedEntry();
    norvMessage(kNeedHostAndCommunity);
    return;
  }
  resultText->value(kWaiting);
  query.authenticate(textOf(host), textOf(community));
  const int n = MIBbrowser->value();
  if (n < 1 || n > NO_MIB_VARIABLES) {
    resultText->value("");
    OID_descript->value("");
    return;
  }
  putText(HOST, textOf(host));
  putText(COMMUNITY, textOf(community));
  putText(MIB_VAR, std::to_string(n).c_str());
  // A fresh record per query: a failed call must not show an earlier answer.
  Norv_snmpObject_c object;
  object.objectName = mibVariables[n - 1];
  query.getOIDinfo(object);
  showPending(n - 1, object);
  const int result = query.snmpGet(object);
  if (result == Client::VARIABLE_NOT_IN_LOOKUP) {
    resultText->value(kNotInLookup);
    return;
  }
  if (result == Client::DAEMON_NOT_RUNNING) resultText->value(noDaemonText().c_str());
  showAnswer(object);
  if (!object.objectDescription.empty()) putText(DESCRIPT, OID_descript->value());
}

// The query holds the window until its answer comes: what the table knows
// of the new pick (its description, whether it can be and is monitored)
// and the waiting text are drawn before it starts, so that nothing of the
// previous pick stands beside this one meanwhile.
void Norv_manage_GUI_c::showPending(int slot, const Norv_snmpObject_c& record) {
  resultText->value(kWaiting);
  OID_descript->value(record.objectDescription.c_str());
  showMonitoring(slot, record.objectSyntax);
  Fl::flush();
}

// Names the daemon that did not answer; a viewer copy that asked through
// the owner's host says that it cannot reach that host.
std::string Norv_manage_GUI_c::noDaemonText() const {
  const std::string ownerHost = query.ownersHost();
  if (!ownerHost.empty()) return kOwnersHostBefore + ownerHost + kOwnersHostAfter;
  return kNoDaemonBefore + query.queryDaemonHost() + kNoDaemonAfter;
}

// The entry of the last accepted pick, as stored under MIB_VAR (put here or
// received); none when there was none.
void Norv_manage_GUI_c::showSharedEntry() {
  int size = 0;
  std::unique_ptr<char[]> stored(eventClient->get(pathName, MIB_VAR, &size));
  const int n = stored && size > 0 ? std::atoi(stored.get()) : 0;
  MIBbrowser->deselect();
  if (n >= 1 && n <= MIBbrowser->size()) MIBbrowser->select(n);
}

void Norv_manage_GUI_c::showAnswer(const Norv_snmpObject_c& object) {
  if (object.objectValue.empty()) return;
  resultText->value(("\n" + object.objectValue).c_str());
  putText(RESULT, resultText->value());
}

// The check mark always shows whether this copy monitors the variable just
// picked; only counters and integers can be graphed. The copy in control
// puts the mark with every pick, so that what the session stores under
// MONITOR always belongs to the entry stored under MIB_VAR: a copy that
// joins later starts a graph program for that entry only when this copy
// runs one for it. Receivers start or stop nothing that already runs or
// stands still there.
void Norv_manage_GUI_c::showMonitoring(int slot, const std::string& syntax) {
  if (syntax == "Counter" || syntax == "INTEGER") {
    monitor->activate();
  } else if (!syntax.empty()) {
    monitor->deactivate();
  }
  monitor->value(ifMonitored[slot] == 1 ? 1 : 0);
  if (controlState == IN_CONTROL) putText(MONITOR, monitor->value() ? Table::SET : Table::UNSET);
}

void Norv_manage_GUI_c::submitCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(self(data)));
  Norv_manage_GUI_c* w = self(data);
  w->putText(NEW_VALUE, textOf(w->newValue));
  norvMessage(kSetDisabled);
}

void Norv_manage_GUI_c::monitorCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(self(data)));
  self(data)->toggleMonitoring();
}

// Run here when the user toggles the box, and in every other copy when the
// copy in control puts MONITOR; only the copy in control puts it, so a
// received toggle never goes round again. Each copy runs its own graph
// program for the entry its own list shows, at most one per variable: the
// same mark arrives again with every pick, a re-share and a catch-up.
void Norv_manage_GUI_c::toggleMonitoring() {
  const int n = MIBbrowser->value();
  if (n < 1 || n > NO_MIB_VARIABLES) return;
  const bool inControl = controlState == IN_CONTROL;
  if (!monitor->value()) {
    const bool wasMonitored = ifMonitored[n - 1] != 0;
    if (wasMonitored) stopMonitoringSlot(n - 1);
    if (inControl) putText(MONITOR, Table::UNSET);
    if (inControl && wasMonitored) putText(MONITORED, monitoredList().c_str());
    return;
  }
  if (ifMonitored[n - 1]) {
    if (inControl) putText(MONITOR, Table::SET);
    return;
  }
  if (!startMonitoringSlot(n - 1)) {
    // The user has been told why (or the window is closed); the box shows
    // that nothing runs.
    monitor->value(0);
    return;
  }
  if (inControl) {
    putText(MONITOR, Table::SET);
    putText(MONITORED, monitoredList().c_str());
  }
}

bool Norv_manage_GUI_c::startMonitoringSlot(int slot) {
  // A graph program of a closed window (one the session asks for) could be
  // neither seen nor stopped.
  if (windowClosed) return false;
  // A copy that never queried (a viewer) polls the agent that the shared
  // fields name, not an empty host with an empty community.
  if (*textOf(host) && *textOf(community)) query.authenticate(textOf(host), textOf(community));
  ifMonitored[slot] = 1;
  if (!query.startMonitoring(mibVariables[slot])) ifMonitored[slot] = 0;
  return ifMonitored[slot] == 1;
}

void Norv_manage_GUI_c::stopMonitoringSlot(int slot) {
  query.stopMonitoring(mibVariables[slot]);
  ifMonitored[slot] = 0;
}

void Norv_manage_GUI_c::graphEndedCallback(const char* var, void* data) { self(data)->graphEnded(var); }

void Norv_manage_GUI_c::graphEnded(const char* var) {
  fprintf(stderr, "\nThe graph of %s has ended; its monitoring is off in this window\n", var);
  for (int k = 0; k < NO_MIB_VARIABLES; ++k)
    if (ifMonitored[k] && std::strcmp(mibVariables[k], var) == 0) ifMonitored[k] = 0;
  const int n = MIBbrowser ? MIBbrowser->value() : 0;
  if (n >= 1 && n <= NO_MIB_VARIABLES && !ifMonitored[n - 1]) monitor->value(0);
}

std::string Norv_manage_GUI_c::monitoredList() const {
  std::string list;
  for (int k = 0; k < NO_MIB_VARIABLES; ++k)
    if (ifMonitored[k]) list += (list.empty() ? "" : " ") + std::to_string(k + 1);
  return list;
}

void Norv_manage_GUI_c::monitoredCallback(char* value, void* data) { self(data)->followMonitored(value); }

// Runs a graph program for every entry of the list that this copy does not
// monitor yet and ends those of the entries it monitors that the list does
// not name; the check mark then shows the entry this copy's list shows.
void Norv_manage_GUI_c::followMonitored(const char* list) {
  bool wanted[NO_MIB_VARIABLES] = {};
  if (!entriesOf(list ? list : "", wanted)) fprintf(stderr, "\nIgnored what is not a list entry in %s\n", MONITORED);
  for (int k = 0; k < NO_MIB_VARIABLES; ++k) {
    if (wanted[k] && !ifMonitored[k]) {
      startMonitoringSlot(k);
    } else if (!wanted[k] && ifMonitored[k]) {
      stopMonitoringSlot(k);
    }
  }
  const int n = MIBbrowser->value();
  if (n >= 1 && n <= NO_MIB_VARIABLES) monitor->value(ifMonitored[n - 1] ? 1 : 0);
}

void Norv_manage_GUI_c::shareCallback(Fl_Widget*, void* data) {
  norvwin::share(self(data), kKind, remoteEventCallback);
}

void Norv_manage_GUI_c::controlCallback(Fl_Widget*, void* data) { norvwin::requestControl(self(data), kKind); }

void Norv_manage_GUI_c::closeCallback(Fl_Widget*, void* data) { self(data)->close(); }

// A closed window is never shown again (the launcher opens a new one), so
// what it started must end with it: every graph program of this copy gets
// the kill command, as when its monitoring is switched off. Closing is this
// copy's own act and changes nothing the session shares.
void Norv_manage_GUI_c::close() {
  windowClosed = true;
  for (int k = 0; k < NO_MIB_VARIABLES; ++k)
    if (ifMonitored[k]) stopMonitoringSlot(k);
  monitor->value(0);
  window->hide();
}

void Norv_manage_GUI_c::remoteEventCallback(int, void* data) { norvwin::remoteEvent(self(data)); }

void Norv_manage_GUI_c::internalEventCallback(int, void* data) { norvwin::internalEvent(self(data)); }
