// The connection window as a user meets it: the launcher's own code on the
// test's X display, driven with xdotool (tests/harness/xdrive.sh), beside
// shared windows run as programs (the test window) on the same per-host
// keyhub and a session keyhub.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collab_env.h"
#include "launcher_env.h"

namespace {

using launchertest::clickAt;
using launchertest::moveWindow;
using launchertest::waitForWindows;

constexpr char kCollabTitle[] = "^Norv Collaborate - Connection UI$";
// Centre of the launcher's fourth button (the connection window).
constexpr int kConnectionButtonX = 67;
constexpr int kConnectionButtonY = 50 + 77 * 3 + 38;

// Runs `steps`, a bash command line with the functions of xdrive.sh at
// hand ($1, $2... are `args`); true when it ended with status 0.
bool xdrive(const std::string& steps, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/bin/bash", "-c",
                                   "source '" + norvtest::sourceDir() + "/tests/harness/xdrive.sh' && " + steps,
                                   "xdrive"};
  argv.insert(argv.end(), args.begin(), args.end());
  norvtest::ChildProcess shell;
  return shell.start(argv, false) && shell.wait(60000) == 0;
}

// A launcher on the per-host keyhub and the connection window it opened.
struct ConnectionWindow {
  bool open(int perHostPort) {
    if (!deck.start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DECK_UNDER_TEST, std::to_string(perHostPort)}))
      return false;
    std::vector<std::string> panel = waitForWindows("^Norv$", 1);
    if (panel.size() != 1) return false;
    // Clear of the windows that open at the top left.
    moveWindow(panel[0], 1100, 100);
    clickAt(panel[0], kConnectionButtonX, kConnectionButtonY);
    std::vector<std::string> ids = waitForWindows(kCollabTitle, 1);
    if (ids.size() != 1) return false;
    id = ids[0];
    moveWindow(id, 600, 0);
    return true;
  }
  // Types the server and port (when given) and presses Connect; true once
  // the message box that Connect shows has been confirmed.
  bool connect(const std::string& server = "", const std::string& port = "") {
    std::string steps;
    if (!server.empty()) steps += "xd_type_into \"$1\" $XD_CONNECT_SERVER \"$2\" && ";
    if (!port.empty()) steps += "xd_type_into \"$1\" 240 89 \"$3\" && ";
    steps += "before=$(xd_visible_windows) && xd_click \"$1\" $XD_CONNECT_BUTTON && xd_confirm_message \"$before\"";
    return xdrive(steps, {id, server, port});
  }
  launchertest::Program deck;
  std::string id;
};

std::vector<std::string> windowArgs(const char* role, int hostPort, const std::string& path = "") {
  std::vector<std::string> args = {COLLAB_TESTWIN, "--role", role, "--hostport", std::to_string(hostPort)};
  if (!path.empty()) args.insert(args.end(), {"--path", path});
  return args;
}

// A failed Connect in a second connection window moved every window of the
// host to the server typed there: the owner window's Share View then failed
// although the host was still in its session.
TEST(RealConnectionWindow, AFailedConnectLeavesTheHostsWindowsOnTheirSession) {
  KeyServer perHost, session;
  ASSERT_TRUE(perHost.start());
  ASSERT_TRUE(session.start());
  DrivenProgram owner;
  ASSERT_TRUE(owner.start(windowArgs("owner", perHost.port)));
  ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
  // The host's first connection window is in the session.
  announceSession(perHost.port, session.port);
  stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });

  ConnectionWindow second;
  ASSERT_TRUE(second.open(perHost.port)) << second.deck.all();
  HeldPort nothingThere;
  ASSERT_TRUE(second.connect("localhost", std::to_string(nothingThere.port()))) << second.deck.all();

  const std::string o = owner.command("state");
  EXPECT_EQ(field(o, "server"), "127.0.0.1");
  EXPECT_EQ(field(o, "port"), std::to_string(session.port));
  EXPECT_EQ(field(owner.command("share"), "share"), "5");
  EXPECT_EQ(owner.log().find("@@MESSAGE Seems like the central server"), std::string::npos) << owner.log();
  EXPECT_TRUE(quitAll({&owner}));
}

}  // namespace
