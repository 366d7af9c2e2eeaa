#ifndef NORV_PRIVATE_HOST_H
#define NORV_PRIVATE_HOST_H

// A test process as a host of its own: a network namespace with only a
// loopback interface, and an X server reached only inside it. The real
// programs use fixed ports (the per-host server, the daemons, the port
// counter's range); inside a private namespace they meet no other test.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "norv_child_process.h"

namespace norvtest {

// Moves this process, and every process it starts later, into a network
// namespace of its own with only a loopback interface (a user namespace too
// when not root). Must run while the process has a single thread, so call
// it during static initialisation. False with `error` set when the system
// does not allow it.
bool enterPrivateNetwork(std::string& error);

// Gives this process (after enterPrivateNetwork) mounts of its own, so that
// a test can lay files over the system's (bindOver) without any other
// process seeing them. Single-threaded, like enterPrivateNetwork.
bool enterPrivateMounts(std::string& error);
// Lays the file `source` over `target` for this process and its children.
bool bindOver(const std::string& source, const std::string& target, std::string& error);

// An Xvfb inside the private network, reachable only through its abstract
// socket there (a display that the test harness gives is reached through the
// shared socket directory, where a server that another test starts on the
// same number may take its place). Sets DISPLAY while the tests run.
// WithWindowManager also runs a window manager there
// (tests/harness/window-manager.sh), for tests of what users meet on a
// desktop: stacking, focus, the names a task list shows. `screen` is the
// screen's size as Xvfb takes it (WIDTHxHEIGHTxDEPTH).
class PrivateDisplay : public testing::Environment {
 public:
  enum Desktop { BareDisplay, WithWindowManager };
  explicit PrivateDisplay(const bool& inPrivateNetwork, Desktop desktop = BareDisplay,
                          std::string screen = "1280x1024x24")
      : inPrivateNetwork_(inPrivateNetwork), desktop_(desktop), screen_(std::move(screen)) {}
  void SetUp() override;
  void TearDown() override;

 private:
  void startWindowManager();
  const bool& inPrivateNetwork_;
  const Desktop desktop_;
  const std::string screen_;
  ChildProcess server_;
  ChildProcess windowManager_;
};

}  // namespace norvtest

#endif
