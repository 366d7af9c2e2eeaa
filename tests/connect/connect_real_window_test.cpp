// The connection window as a user meets it: the launcher's own code on the
// test's X display, driven with xdotool (tests/harness/xdrive.sh), beside
// shared windows run as programs (the test window) on the same per-host
// keyhub and a session keyhub.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collab_env.h"
#include "launcher_env.h"
#include "real_dialog.h"

namespace {

using launchertest::clickAt;
using launchertest::moveWindow;
using launchertest::waitForWindows;

constexpr char kCollabTitle[] = "^Norv Collaborate - Connection UI$";
// Centre of the launcher's fourth button (the connection window).
constexpr int kConnectionButtonX = 67;
constexpr int kConnectionButtonY = 50 + 77 * 3 + 38;

// `steps`, a bash command line with the functions of xdrive.sh at hand
// ($1, $2... are `args`), as an argument vector.
std::vector<std::string> xdriveArgv(const std::string& steps, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/bin/bash", "-c",
                                   "source '" + norvtest::sourceDir() + "/tests/harness/xdrive.sh' && " + steps,
                                   "xdrive"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs xdrive steps; true when they ended with status 0.
bool xdrive(const std::string& steps, const std::vector<std::string>& args = {}) {
  norvtest::ChildProcess shell;
  return shell.start(xdriveArgv(steps, args), false) && shell.wait(60000) == 0;
}

// The shown top-level windows, one id a line, as xd_confirm_message takes
// them.
std::string visibleWindows() {
  std::string out;
  for (const std::string& id : launchertest::linesOf(xdriveArgv("xd_visible_windows"))) out += id + "\n";
  return out;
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

// A shared owner window on the per-host keyhub, once its host is in the
// session.
bool startSharedOwner(DrivenProgram& owner, int perHostPort) {
  if (!owner.start(windowArgs("owner", perHostPort)) || owner.waitFor("@@READY", 10000).empty()) return false;
  stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1" && !field(s, "path").empty(); });
  return field(owner.command("share"), "share") == "5";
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

// A Port that is no whole number from 1 to 65535 was refused as "Connection
// failed-check if the server is running", which sent the user to look at a
// server never asked. The box names the field; the old words stay for a
// server that does not answer.
TEST(RealConnectionWindow, APortThatIsNoPortIsRefusedNamingTheFieldAndAServerThatDoesNotAnswerAsBefore) {
  KeyServer perHost;
  ASSERT_TRUE(perHost.start());
  ConnectionWindow connection;
  ASSERT_TRUE(connection.open(perHost.port)) << connection.deck.all();
  for (const std::string port : {"80x", "+80", " 80", "0", "65536"}) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(connection.connect("localhost", port)) << connection.deck.all();
    EXPECT_TRUE(connection.deck.waitForLine("@@BOX Port must be a whole number from 1 to 65535; \"" + port +
                                            "\" is not.~No connection was tried."))
        << connection.deck.all();
  }
  HeldPort nothingThere;
  ASSERT_TRUE(connection.connect("localhost", std::to_string(nothingThere.port()))) << connection.deck.all();
  EXPECT_TRUE(connection.deck.waitForLine("@@BOX Connection failed-check if the server is running"))
      << connection.deck.all();
}

// A viewer copy that lost the session server said only that it was lost,
// and looked live while it followed nothing. It says what to do, and doing
// it (Connect in the host's connection window once the server runs) makes
// it follow the owner again.
TEST(RealConnectionWindow, AViewerThatLostTheSessionServerSaysToPressConnectAndFollowsAgainAfterIt) {
  KeyServer perHost, session;
  ASSERT_TRUE(perHost.start());
  ASSERT_TRUE(session.start());
  ConnectionWindow connection;
  ASSERT_TRUE(connection.open(perHost.port)) << connection.deck.all();
  ASSERT_TRUE(connection.connect("127.0.0.1", std::to_string(session.port))) << connection.deck.all();

  DrivenProgram owner, viewer;
  ASSERT_TRUE(startSharedOwner(owner, perHost.port));
  const std::string path = field(owner.command("type1 before"), "path");
  std::vector<std::string> args = windowArgs("viewer", perHost.port, path);
  args.push_back("--real-dialogs");
  ASSERT_TRUE(viewer.start(args));
  ASSERT_FALSE(viewer.waitFor("@@READY", 10000).empty());
  stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "13" && field(s, "first") == "before"; });

  const std::string shownBefore = visibleWindows();
  ASSERT_TRUE(session.restart());
  const std::string dialog = dialogWhen(viewer, [](const std::string& d) { return isOn(d); });
  ASSERT_TRUE(isOn(dialog)) << dialog;
  // The box shows the text over lines that fit the screen: read back with
  // every line break as a blank.
  std::string shown = field(dialog, "text");
  std::replace(shown.begin(), shown.end(), '~', ' ');
  EXPECT_EQ(shown,
            "The connection to the collaboration server was lost. "
            "This copy no longer follows the owner: press Connect in the connection window once the server runs, "
            "and it joins again.");
  EXPECT_TRUE(viewable(field(dialog, "xid")));
  ASSERT_TRUE(click(dialog, "Close")) << dialog;
  EXPECT_FALSE(isOn(dialogWhen(viewer, [](const std::string& d) { return !isOn(d); })));
  EXPECT_EQ(field(stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "14"; }), "connected"),
            "14");

  // The connection window lost the session too and says so; then Connect.
  ASSERT_TRUE(xdrive("xd_confirm_message \"$1\"", {shownBefore})) << connection.deck.all();
  ASSERT_TRUE(connection.connect()) << connection.deck.all();
  EXPECT_EQ(field(stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "13"; }), "connected"),
            "13");
  ASSERT_EQ(field(owner.command("share"), "share"), "5");
  owner.command("type1 after");
  EXPECT_EQ(field(stateWhen(viewer, [](const std::string& s) { return field(s, "first") == "after"; }), "first"),
            "after");
  EXPECT_TRUE(quitAll({&owner, &viewer}));
}

}  // namespace
