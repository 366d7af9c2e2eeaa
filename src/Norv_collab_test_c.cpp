#include "Norv_collab_test_c.h"

#include <cmath>
#include <cstring>

#include "TESSRAinit.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"

namespace {
char* copyText(const char* text) {
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}
}  // namespace

Norv_collab_test_c::Norv_collab_test_c()
    : sendClient(nullptr), readClient(nullptr), testClient(new TESSRAnet_tcpReflectorClient_c()),
      testStarted(0), testAlive(0), graphStatus(SHOW_GRAPH), portToLog(DEFAULT_RUNSCRIBE_PORT),
      testTitle(new char[TITLE_BUFFER_SIZE]()), totalParamSize(0), loggerStarted(0), connectedToLogger(0),
      programType(NOT_A_SCRIPT), logFileName(nullptr), testmode(INITIATE_TEST), testId(nullptr),
      startTimeStamp(0), logTime(0), thePath(nullptr), userCallback(nullptr), lastMessageSize(0) {
  TESSRAinit();
  std::strcpy(testTitle, "Norv Test");
}

Norv_collab_test_c::~Norv_collab_test_c() {
  delete readClient;
  delete testClient;
  delete[] testTitle;
  delete[] logFileName;
  delete[] thePath;
  delete[] testId;
}

void Norv_collab_test_c::logCallback(Norv_collab_test_c*, void*) {}
void Norv_collab_test_c::initTest(const char*, const char*, int, const char*, int) {}
int Norv_collab_test_c::establishControl(int, char*) { return FAILED_STREAM; }
void Norv_collab_test_c::packTestResults(char*&, int&) {}
void Norv_collab_test_c::executeTest(int, char**) {}
void Norv_collab_test_c::getNewPoint(double&, double&) {}
double Norv_collab_test_c::getStartTime() { return std::nan(""); }
void Norv_collab_test_c::runThisTest(int, char**) { testStarted = 1; }
void Norv_collab_test_c::runThisScript(const char*) { testStarted = 1; }
void Norv_collab_test_c::createLogger(const char*) {}
void Norv_collab_test_c::showGraph() { graphStatus = SHOW_GRAPH; }
void Norv_collab_test_c::hideGraph() { graphStatus = HIDE_GRAPH; }
void Norv_collab_test_c::sendKillCommand() {}
void Norv_collab_test_c::setTitle(const char* title) {
  if (!title) return;
  delete[] testTitle;
  testTitle = copyText(title);
}
void Norv_collab_test_c::setThePath(const char* name) {
  if (!name) return;
  delete[] thePath;
  thePath = copyText(name);
}
void Norv_collab_test_c::setLogFile(const char* name) {
  delete[] logFileName;
  logFileName = name ? copyText(name) : nullptr;
}
void Norv_collab_test_c::setControlHandle(int& control) { testmode = control; }
int Norv_collab_test_c::readUserCommand() { return 0; }
int Norv_collab_test_c::listenToDaemon() { return EMPTY; }
int Norv_collab_test_c::isDaemonConnected() { return testClient && testClient->isConnected(); }
TESSRAnet_tcpClient_c* Norv_collab_test_c::connectProgramOnCounterPort(const char*, const std::vector<std::string>&,
                                                                       int&, std::string& error, bool) {
  error = "not built yet";
  return nullptr;
}
int Norv_collab_test_c::portInCounterRange(int stored) {
  return (stored < DEFAULT_RUNSCRIBE_PORT || stored > LAST_RUNSCRIBE_PORT) ? DEFAULT_RUNSCRIBE_PORT : stored;
}
std::string Norv_collab_test_c::checkStreamHeader(const StreamHeader&) { return "not built yet"; }
bool Norv_collab_test_c::unpackParameterBlock(const char*, int, std::vector<std::string>& words) {
  words.clear();
  return false;
}
std::vector<char> Norv_collab_test_c::packParameterBlock(int, char**) { return {}; }
std::vector<char> Norv_collab_test_c::packTestMessage(int, const char*) { return {}; }
bool Norv_collab_test_c::unpackTestMessage(const char*, int, int&, std::string&) { return false; }
int Norv_collab_test_c::readTestFromWindow(int) { return FAILED_STREAM; }
bool Norv_collab_test_c::sendToLogger(const char*, int) { return false; }
bool Norv_collab_test_c::sendStreamHead(const std::string&) { return false; }
void Norv_collab_test_c::dropLogger() {}
