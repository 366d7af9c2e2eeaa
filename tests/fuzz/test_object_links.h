#ifndef NORV_FUZZ_TEST_OBJECT_LINKS_H
#define NORV_FUZZ_TEST_OBJECT_LINKS_H

// A logger-side test object (Norv_collab_test_c or a kind of it) whose
// connections are the target's sockets, as establishControl would have made
// them. The object owns the descriptor it is given.

#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"

namespace fuzz {

template <typename Test>
struct LinkedTest : Test {
  // The connection to the window (test logger) or query window (graph
  // program), already made.
  void useWindowLink(int fd) {
    this->readClient = new TESSRAnet_tcpClient_c(fd);
    this->loggerStarted = 1;
  }
  // The message link to the test daemon.
  void useDaemonLink(int fd) {
    delete this->testClient;
    this->testClient = new TESSRAnet_tcpReflectorClient_c(fd);
  }
};

}  // namespace fuzz

#endif
