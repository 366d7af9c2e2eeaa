#include "Norv_collab_test_c.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Norv_text.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_process.h"
#include "Norv_recordReader.h"
#include "Norv_utilities_c.h"
#include "TESSRAinit.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_tcpServer_c.h"

namespace {

constexpr int kHighestPort = 65535;
constexpr int kDaemonRetrySeconds = 5;

void appendTextWithNul(std::vector<char>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text) + 1);
}

// The logger connection of a window whose test object is gone stays open on
// purpose (the logger keeps showing the running test); it is kept here so
// that it is still owned by someone until the process ends.
std::vector<std::unique_ptr<TESSRAnet_tcpClient_c>>& keptLoggerLinks() {
  static std::vector<std::unique_ptr<TESSRAnet_tcpClient_c>> links;
  return links;
}

// The port-counter file, locked for as long as this object lives.
class CounterFileLock {
 public:
  explicit CounterFileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0744);
    if (fd_ < 0) {
      error_ = "cannot open " + path + ": " + std::strerror(errno);
      return;
    }
    if (Norv_utilities_c().lockFile(fd_) != Norv_utilities_c::OK) {
      error_ = "cannot lock " + path + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CounterFileLock() {
    if (fd_ < 0) return;
    Norv_utilities_c().unlockFile(fd_);
    ::close(fd_);
  }
  CounterFileLock(const CounterFileLock&) = delete;
  CounterFileLock& operator=(const CounterFileLock&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // The stored number, or `fallback` when the file holds none. False when
  // the file cannot be read at all.
  bool readPort(int& port) const {
    char text[32];
    ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n < 0) return false;
    const char* at = text;
    const char* end = text + n;
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
    int value = 0;
    auto result = std::from_chars(at, end, value);
    if (result.ec == std::errc()) port = value;
    return true;
  }

  void writePort(int port) const {
    const std::string text = std::to_string(port);
    // A shorter number written over a longer one must not leave old digits.
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0)
      std::fprintf(stderr, "\nCould not update .currentLoggers: %s\n", std::strerror(errno));
  }

 private:
  int fd_ = -1;
  std::string error_;
};

// True once the child has ended (it is reaped here; norvReapChildren then
// simply forgets it).
bool childHasEnded(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Kills a child that is of no use any more and reaps it at once.
void endChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Why a window stream could not be read, for standard error.
const char* streamFailure(const Norv_streamReader_c& reader) {
  return reader.timedOut() ? "\nThe test stream from the window was not complete within 2 s; gave up\n"
                           : "\nThe test stream from the window ended early\n";
}

// A text read with its NUL: everything up to the first 0 byte.
std::string textOf(const std::string& bytes) { return std::string(bytes.c_str()); }

}  // namespace

Norv_collab_test_c::Norv_collab_test_c()
    : sendClient(nullptr), readClient(nullptr), testClient(new TESSRAnet_tcpReflectorClient_c()),
      testStarted(0), testAlive(0), graphStatus(SHOW_GRAPH), portToLog(DEFAULT_RUNSCRIBE_PORT),
      testTitle(new char[TITLE_BUFFER_SIZE]()), totalParamSize(0), loggerStarted(0), connectedToLogger(0),
      programType(NOT_A_SCRIPT), logFileName(nullptr), testmode(INITIATE_TEST), testId(nullptr),
      startTimeStamp(0), logTime(0), thePath(nullptr), userCallback(nullptr), lastMessageSize(0),
      endsAwaited(0), testsToLogger(0), testsFromWindow(0), noticeReader(nullptr) {
  TESSRAinit();
  std::snprintf(testTitle, TITLE_BUFFER_SIZE, "%s", "Norv Test");
}

Norv_collab_test_c::~Norv_collab_test_c() {
  if (sendClient) keptLoggerLinks().emplace_back(sendClient);
  delete readClient;
  delete testClient;
  delete[] testTitle;
  delete[] logFileName;
  delete[] thePath;
  delete[] testId;
}

// ---- virtual operations: the base's forms ----

void Norv_collab_test_c::logCallback(Norv_collab_test_c*, void*) {}
void Norv_collab_test_c::packTestResults(char*&, int&) {}
void Norv_collab_test_c::executeTest(int, char**) {}
void Norv_collab_test_c::getNewPoint(double&, double&) {}
double Norv_collab_test_c::getStartTime() { return std::nan(""); }

// ---- setters ----

void Norv_collab_test_c::setTitle(const char* title) {
  if (!title) return;
  delete[] testTitle;
  testTitle = norvCopyText(title);
}

void Norv_collab_test_c::setThePath(const char* name) {
  if (!name) return;
  delete[] thePath;
  thePath = norvCopyText(name);
}

void Norv_collab_test_c::setLogFile(const char* name) {
  delete[] logFileName;
  logFileName = name ? norvCopyText(name) : nullptr;
}

void Norv_collab_test_c::setControlHandle(int& control) { testmode = control; }

// ---- port counter ----

int Norv_collab_test_c::portInCounterRange(int stored) {
  return (stored < DEFAULT_RUNSCRIBE_PORT || stored > LAST_RUNSCRIBE_PORT) ? DEFAULT_RUNSCRIBE_PORT : stored;
}

TESSRAnet_tcpClient_c* Norv_collab_test_c::connectProgramOnCounterPort(const char* program,
                                                                       const std::vector<std::string>& leadingArgs,
                                                                       int& port, std::string& error,
                                                                       bool announce, const std::string& whySilent) {
  CounterFileLock counter(norvConfigPath(".currentLoggers"));
  if (!counter.ok()) {
    error = counter.error();
    return nullptr;
  }
  int candidate = port;
  bool writeBack = counter.readPort(candidate);
  if (!writeBack) std::printf("\nError opening file .currentLoggers");
  candidate = portInCounterRange(candidate);

  TESSRAnet_tcpServer_c listener;
  listener.setLocalPeersOnly(1);
  while (!listener.init(candidate)) {
    if (++candidate > kHighestPort) {
      error = "no free port to listen on for " + std::string(program);
      return nullptr;
    }
  }

  const std::string path = std::string(norvHome()) + "/" + program;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), leadingArgs.begin(), leadingArgs.end());
  argv.push_back(std::to_string(listener.getPort()));
  if (announce) std::printf("\n%s %d\n", path.c_str(), listener.getPort());
  std::fflush(stdout);

  std::string why;
  pid_t pid = norvStartProgram(argv, &why);
  if (pid < 0) {
    error = "could not start " + why;
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PROGRAM_CONNECT_SECONDS);
  TESSRAnet_tcpClient_c* accepted = nullptr;
  while (accepted == nullptr) {
    accepted = listener.checkForNewConnections(1);
    std::printf("\nWaiting for connections");
    std::fflush(stdout);
    if (accepted) break;
    if (childHasEnded(pid)) {
      error = path + " ended before it connected";
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      endChild(pid);
      error = path + " did not connect within " + std::to_string(PROGRAM_CONNECT_SECONDS) + " s and was ended";
      if (!whySilent.empty()) error += ": " + whySilent;
      return nullptr;
    }
  }
  if (writeBack) counter.writePort(candidate + 1);
  port = candidate;
  return accepted;
}

// ---- window side ----

void Norv_collab_test_c::createLogger(const char* dsoName) {
  std::string error;
  int port = portToLog;
  // The logger loads the test's plug-in before it connects back.
  const std::string plugin = dsoName ? dsoName : "";
  const std::string whySilent =
      "it may be stuck loading the test plug-in" + (plugin.empty() ? "" : " " + plugin) + ", or this host is overloaded";
  TESSRAnet_tcpClient_c* link = connectProgramOnCounterPort("runscribe", {plugin}, port, error, false, whySilent);
  if (link == nullptr) {
    lastErrorText = "The test logger could not be started: " + error;
    return;
  }
  sendClient = link;
  portToLog = port;
  connectedToLogger = 1;
  testsToLogger = 0;
  noticeReader = Norv_streamReader_c(sendClient);
  noticeBytes.clear();
}

void Norv_collab_test_c::dropLogger() {
  delete sendClient;
  sendClient = nullptr;
  connectedToLogger = 0;
  noticeReader = Norv_streamReader_c(nullptr);
  noticeBytes.clear();
}

bool Norv_collab_test_c::sendToLogger(const char* data, int n) {
  if (sendClient == nullptr) return false;
  return sendClient->write(data, n, TESSRAnet_tcpClient_c::BLOCKING) == TESSRAnet_tcpClient_c::OK;
}

bool Norv_collab_test_c::sendStreamHead(const std::string& host) {
  const int titleLength = static_cast<int>(std::strlen(testTitle)) + 1;
  const int pathLength = thePath ? static_cast<int>(std::strlen(thePath)) + 1 : 0;
  const int logLength = logFileName ? static_cast<int>(std::strlen(logFileName)) + 1 : 0;
  std::vector<char> head;
  for (int field : {testmode, static_cast<int>(host.size()) + 1, totalParamSize, graphStatus, titleLength,
                    pathLength, logLength, programType})
    norvAppendInt(head, field);
  appendTextWithNul(head, testTitle);
  if (thePath) appendTextWithNul(head, thePath);
  if (logFileName) appendTextWithNul(head, logFileName);
  appendTextWithNul(head, host.c_str());
  return sendToLogger(head.data(), static_cast<int>(head.size()));
}

void Norv_collab_test_c::initTest(const char* DSOName, const char* testMachine, int isAScript, const char* log,
                                  int paramSize) {
  totalParamSize = paramSize;
  programType = isAScript;
  // The logger appends the points to the log file the window names. `log`
  // is often logFileName itself: copy it before the field is replaced.
  const std::string logName = log ? log : "";
  setLogFile(logName.empty() || logName.size() >= MAX_STREAM_TEXT ? nullptr : logName.c_str());
  // An empty test machine field means the same as none: the local host.
  const std::string host = (testMachine && *testMachine) ? testMachine : norvHostName();
  lastErrorText.clear();

  if (!connectedToLogger) createLogger(DSOName);
  bool sent = connectedToLogger && sendStreamHead(host);
  if (connectedToLogger && !sent) {
    // The logger has gone (closed, crashed): start a fresh one once.
    dropLogger();
    createLogger(DSOName);
    sent = connectedToLogger && sendStreamHead(host);
    if (connectedToLogger && !sent) {
      dropLogger();
      lastErrorText = "The test logger stopped taking the test.";
    }
  }
  if (!sent) {
    std::fprintf(stderr, "\n%s\n", lastErrorText.c_str());
    norvMessageLater((lastErrorText + "\nPlease try again.").c_str());
    return;
  }
  ++testsToLogger;
}

int Norv_collab_test_c::loggerSocket() { return sendClient ? sendClient->getSockFd() : -1; }

// The bytes are taken as they come, so that a watch on the connection is
// not woken again and again by a notice that is not whole yet.
Norv_collab_test_c::LoggerNotices Norv_collab_test_c::readLoggerNotices() {
  LoggerNotices told;
  while (sendClient) {
    const Norv_streamReader_c::Gathered got = noticeReader.gather(noticeBytes, LOGGER_NOTICE_SIZE);
    if (got == Norv_streamReader_c::COMING) break;
    if (got == Norv_streamReader_c::BROKEN) {
      if (noticeReader.timedOut())
        std::fprintf(stderr, "\nThe test logger left a notice unfinished for 2 s; it was dropped\n");
      dropLogger();
      told.loggerClosed = true;
      break;
    }
    takeLoggerNotice(noticeBytes, told);
    noticeBytes.clear();
  }
  return told;
}

void Norv_collab_test_c::takeLoggerNotice(const std::string& notice, LoggerNotices& told) {
  Norv_recordReader_c reader(notice.data(), static_cast<int>(notice.size()));
  int code = 0, header = 0;
  if (!reader.readInt(code) || !reader.readInt(header) || header != testsToLogger) return;
  if (code == TEST_ENDED) told.testEnded = true;
  if (code == HIDE_GRAPH) {
    // The logger has hidden its plot already: nothing to send back.
    graphStatus = HIDE_GRAPH;
    told.graphHidden = true;
  }
}

int Norv_collab_test_c::msLeftForLoggerNotice() const { return sendClient ? noticeReader.msLeft() : -1; }

namespace {
// Exactly `size` bytes of `content`: cut, or padded with zero bytes.
std::vector<char> fitted(const std::vector<char>& content, int size, const char* what) {
  std::vector<char> out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (content.size() != out.size())
    std::fprintf(stderr, "\nThe %s is %zu bytes, not the announced %d\n", what, content.size(), size);
  std::memcpy(out.data(), content.data(), std::min(content.size(), out.size()));
  return out;
}
}  // namespace

void Norv_collab_test_c::runThisTest(int argc, char** argv) {
  if (testmode == INITIATE_TEST && connectedToLogger) {
    std::vector<char> block = fitted(packParameterBlock(argc, argv), totalParamSize, "parameter block");
    sendToLogger(block.data(), static_cast<int>(block.size()));
  }
  testStarted = 1;
}

void Norv_collab_test_c::runThisScript(const char* testCommand) {
  if (sendClient) {
    std::vector<char> command;
    appendTextWithNul(command, testCommand ? testCommand : "");
    std::vector<char> sent = fitted(command, totalParamSize, "script command");
    sendToLogger(sent.data(), static_cast<int>(sent.size()));
  }
  testStarted = 1;
}

void Norv_collab_test_c::showGraph() {
  graphStatus = SHOW_GRAPH;
  if (!testStarted) return;
  std::vector<char> command;
  norvAppendInt(command, graphStatus);
  if (!sendToLogger(command.data(), 4))
    std::printf("\nError sending show-graph message. The test logger is not running\n");
}

void Norv_collab_test_c::hideGraph() {
  graphStatus = HIDE_GRAPH;
  if (!testStarted) return;
  std::vector<char> command;
  norvAppendInt(command, graphStatus);
  if (!sendToLogger(command.data(), 4))
    std::printf("\nError sending kill-graph message. The test logger is not running\n");
}

void Norv_collab_test_c::sendKillCommand() {
  if (!testStarted) return;
  std::vector<char> command;
  norvAppendInt(command, KILL_TEST);
  if (!sendToLogger(command.data(), 4))
    std::printf(
        "\nError sending Kill message. The test might not have been started or the test logger is not "
        "running\n");
}

// ---- logger side ----

int Norv_collab_test_c::establishControl(int port, char* dsoName) {
  const std::string localHost = norvHostName();
  loggerTestName = dsoName ? dsoName : "";
  if (!loggerStarted) {
    for (int attempt = 0; readClient == nullptr; ++attempt) {
      auto link = std::make_unique<TESSRAnet_tcpClient_c>();
      if (link->connectToServer(localHost.c_str(), port) >= 0) {
        readClient = link.release();
      } else if (attempt + 1 >= CONNECT_BACK_SECONDS) {
        std::fprintf(stderr, "\nCould not reach the window on port %d\n", port);
        return FAILED_STREAM;
      } else {
        ::sleep(1);
      }
    }
    loggerStarted = 1;
  }
  Norv_streamReader_c reader(readClient);
  std::string first;
  if (!reader.read(first, 4)) {
    std::fprintf(stderr, "%s", reader.timedOut() ? streamFailure(reader)
                                                 : "\nThe window closed the connection before sending a test\n");
    return FAILED_STREAM;
  }
  return readTestFromWindow(norvIntAt(first.data()));
}

std::string Norv_collab_test_c::checkStreamHeader(const StreamHeader& h) {
  auto within = [](int v, int low, int high) { return v >= low && v <= high; };
  if (h.testMode != INITIATE_TEST && h.testMode != LISTEN_TO_TEST) return "unknown test mode";
  if (!within(h.titleLength, 1, MAX_STREAM_TEXT)) return "bad title length";
  if (!within(h.hostLength, 2, MAX_STREAM_TEXT)) return "bad host length";
  if (!within(h.pathLength, 0, MAX_STREAM_TEXT)) return "bad path length";
  if (!within(h.logLength, 0, MAX_STREAM_TEXT)) return "bad log-file length";
  if (!within(h.paramSize, 0, MAX_PARAM_SIZE)) return "bad parameter size";
  return "";
}

bool Norv_collab_test_c::readStreamFromWindow(int testMode, std::string& params) {
  StreamHeader h;
  h.testMode = testMode;
  Norv_streamReader_c reader(readClient, true);  // the test mode began it
  std::string rest;
  if (!reader.read(rest, STREAM_HEADER_SIZE - 4)) {
    std::fprintf(stderr, "%s", streamFailure(reader));
    return false;
  }
  int* fields[] = {&h.hostLength, &h.paramSize, &h.graphStatus, &h.titleLength,
                   &h.pathLength, &h.logLength, &h.programType};
  for (int i = 0; i < 7; ++i) *fields[i] = norvIntAt(rest.data() + 4 * i);
  const std::string why = checkStreamHeader(h);
  if (!why.empty()) {
    std::fprintf(stderr, "\nRefused the test stream from the window: %s\n", why.c_str());
    return false;
  }
  std::string title, path, log, host;
  bool whole = reader.read(title, h.titleLength) && reader.read(path, h.pathLength) &&
               reader.read(log, h.logLength) && reader.read(host, h.hostLength) &&
               (h.testMode != INITIATE_TEST || reader.read(params, h.paramSize));
  if (!whole) {
    std::fprintf(stderr, "%s", streamFailure(reader));
    return false;
  }
  ++testsFromWindow;
  graphStatus = h.graphStatus;
  programType = h.programType;
  setTitle(textOf(title).c_str());
  if (h.pathLength > 0) setThePath(textOf(path).c_str());
  // A later test without a log file must not go on logging to the one before.
  setLogFile(h.logLength > 0 ? textOf(log).c_str() : nullptr);
  daemonHost = textOf(host);
  testParameters = params;
  return true;
}

bool Norv_collab_test_c::connectToDaemon() {
  // A daemon that was reached before may be restarting (its host program
  // starts a fresh one): give it a moment.
  const int attempts = testClient->getSockFd() >= 0 ? kDaemonRetrySeconds : 1;
  testClient->close();
  linkedHost.clear();
  declaredWindow.clear();
  endsAwaited = 0;
  for (int attempt = 1;; ++attempt) {
    if (testClient->connectToServer(daemonHost.c_str(), TEST_DAEMON_PORT) != TESSRAnet_tcpReflectorClient_c::FAILED)
      break;
    if (attempt >= attempts) {
      std::printf("\nCould not connect to the test daemon\nPlease check if the testdaemon is up..");
      std::fflush(stdout);
      return false;
    }
    ::sleep(1);
  }
  linkedHost = daemonHost;
  return true;
}

void Norv_collab_test_c::declareWindowToDaemon() {
  if (thePath == nullptr || declaredWindow == thePath) return;
  std::vector<char> message = packWindowMessage(thePath);
  int size = static_cast<int>(message.size());
  if (testClient->write(message.data(), &size) == TESSRAnet_tcpReflectorClient_c::OK) declaredWindow = thePath;
}

int Norv_collab_test_c::sendTestToDaemon(const std::string& params) {
  std::vector<char> testMessage = packTestMessage(programType, loggerTestName.c_str());
  int size = static_cast<int>(testMessage.size());
  int status = testClient->write(testMessage.data(), &size);
  if (status != TESSRAnet_tcpReflectorClient_c::OK) return status;
  size = static_cast<int>(params.size());
  return testClient->write(params.data(), &size);
}

int Norv_collab_test_c::forwardTestToDaemon(int testMode, const std::string& params) {
  // Results of the new test start a new time line.
  startTimeStamp = 0;
  logTime = 0;
  // The daemon outlives a killed test, so the link stays: a test sent after
  // a kill travels behind it on the same connection and is read after it.
  const bool reused = testClient->isConnected() && linkedHost == daemonHost;
  if (!reused && !connectToDaemon()) {
    daemonNotice =
        "The test daemon on " + daemonHost + " could not be reached: this test's results cannot be shown here.";
    endOwnTest();
    return CONNECTION_FAILED;
  }
  declareWindowToDaemon();
  if (testMode == INITIATE_TEST) {
    int status = sendTestToDaemon(params);
    // A daemon that went away since the link was last used: once more on a
    // fresh link.
    if (status != TESSRAnet_tcpReflectorClient_c::OK && reused && connectToDaemon()) {
      declareWindowToDaemon();
      status = sendTestToDaemon(params);
    }
    if (status != TESSRAnet_tcpReflectorClient_c::OK) std::fprintf(stderr, "\nSend failed, status #= %d ", status);
  }
  testAlive = 1;
  return 1;
}

int Norv_collab_test_c::readTestFromWindow(int testMode) {
  std::string params;
  if (!readStreamFromWindow(testMode, params)) return FAILED_STREAM;
  if (testAlive && testClient->isConnected()) {
    // The window learns of the end of this test under its latest header
    // (endOwnTest), as it is the test that runs for its latest Start.
    if (testMode == INITIATE_TEST)
      std::fprintf(stderr, "\nA test is already running; the new test was not forwarded\n");
    return 1;
  }
  return forwardTestToDaemon(testMode, params);
}

int Norv_collab_test_c::readUserCommand() {
  if (readClient == nullptr) return 0;
  sendQueuedNotices();
  char bytes[4];
  int status = readClient->read(bytes, 4, TESSRAnet_tcpClient_c::NON_BLOCKING);
  if (status == TESSRAnet_tcpClient_c::CONNECTION_CLOSED || status == TESSRAnet_tcpClient_c::FAILED)
    return WINDOW_CLOSED;
  if (status != TESSRAnet_tcpClient_c::OK) return 0;
  const int command = norvIntAt(bytes);
  if (command == KILL_TEST) {
    forwardKill(bytes);
    return KILL_TEST;
  }
  if (command == INITIATE_TEST || command == LISTEN_TO_TEST) {
    if (readTestFromWindow(command) == FAILED_STREAM) {
      readClient->close();
      return WINDOW_CLOSED;
    }
  }
  return command;
}

// A daemon runs one test at a time for all its loggers: a kill from a
// logger whose own test is no longer running (it ended, or was refused)
// would end somebody else's, so it goes no further.
void Norv_collab_test_c::forwardKill(const char* bytes) {
  if (!testAlive || !testClient->isConnected()) {
    std::printf("\nNo test of this logger is running; the kill was not forwarded\n");
    std::fflush(stdout);
    return;
  }
  testAlive = 0;
  int size = 4;
  if (testClient->write(bytes, &size) == TESSRAnet_tcpReflectorClient_c::OK) ++endsAwaited;
}

int Norv_collab_test_c::listenToDaemon() {
  if (testClient == nullptr) return EMPTY;
  char* message = nullptr;
  int size = 0;
  const int status = testClient->read(&message, &size, TESSRAnet_tcpReflectorClient_c::NON_BLOCKING);
  if (status != TESSRAnet_tcpReflectorClient_c::OK) {
    if (status != TESSRAnet_tcpReflectorClient_c::NON_BLOCKING_HAS_NO_DATA && testAlive) {
      daemonNotice = "The test daemon closed the connection: the test has ended.";
      endOwnTest();
    }
    return EMPTY;
  }
  std::unique_ptr<char[]> held(message);
  if (size < 4) {
    std::fprintf(stderr, "\nDropped a daemon message of %d bytes\n", size);
    return EMPTY;
  }
  const int code = norvIntAt(message);
  if (code == TEST_ENDED || code == TEST_REFUSED) takeDaemonNotice(message, size);
  lastMessageSize = size;
  if (code == TEST_RESULTS)
    logCallback(this, message);
  else if (userCallback)
    userCallback(this, message);
  lastMessageSize = 0;
  return code;
}

void Norv_collab_test_c::takeDaemonNotice(const char* message, int size) {
  int code = 0;
  std::string text;
  if (!unpackDaemonNotice(message, size, code, text)) text.clear();
  daemonNotice = text;
  if (code == TEST_REFUSED) {
    endOwnTest();
    return;
  }
  // The end of a test this logger killed may come after it has sent the
  // next one, which then runs on; any other end is that of the test it
  // heard of. Either way the next result starts a new time line.
  if (endsAwaited > 0)
    --endsAwaited;
  else
    endOwnTest();
  startTimeStamp = 0;
  logTime = 0;
}

void Norv_collab_test_c::endOwnTest() {
  testAlive = 0;
  // The test is the one of the latest header: each header read either
  // starts or joins the test that runs.
  tellWindow(TEST_ENDED);
}

void Norv_collab_test_c::graphClosedByUser() {
  graphStatus = HIDE_GRAPH;
  tellWindow(HIDE_GRAPH);
}

void Norv_collab_test_c::tellWindow(int code) {
  if (readClient == nullptr || testsFromWindow == 0) return;
  if (noticesToWindow.size() >= static_cast<size_t>(MAX_QUEUED_NOTICES) * LOGGER_NOTICE_SIZE) {
    std::fprintf(stderr, "\nThe window reads nothing of what its logger tells it; a notice was dropped\n");
    return;
  }
  std::vector<char> notice;
  norvAppendInt(notice, code);
  norvAppendInt(notice, testsFromWindow);
  noticesToWindow.append(notice.data(), notice.size());
  sendQueuedNotices();
}

// Never held up by a window that does not read what its logger says: what
// the connection does not take now stays queued, whole notices and the
// rest of a begun one alike, so the stream stays in step.
void Norv_collab_test_c::sendQueuedNotices() {
  while (readClient != nullptr && !noticesToWindow.empty()) {
    const ssize_t sent = ::send(readClient->getSockFd(), noticesToWindow.data(), noticesToWindow.size(),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      noticesToWindow.erase(0, static_cast<size_t>(sent));
      continue;
    }
    // A closed window is found by the next read of its connection.
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) noticesToWindow.clear();
    return;
  }
}

int Norv_collab_test_c::isDaemonConnected() { return testClient && testClient->isConnected(); }

// ---- wire helpers ----

std::vector<char> Norv_collab_test_c::packParameterBlock(int argc, char** argv) {
  std::vector<char> block;
  const int count = (argc > 0 && argv) ? argc : 0;
  norvAppendInt(block, count);
  for (int i = 0; i < count; ++i) {
    const char* word = argv[i] ? argv[i] : "";
    const int length = static_cast<int>(std::strlen(word));
    norvAppendInt(block, length);
    block.insert(block.end(), word, word + length);
  }
  return block;
}

bool Norv_collab_test_c::unpackParameterBlock(const char* data, int size, std::vector<std::string>& words) {
  words.clear();
  Norv_recordReader_c reader(data, size);
  int count = 0;
  if (!reader.readCount(count, MAX_PARAM_WORDS, 4)) return false;
  std::vector<std::string> read(static_cast<size_t>(count));
  for (std::string& word : read) reader.readText(word, MAX_PARAM_SIZE);
  if (!reader.ok() || reader.remaining() != 0) return false;
  words.swap(read);
  return true;
}

std::vector<char> Norv_collab_test_c::packDaemonNotice(int code, const std::string& text) {
  std::vector<char> message;
  norvAppendInt(message, code);
  appendTextWithNul(message, text.c_str());
  return message;
}

bool Norv_collab_test_c::unpackDaemonNotice(const char* data, int size, int& code, std::string& text) {
  Norv_recordReader_c reader(data, size);
  std::string bytes;
  if (!reader.readInt(code) || (code != TEST_ENDED && code != TEST_REFUSED)) return false;
  if (!reader.readBytes(bytes, reader.remaining()) || bytes.empty() || bytes.back() != '\0') return false;
  text = textOf(bytes);
  return true;
}

std::vector<char> Norv_collab_test_c::packWindowMessage(const char* path) {
  std::vector<char> message;
  norvAppendInt(message, LOGGER_OF_WINDOW);
  appendTextWithNul(message, path ? path : "");
  return message;
}

bool Norv_collab_test_c::unpackWindowMessage(const char* data, int size, std::string& path) {
  Norv_recordReader_c reader(data, size);
  int code = 0;
  std::string bytes;
  if (!reader.readInt(code) || code != LOGGER_OF_WINDOW) return false;
  const int length = reader.remaining();
  if (length < 2 || length > MAX_STREAM_TEXT || !reader.readBytes(bytes, length)) return false;
  if (bytes.find('\0') != bytes.size() - 1) return false;
  path = textOf(bytes);
  return true;
}

std::vector<char> Norv_collab_test_c::packTestMessage(int type, const char* name) {
  std::vector<char> message;
  const char* text = name ? name : "";
  norvAppendInt(message, type);
  norvAppendInt(message, static_cast<int>(std::strlen(text)) + 1);
  appendTextWithNul(message, text);
  return message;
}

bool Norv_collab_test_c::unpackTestMessage(const char* data, int size, int& type, std::string& name) {
  Norv_recordReader_c reader(data, size);
  int length = 0;
  std::string bytes;
  if (!reader.readInt(type) || (type != IS_A_SCRIPT && type != NOT_A_SCRIPT)) return false;
  if (!reader.readInt(length) || length < 2 || length > Norv_utilities_c::MAX_TEST_NAME + 1) return false;
  if (!reader.readBytes(bytes, length) || reader.remaining() != 0) return false;
  if (bytes.back() != '\0' || bytes.find('\0') != bytes.size() - 1) return false;
  name = textOf(bytes);
  return true;
}
