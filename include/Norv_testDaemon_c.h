#ifndef NORV_TESTDAEMON_C_H
#define NORV_TESTDAEMON_C_H

#include <string>
#include <vector>

#include "TESSRAnet_tcpReflector_c.h"

class Norv_collab_test_c;

// The test daemon of a test machine: a message server on port 11907 for up
// to 64 test loggers. It waits for a test message, makes the test object
// through the plug-in the test names (or runs a script test's command line
// through the shell, which is its job), then repeats the test and sends
// every result to every connected logger until a logger forwards a kill.
// One daemon process runs one test.
//
// Only peers on the allow-list are served (by default the loopback
// addresses); any other connection is closed as soon as it is accepted.
class Norv_testDaemon_c : public TESSRAnet_tcpReflector_c {
 public:
  static constexpr int TEST_RPC_DEFAULT_PORT = 11907;
  static constexpr int OK = 1;
  // process(): the port could not be listened on.
  static constexpr int CANNOT_LISTEN = -10;
  // How long the daemon waits for the parameters that follow a test message.
  static constexpr int PARAMS_WAIT_MS = 30000;

  Norv_testDaemon_c();
  ~Norv_testDaemon_c() override;

  // Runs the daemon. Returns TESSRAnet_tcpReflector_c::MEM_ALLOC_ERR when a
  // read runs out of memory, or CANNOT_LISTEN when the port is taken.
  // After a kill the process ends here with exit status 1 (the normal end
  // of a test); after a script test it never returns (it waits for a
  // signal).
  int process();

  // One pass over the clients: KILL_TEST when one of them sent a kill,
  // otherwise 0. Other messages are dropped.
  int checkForKillMsg();

  // Peers allowed to connect, as numeric IPv4 or IPv6 addresses. An empty
  // list (the default) allows the loopback addresses only. Returns 0 and
  // changes nothing when an entry is not a numeric address.
  int setAllowedPeers(const std::vector<std::string>& addresses);

  int flag;
  char* dsoName;
  Norv_collab_test_c* thisTest;
  int programType;

 private:
  // checkForNewClients, then closes every client whose peer is not allowed.
  void acceptAllowedClients();
  bool peerAllowed(int fd) const;
  // Handles a message read in the polling phase from slot `slot`; returns
  // only when the daemon goes back to polling.
  void startTest(int slot, const char* message, int size);
  void runScript(const char* command, int size);
  void runPluginTest(const std::vector<std::string>& words);

  std::vector<std::string> allowed;
  // Test objects made for tests that never started; kept, as the one that
  // runs is, because they cannot be deleted through the base.
  std::vector<Norv_collab_test_c*> unusedTests;
};

#endif
