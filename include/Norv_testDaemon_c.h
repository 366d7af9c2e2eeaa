#ifndef NORV_TESTDAEMON_C_H
#define NORV_TESTDAEMON_C_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "TESSRAnet_fairShare_c.h"
#include "TESSRAnet_tcpReflector_c.h"

class Norv_collab_test_c;

// The test daemon of a test machine: a message server on port 11907 for up
// to 64 test loggers. It waits for a test message and its parameters, then
// runs one test at a time: a plug-in test is repeated in a measuring process
// of its own, whose every result goes to every connected logger; a script
// test's command line runs through the shell (which is its job), only when
// script tests are allowed. A kill from any logger ends the running test
// within moments (its process is killed and reaped, also mid-measurement);
// the daemon itself goes on serving, so a test sent right after a kill runs.
// The test ends the same way when the logger that sent it goes (its window
// closed, it died, or the daemon dropped it): no one could kill it after.
//
// The loggers of a test are the one that sent it and those that declared
// the same window (Norv_collab_test_c::LOGGER_OF_WINDOW; a viewer copy's
// listening logger has the owner's window path). Only they get the test's
// results and what the daemon tells of it besides (the notices of
// Norv_collab_test_c): TEST_ENDED when it has ended, with the reason its
// measuring process gave when it failed. The sender of a test that was not
// run gets TEST_REFUSED.
//
// No caller can stall or exhaust it: only this host and the peers on the
// allow-list are served; a message begun but not finished, or a test
// message whose parameters do not follow, is given
// TESSRAnet_fairShare_c::MESSAGE_MS before its caller is dropped; messages
// are at most a parameter block long; results and notices wait in a queue
// of each caller, written without blocking, and a caller whose queue passes
// MAX_QUEUED_BYTES has stopped reading and is let go.
//
// Fairness: the rule of TESSRAnet_fairShare_c, over the 64 connections
// (lowered to what the descriptor limit leaves). A caller that sends
// nothing is never timed out: a logger may wait long for a test. The share
// of one address is MAX_CALLERS_PER_PEER places; the caller whose test runs
// is held. Connections are taken in the order they came, each one decided
// on before the next.
class Norv_testDaemon_c : public TESSRAnet_tcpReflector_c {
 public:
  static constexpr int TEST_RPC_DEFAULT_PORT = 11907;
  static constexpr int OK = 1;
  // process(): the port could not be listened on.
  static constexpr int CANNOT_LISTEN = -10;
  // process(): it was asked to stop (requestStop) and has ended the test.
  static constexpr int STOPPED = -11;
  static constexpr int MAX_CALLERS_PER_PEER = 32;
  static constexpr int MAX_QUEUED_BYTES = 256 * 1024;
  // How long a killed script test's processes get to end before they are
  // killed outright.
  static constexpr int SCRIPT_END_GRACE_MS = 1000;

  Norv_testDaemon_c();
  ~Norv_testDaemon_c() override;

  // Runs the daemon. Returns TESSRAnet_tcpReflector_c::MEM_ALLOC_ERR when a
  // read runs out of memory, CANNOT_LISTEN when the port is taken, or
  // STOPPED after requestStop().
  int process();

  // Makes process() end the running test (with everything a script test
  // started, which does not die with the daemon by itself) and return.
  // Safe to call from a signal handler.
  static void requestStop();

  // One pass over the clients, handling every message that has arrived;
  // KILL_TEST when a kill ended the running test, otherwise 0.
  int checkForKillMsg();

  // Peers allowed to connect besides this host itself: numeric IPv4 or IPv6
  // addresses or ranges (ADDR/BITS). Returns 0 and changes nothing when an entry is malformed.
  int setAllowedPeers(const std::vector<std::string>& addresses);

  // Script tests run only when allowed (off by default); otherwise their
  // sender gets a TEST_REFUSED notice and nothing runs.
  void setAllowScripts(bool allow) { allowScripts = allow; }

  int flag;
  char* dsoName;
  // The test object of the latest test, as its plug-in's factory made it;
  // the measuring process runs a copy of it.
  Norv_collab_test_c* thisTest;
  int programType;

 private:
  enum class State { IDLE, RUNNING, SCRIPT };
  // What the daemon keeps of the caller in each slot.
  struct Caller {
    bool known = false;  // checked against the allow-list
    TESSRAnet_fairShare_c::Caller place;
    // A test message whose parameters have not come yet.
    bool testPending = false;
    int pendingType = 0;
    std::string pendingName;
    // The path of the window it logs for ("" until it says).
    std::string window;
    // Framed messages not yet taken by the caller: out[outSent..].
    std::vector<char> out;
    size_t outSent = 0;
    bool letGo = false;  // shut down; its next read drops it
  };

  int nextWakeMs() const;
  bool waitForActivity(int timeoutMs);
  void acceptAllowedClients();
  void admitNewCaller(int slot);
  bool makeRoomFor(const std::string& peer);
  bool hasRoomFor(const std::string& peer, bool& atShare);
  std::vector<const TESSRAnet_fairShare_c::Caller*> places();
  int admittedCallers() const;
  int serveCallers();
  int serveCaller(int slot);
  void dropStalledCaller(int slot, bool tookWhole, long long now);
  void dropCaller(int slot);
  void queueMessage(int slot, const char* message, int size);
  void flushCaller(int slot);
  void flushCallers();
  void letGo(int slot, const char* why);
  int handleMessage(int slot, const char* message, int size);
  void takeTestMessage(int slot, const char* message, int size);
  void beginTest(int slot, const char* params, int size);
  void runScript(const char* command, int size);
  Norv_collab_test_c* testObjectFor(char* name);
  void runPluginTest(const std::vector<std::string>& words);
  [[noreturn]] void measure(int resultFd, pid_t daemonPid, const std::vector<std::string>& words);
  void relayResults(int most);
  void watchTest();
  void endTest(const std::string& why);
  void finishTest(int status);
  bool isLoggerOfTest(int slot) const;
  void sendToTestLoggers(const char* message, int size);
  void tell(int slot, int code, const std::string& text);
  void tellTestLoggers(int code, const std::string& text);

  std::vector<std::string> allowed;
  bool allowScripts = false;
  std::vector<Caller> callers;
  int maxCallers = 0;           // the places; the table has one slot more for a newcomer
  TESSRAnet_fairShare_c::AcceptPause acceptPause;
  bool outOfMemory = false;     // a read found no memory for a message
  State state = State::IDLE;
  bool listenerReady = false;
  int testSlot = -1;            // the slot that started the running test
  std::string testWindow;       // the window path its sender declared ("" for none)
  pid_t testPid = -1;           // RUNNING: the measuring process; SCRIPT: the shell
  int resultFd = -1;            // RUNNING: results from the measuring process
  std::string failureReason;    // RUNNING: what the measuring process failed with
};

#endif
