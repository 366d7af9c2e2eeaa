#include "Norv_testDaemon_c.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_cycleOutput.h"
#include "Norv_peers.h"
#include "Norv_process.h"
#include "Norv_recordReader.h"
#include "Norv_utilities_c.h"
#include "TESSRAinit.h"
#include "TESSRAnet_tcpReflectorClient_c.h"

namespace {

constexpr int kMaxClients = 64;
// The longest wait when nothing is due: a stop asked for just before the
// wait began is seen within it.
constexpr int kIdleWakeMs = 1000;
// While a test runs its process is looked at this often: a script's end
// need not wake the loop by itself.
constexpr int kReapIntervalMs = 100;
// Messages taken from one caller in one pass, so that a busy caller does
// not keep the others waiting.
constexpr int kMessagesPerPass = 16;
constexpr int kReapWaitMs = 2000;
// The largest result message a measuring process hands over.
constexpr int kMaxResult = 64 * 1024;

volatile sig_atomic_t stopRequested = 0;

using Client = TESSRAnet_tcpReflectorClient_c;
using Test = Norv_collab_test_c;
using Share = TESSRAnet_fairShare_c;

// Waits up to `ms` for `pid` to end and reaps it. True with its status.
bool reapWithin(pid_t pid, int ms, int& status) {
  const long long end = Share::nowMs() + ms;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = 0;
      return true;
    }
    if (Share::nowMs() >= end) return false;
    poll(nullptr, 0, 10);
  }
}

// The test objects of the process, one per test name. They live as long as
// the process: they cannot be deleted through the base, whose destructor is
// not virtual.
std::vector<std::pair<std::string, Norv_collab_test_c*>>& madeTestObjects() {
  static auto* made = new std::vector<std::pair<std::string, Norv_collab_test_c*>>();
  return *made;
}

std::string statusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

Norv_testDaemon_c::Norv_testDaemon_c() : flag(0), dsoName(nullptr), thisTest(nullptr), programType(0) {
  TESSRAinit();
}

Norv_testDaemon_c::~Norv_testDaemon_c() {
  if (testPid > 0) endTest("The test daemon has stopped.");
  delete[] dsoName;
}

int Norv_testDaemon_c::setAllowedPeers(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses)
    if (!norvIsAllowEntry(a)) return 0;
  allowed = addresses;
  return 1;
}

int Norv_testDaemon_c::process() {
  // One slot more than places: a newcomer is taken in before it is decided on.
  maxCallers = Share::placesWithinDescriptors(kMaxClients);
  if (init(TEST_RPC_DEFAULT_PORT, maxCallers + 1, nullptr, 0) != TESSRAnet_tcpReflector_c::OK) {
    std::fprintf(stderr, "\nThe test daemon cannot listen on port %d\n", TEST_RPC_DEFAULT_PORT);
    return CANNOT_LISTEN;
  }
  callers.assign(static_cast<size_t>(maxNumClients), Caller());
  std::printf("\nTest daemon listening on port %d\n", getPort());
  std::fflush(stdout);
  for (;;) {
    if (stopRequested) {
      if (state != State::IDLE) endTest("The test daemon has stopped.");
      return STOPPED;
    }
    listenerReady = waitForActivity(nextWakeMs());
    acceptAllowedClients();
    serveCallers();
    if (outOfMemory) return TESSRAnet_tcpReflector_c::MEM_ALLOC_ERR;
    relayResults(kMessagesPerPass);
    watchTest();
    flushCallers();
  }
}

void Norv_testDaemon_c::requestStop() { stopRequested = 1; }

int Norv_testDaemon_c::checkForKillMsg() { return serveCallers() == Test::KILL_TEST ? Test::KILL_TEST : 0; }

// ---- callers ----

// The wait until something is due, as the other servers of the fair-share
// rule reckon it: the first caller's deadline, the end of the listener's
// rest, the next look at a running test.
int Norv_testDaemon_c::nextWakeMs() const {
  const long long now = Share::nowMs();
  int wake = state == State::IDLE ? kIdleWakeMs : kReapIntervalMs;
  for (int s = 0; s < maxNumClients; ++s)
    if (clients[s] != nullptr && callers[s].known)
      wake = Share::untilDeadline(wake, callers[s].place.deadline(Share::MESSAGE_MS), now);
  return acceptPause.shorten(wake, now);
}

// Waits until the listener, a caller or the measuring process has something,
// a caller can take more of its queue, or timeoutMs passed. True when a
// connection is waiting.
bool Norv_testDaemon_c::waitForActivity(int timeoutMs) {
  std::vector<pollfd> fds;
  fds.push_back({acceptPause.resting(Share::nowMs()) ? -1 : getSockFd(), POLLIN, 0});
  for (int s = 0; s < maxNumClients; ++s) {
    if (clients[s] == nullptr) continue;
    if (clients[s]->hasBufferedMessage()) timeoutMs = 0;
    const bool queued = callers[s].outSent < callers[s].out.size();
    fds.push_back({clients[s]->getSockFd(), static_cast<short>(POLLIN | (queued ? POLLOUT : 0)), 0});
  }
  if (resultFd >= 0) fds.push_back({resultFd, POLLIN, 0});
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return false;
  return (fds[0].revents & POLLIN) != 0;
}

// Each connection is admitted or refused before the next is taken (the
// fair-share rule's accepting): a burst cannot take the places of a caller
// queued behind it.
void Norv_testDaemon_c::acceptAllowedClients() {
  if (!listenerReady) return;
  Share::acceptRound(getSockFd(), acceptPause, [this](int fd) {
    const int slot = adoptClient(fd);
    if (slot >= 0) admitNewCaller(slot);
    return !outOfMemory;
  });
}

void Norv_testDaemon_c::admitNewCaller(int slot) {
  std::string peer;
  switch (norvCheckPeer(clients[slot]->getSockFd(), allowed, &peer)) {
    case NorvPeerCheck::GONE:
      // It closed its connection before it was served: nothing to refuse.
      removeClient(slot);
      return;
    case NorvPeerCheck::REFUSED:
      std::fprintf(stderr, "\nRefused a logger that is not on the allow-list: %s\n", peer.c_str());
      removeClient(slot);
      return;
    case NorvPeerCheck::ALLOWED:
      break;
  }
  if (!makeRoomFor(peer)) {
    std::fprintf(stderr, "\nRefused a connection from %s: no caller gives way to it\n", peer.c_str());
    removeClient(slot);
    return;
  }
  clients[slot]->setMaxMessageSize(Test::MAX_PARAM_SIZE);
  callers[slot] = Caller();
  callers[slot].known = true;
  callers[slot].place.address = peer;
  callers[slot].place.arrivedMs = Share::nowMs();
}

// Makes room for one more caller of `peer`, as the fairness rule of the
// class says. What the callers have sent is taken in first: that may end
// some, and it shows where each one really is, so that a caller whose
// message has come but was not read yet is not taken for a stalled one.
// False when there is no room and no caller gives way.
bool Norv_testDaemon_c::makeRoomFor(const std::string& peer) {
  bool atShare = false;
  if (hasRoomFor(peer, atShare)) return true;
  serveCallers();
  if (hasRoomFor(peer, atShare)) return true;
  const int victim = Share::giveWay(places(), peer, atShare);
  if (victim < 0) return false;
  std::fprintf(stderr, "\nDropped a caller from %s to make room for one from %s\n",
               callers[victim].place.address.c_str(), peer.c_str());
  dropCaller(victim);
  return true;
}

// True when a caller of `peer` comes in without one giving way; atShare:
// its address holds its share already.
bool Norv_testDaemon_c::hasRoomFor(const std::string& peer, bool& atShare) {
  atShare = Share::placesOf(places(), peer) >= MAX_CALLERS_PER_PEER;
  return !atShare && admittedCallers() < maxCallers;
}

// The admitted callers by slot (null: none), the one whose test runs held.
std::vector<const Share::Caller*> Norv_testDaemon_c::places() {
  std::vector<const Share::Caller*> view(callers.size(), nullptr);
  for (int s = 0; s < maxNumClients; ++s) {
    if (!clients[s] || !callers[s].known) continue;
    callers[s].place.held = s == testSlot && state != State::IDLE;
    view[s] = &callers[s].place;
  }
  return view;
}

int Norv_testDaemon_c::admittedCallers() const {
  int n = 0;
  for (int s = 0; s < maxNumClients; ++s)
    if (clients[s] && callers[s].known) ++n;
  return n;
}

int Norv_testDaemon_c::serveCallers() {
  int result = 0;
  for (int s = 0; s < maxNumClients; ++s) {
    if (clients[s] == nullptr || !callers[s].known) continue;
    const int r = serveCaller(s);
    if (r == TESSRAnet_tcpReflector_c::MEM_ALLOC_ERR) return r;
    if (r == Test::KILL_TEST) result = r;
  }
  return result;
}

int Norv_testDaemon_c::serveCaller(int slot) {
  int result = 0;
  bool tookWhole = false;
  for (int n = 0; n < kMessagesPerPass && clients[slot]; ++n) {
    char* message = nullptr;
    int size = 0;
    const int status = clients[slot]->read(&message, &size, Client::NON_BLOCKING);
    if (status == Client::MEM_ALLOC_ERR) {
      outOfMemory = true;
      return TESSRAnet_tcpReflector_c::MEM_ALLOC_ERR;
    }
    if (status == Client::NON_BLOCKING_HAS_NO_DATA) break;
    if (status != Client::OK) {
      // Gone, or a message too long for this daemon.
      dropCaller(slot);
      return result;
    }
    std::unique_ptr<char[]> held(message);
    tookWhole = true;
    if (handleMessage(slot, message, size) == Test::KILL_TEST) result = Test::KILL_TEST;
  }
  if (clients[slot]) dropStalledCaller(slot, tookWhole, Share::nowMs());
  return result;
}

// A message begun and not finished, or parameters that do not follow their
// test message, get TESSRAnet_fairShare_c::MESSAGE_MS.
void Norv_testDaemon_c::dropStalledCaller(int slot, bool tookWhole, long long now) {
  Caller& c = callers[slot];
  c.place.noteInput(now, tookWhole, c.testPending || clients[slot]->hasPartialMessage());
  if (!c.place.late(now, Share::MESSAGE_MS)) return;
  if (c.testPending)
    std::fprintf(stderr, "\nNo test arguments arrived; the logger was dropped\n");
  else
    std::fprintf(stderr, "\nA message stayed unfinished for %d ms; its caller was dropped\n", Share::MESSAGE_MS);
  dropCaller(slot);
}

// A test outlives no logger that sent it: nobody could kill it any more, and
// it would hold the test machine against every later test.
void Norv_testDaemon_c::dropCaller(int slot) {
  const bool sentTheTest = slot == testSlot;
  if (sentTheTest) testSlot = -1;
  removeClient(slot);
  callers[slot] = Caller();
  if (sentTheTest && state != State::IDLE) endTest("The logger that sent the test went away; the test was ended.");
}

// Queues a message for the caller in slot and writes what its socket takes
// now; the rest goes out as it can (flushCallers), never holding the others.
void Norv_testDaemon_c::queueMessage(int slot, const char* message, int size) {
  if (slot < 0 || slot >= maxNumClients || !clients[slot] || !callers[slot].known || size < 0) return;
  Caller& c = callers[slot];
  if (c.letGo) return;
  if (c.out.size() - c.outSent + 4 + static_cast<size_t>(size) > static_cast<size_t>(MAX_QUEUED_BYTES)) {
    letGo(slot, "it stopped reading: its queue passed the cap");
    return;
  }
  norvAppendInt(c.out, size);
  c.out.insert(c.out.end(), message, message + size);
  flushCaller(slot);
}

void Norv_testDaemon_c::flushCaller(int slot) {
  Caller& c = callers[slot];
  while (c.outSent < c.out.size()) {
    const ssize_t n = send(clients[slot]->getSockFd(), c.out.data() + c.outSent, c.out.size() - c.outSent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.outSent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    letGo(slot, "a write to it failed");
    return;
  }
  c.out.clear();
  c.outSent = 0;
}

void Norv_testDaemon_c::flushCallers() {
  for (int s = 0; s < maxNumClients; ++s)
    if (clients[s] && callers[s].outSent < callers[s].out.size()) flushCaller(s);
}

// Shuts the caller's connection with its queue; its next read sees the end
// and drops it, so that no caller is dropped while a message of its is
// being handled.
void Norv_testDaemon_c::letGo(int slot, const char* why) {
  std::fprintf(stderr, "\nLet a caller from %s go: %s\n", callers[slot].place.address.c_str(), why);
  shutdown(clients[slot]->getSockFd(), SHUT_RDWR);
  callers[slot].letGo = true;
  callers[slot].out.clear();
  callers[slot].outSent = 0;
}

// ---- messages ----

int Norv_testDaemon_c::handleMessage(int slot, const char* message, int size) {
  if (callers[slot].testPending) {
    beginTest(slot, message, size);
    return 0;
  }
  if (size >= 4 && norvIntAt(message) == Test::LOGGER_OF_WINDOW) {
    if (!Test::unpackWindowMessage(message, size, callers[slot].window))
      std::fprintf(stderr, "\nDropped a malformed window message\n");
    return 0;
  }
  if (size >= 4 && norvIntAt(message) == Test::KILL_TEST) {
    std::fprintf(stderr, "\nKill msg read from client\n");
    if (state == State::IDLE) {
      std::fprintf(stderr, "\nNo test is running; the kill was dropped\n");
      return 0;
    }
    endTest("The test was killed.");
    return Test::KILL_TEST;
  }
  takeTestMessage(slot, message, size);
  return 0;
}

// The parameters follow on the same connection; until they have come the
// request is unfinished, and others are served meanwhile.
void Norv_testDaemon_c::takeTestMessage(int slot, const char* message, int size) {
  std::fprintf(stderr, "\nReceived: %d bytes\n", size);
  Caller& c = callers[slot];
  if (!Test::unpackTestMessage(message, size, c.pendingType, c.pendingName)) {
    std::fprintf(stderr, "\nDropped a message that is not a test message\n");
    return;
  }
  if (c.pendingType == Test::NOT_A_SCRIPT) std::fprintf(stderr, "\nIts not a script");
  std::fprintf(stderr, "\nBlocking for test args");
  c.testPending = true;
}

void Norv_testDaemon_c::beginTest(int slot, const char* params, int size) {
  Caller& c = callers[slot];
  c.testPending = false;
  if (state != State::IDLE) {
    std::fprintf(stderr, "\nRefused a test: a test is already running\n");
    tell(slot, Test::TEST_REFUSED,
         "A test is already running on this test machine; it must be killed before another one can start. "
         "Nothing new was run.");
    return;
  }
  programType = c.pendingType;
  delete[] dsoName;
  dsoName = new char[c.pendingName.size() + 1];
  std::memcpy(dsoName, c.pendingName.c_str(), c.pendingName.size() + 1);
  testSlot = slot;
  testWindow = c.window;
  if (programType != Test::NOT_A_SCRIPT) {
    runScript(params, size);
    return;
  }
  thisTest = testObjectFor(dsoName);
  if (thisTest == nullptr) {
    tell(slot, Test::TEST_REFUSED,
         "The test machine has no test named \"" + std::string(dsoName) + "\". Nothing was run.");
    return;
  }
  std::vector<std::string> words;
  if (!Test::unpackParameterBlock(params, size, words)) {
    std::fprintf(stderr, "\nRefused a malformed parameter block of %d bytes\n", size);
    tell(slot, Test::TEST_REFUSED, "The test's parameters were malformed. Nothing was run.");
    return;
  }
  runPluginTest(words);
}

// One object per test name, made by its plug-in's factory the first time.
// The daemon never runs it: each test's measuring process runs a copy of it
// as it was made, so no test inherits what an earlier one changed, and
// objects do not pile up over the daemon's life (they cannot be deleted
// through the base).
Norv_collab_test_c* Norv_testDaemon_c::testObjectFor(char* name) {
  for (const auto& made : madeTestObjects())
    if (made.first == name) return made.second;
  Norv_collab_test_c* test = nullptr;
  char* error = nullptr;
  Norv_utilities_c::returnCreatedObject(name, test, error);
  if (test == nullptr) {
    std::printf("\nError linking to dso ->%s\n", error ? error : "");
    std::fflush(stdout);
    return nullptr;
  }
  madeTestObjects().emplace_back(name, test);
  return test;
}

void Norv_testDaemon_c::runScript(const char* command, int size) {
  // Only the bytes received, up to the first NUL.
  const std::string line(command, strnlen(command, static_cast<size_t>(size)));
  if (!allowScripts) {
    std::fprintf(stderr, "\nRefused a script test: script tests are not allowed here\n");
    tell(testSlot, Test::TEST_REFUSED,
         "This test machine does not run script tests (its benchdaemon was started without --allow-scripts). "
         "Nothing was run.");
    return;
  }
  std::fprintf(stderr, "\nTesting with the following Command line:\n%s\n", line.c_str());
  std::string why;
  const pid_t pid = line.empty() ? -1 : norvStartProgram({"/bin/sh", "-c", line}, &why, true);
  if (pid < 0) {
    tell(testSlot, Test::TEST_REFUSED,
         line.empty() ? "The script test has an empty command line. Nothing was run."
                      : "The script could not be started: " + why);
    return;
  }
  testPid = pid;
  state = State::SCRIPT;
  std::printf("\nRunning the script in process %d\n", static_cast<int>(pid));
  std::fflush(stdout);
}

void Norv_testDaemon_c::runPluginTest(const std::vector<std::string>& words) {
  std::fprintf(stderr, "\nTesting with the following Command line:\n");
  for (const std::string& w : words) std::fprintf(stderr, "%s ", w.c_str());
  std::fprintf(stderr, "\n");
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    tell(testSlot, Test::TEST_REFUSED, std::string("The test could not be started: ") + std::strerror(errno));
    return;
  }
  std::fflush(nullptr);
  const pid_t daemonPid = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pair[0]);
    measure(pair[1], daemonPid, words);
  }
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    tell(testSlot, Test::TEST_REFUSED, std::string("The test could not be started: ") + std::strerror(errno));
    return;
  }
  resultFd = pair[0];
  testPid = pid;
  failureReason.clear();
  state = State::RUNNING;
  std::printf("\nMeasuring in process %d\n", static_cast<int>(pid));
  std::fflush(stdout);
}

namespace {

int measuringResultFd = -1;

// The measuring process ends with a failure: what its last cycle said goes
// to the daemon, after every result it sent.
void tellWhyTheTestFailed(int status, void*) {
  if (status == 0) return;
  const std::string reason = norvcycle::failureReason();
  if (reason.empty()) return;
  const std::vector<char> notice = Test::packDaemonNotice(Test::TEST_ENDED, reason);
  send(measuringResultFd, notice.data(), notice.size(), MSG_NOSIGNAL);
}

}  // namespace

// The measuring process: repeats the test, handing every result to the
// daemon. It never returns; a kill ends it (and the engine's CPU loopers,
// which die with it), and so does the end of the daemon. A test that fails
// ends it too (the engine gives up with exit status 1), and the line it
// gave up with reaches the daemon.
void Norv_testDaemon_c::measure(int fd, pid_t daemonPid, const std::vector<std::string>& words) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != daemonPid) _exit(1);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  // The callers' connections belong to the daemon: closed here, so that a
  // caller the daemon drops is really gone.
  ::close(getSockFd());
  for (int s = 0; s < maxNumClients; ++s)
    if (clients[s]) ::close(clients[s]->getSockFd());

  std::vector<std::string> owned(words);
  std::vector<char*> argv;
  for (std::string& w : owned) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(owned.size());
  measuringResultFd = fd;
  norvcycle::recordOutput();
  on_exit(tellWhyTheTestFailed, nullptr);
  for (;;) {
    norvcycle::beginCycle();
    thisTest->executeTest(argc, argv.data());
    char* result = nullptr;
    int resultSize = 0;
    thisTest->packTestResults(result, resultSize);
    std::unique_ptr<char[]> held(result);
    if (result && resultSize > 0 && resultSize <= kMaxResult &&
        send(fd, result, static_cast<size_t>(resultSize), MSG_NOSIGNAL) < 0)
      _exit(0);
  }
}

// ---- the running test ----

// At most `most` messages of the measuring process: its results go to the
// test's loggers; the reason it failed is kept for the notice of its end.
void Norv_testDaemon_c::relayResults(int most) {
  if (resultFd < 0) return;
  std::vector<char> result(kMaxResult);
  for (int n = 0; n < most; ++n) {
    const ssize_t got = recv(resultFd, result.data(), result.size(), MSG_DONTWAIT);
    if (got <= 0) return;
    int code = 0;
    std::string reason;
    if (Test::unpackDaemonNotice(result.data(), static_cast<int>(got), code, reason) && code == Test::TEST_ENDED)
      failureReason = reason;
    else
      sendToTestLoggers(result.data(), static_cast<int>(got));
  }
}

// A test that ends by itself.
void Norv_testDaemon_c::watchTest() {
  if (state != State::RUNNING && state != State::SCRIPT) return;
  int status = 0;
  const pid_t r = waitpid(testPid, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno != ECHILD)) return;
  relayResults(INT_MAX);  // all it sent before it ended
  finishTest(status);
}

void Norv_testDaemon_c::finishTest(int status) {
  const bool script = state == State::SCRIPT;
  state = State::IDLE;
  testPid = -1;
  if (resultFd >= 0) ::close(resultFd);
  resultFd = -1;
  const std::string said = failureReason.empty() ? "." : ": " + failureReason;
  const std::string why = script ? "The script test has ended (" + statusText(status) + ")."
                                 : "The test stopped by itself (" + statusText(status) + ")" + said;
  std::fprintf(stderr, "\n%s\n", why.c_str());
  tellTestLoggers(Test::TEST_ENDED, why);
}

void Norv_testDaemon_c::endTest(const std::string& why) {
  int status = 0;
  if (state == State::SCRIPT) {
    // Everything the script started: asked first, then made to.
    kill(-testPid, SIGTERM);
    if (!reapWithin(testPid, SCRIPT_END_GRACE_MS, status)) {
      kill(-testPid, SIGKILL);
      reapWithin(testPid, kReapWaitMs, status);
    }
    kill(-testPid, SIGKILL);
  } else if (state == State::RUNNING) {
    kill(testPid, SIGKILL);
    reapWithin(testPid, kReapWaitMs, status);
  }
  state = State::IDLE;
  testPid = -1;
  if (resultFd >= 0) ::close(resultFd);
  resultFd = -1;
  std::fprintf(stderr, "\nThe test has ended: %s\n", why.c_str());
  std::printf("\nThe test has ended\n");
  std::fflush(stdout);
  tellTestLoggers(Test::TEST_ENDED, why);
}

void Norv_testDaemon_c::tell(int slot, int code, const std::string& text) {
  std::vector<char> notice = Test::packDaemonNotice(code, text);
  queueMessage(slot, notice.data(), static_cast<int>(notice.size()));
}

void Norv_testDaemon_c::tellTestLoggers(int code, const std::string& text) {
  const std::vector<char> notice = Test::packDaemonNotice(code, text);
  sendToTestLoggers(notice.data(), static_cast<int>(notice.size()));
}

bool Norv_testDaemon_c::isLoggerOfTest(int slot) const {
  if (clients[slot] == nullptr || !callers[slot].known) return false;
  return slot == testSlot || (!testWindow.empty() && callers[slot].window == testWindow);
}

void Norv_testDaemon_c::sendToTestLoggers(const char* message, int size) {
  for (int s = 0; s < maxNumClients; ++s)
    if (isLoggerOfTest(s)) queueMessage(s, message, size);
}
