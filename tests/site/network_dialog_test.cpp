// Boxes that the network and the user's own actions raise, as users meet
// them on a desktop: the real programs (benchpanel, benchpeer, the
// launcher's connection window and performance monitor) on the real
// keyhubs, on a display with a window manager that follows the desktop
// conventions (EWMH), built for a 1,280- and for a 1,024-pixel wide screen.
// The test runs in a network namespace of its own, so that the programs'
// fixed ports meet no other test. What a task list and the window manager
// know is read back with xprop and xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_collab_eventDB_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "Norv_tpmeter_c.h"
#include "driven_program.h"
#include "norv_child_process.h"
#include "norv_keyhub_fixture.h"
#include "norv_private_host.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"
#include "norv_x_window.h"
#include "site_env.h"

#ifndef NORV_TEST_SCREEN
#define NORV_TEST_SCREEN "1280x1024x24"
#endif

namespace {

using namespace sitetest;

std::string g_networkError;
// Before main: unshare needs the process to have a single thread.
const bool g_privateNetwork = norvtest::enterPrivateNetwork(g_networkError);
testing::Environment* const g_display = testing::AddGlobalTestEnvironment(
    new norvtest::PrivateDisplay(g_privateNetwork, norvtest::PrivateDisplay::WithWindowManager, NORV_TEST_SCREEN));

constexpr char kXdotool[] = "/usr/bin/xdotool";
constexpr int kFrontMs = 10000;

// The launcher's connection button, and the connection window's server
// field and Connect button.
constexpr int kLauncherConnectionX = 67, kLauncherConnectionY = 319;
constexpr int kServerX = 240, kServerY = 54;
constexpr int kConnectX = 250, kConnectY = 124;
// The launcher's performance monitor button, and the monitor's Log file
// field and Visualize button.
constexpr int kLauncherMonitorX = 67, kLauncherMonitorY = 88;
constexpr int kMonitorLogX = 212, kMonitorLogY = 125;
constexpr int kVisualizeX = 197, kVisualizeY = 315;
// The launcher's test configuration button, and that window's Add a New
// Test, Execute and Kill buttons.
constexpr int kLauncherConfigX = 67, kLauncherConfigY = 165;
constexpr int kAddTestX = 95, kAddTestY = 362;
constexpr int kExecuteX = 302, kExecuteY = 317;
constexpr int kConfigKillX = 415, kConfigKillY = 317;
// The launcher's SNMP query button, and that window's first list entry and
// Submit button.
constexpr int kLauncherQueryX = 67, kLauncherQueryY = 242;
constexpr int kFirstEntryX = 150, kFirstEntryY = 141;
constexpr int kSubmitX = 245, kSubmitY = 420;
// The bandwidth-test window's Show Graph box.
constexpr int kShowGraphX = 150, kShowGraphY = 422;
// The bandwidth-test window's receiver and socket buffer fields.
constexpr int kReceiverX = 220, kReceiverY = 122;
constexpr int kSocketBufferX = 220, kSocketBufferY = 162;

// The windows a root window property lists (xprop prints them in
// hexadecimal), as xdotool names them (in decimal); bottom first for the
// stacking order.
std::vector<std::string> rootWindows(const std::string& property) {
  const std::string text = runToEnd({"/usr/bin/xprop", "-root", "-notype", property});
  std::vector<std::string> ids;
  for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    ids.push_back(std::to_string(std::stoul(text.substr(at), nullptr, 16)));
  return ids;
}

std::string nameOf(const std::string& window) {
  std::string name = runToEnd({kXdotool, "getwindowname", window});
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string activeWindow() {
  const std::vector<std::string> ids = rootWindows("_NET_ACTIVE_WINDOW");
  return ids.empty() ? "" : ids[0];
}

// The window the manager has on top of all it manages.
std::string topWindow() {
  const std::vector<std::string> ids = rootWindows("_NET_CLIENT_LIST_STACKING");
  return ids.empty() ? "" : ids.back();
}

// True when `window` lies above `other` in the manager's stacking order.
bool above(const std::string& window, const std::string& other) {
  const std::vector<std::string> ids = rootWindows("_NET_CLIENT_LIST_STACKING");
  int at = -1, otherAt = -1;
  for (int i = 0; i < static_cast<int>(ids.size()); ++i) {
    if (ids[i] == window) at = i;
    if (ids[i] == other) otherAt = i;
  }
  return at >= 0 && otherAt >= 0 && at > otherAt;
}

// The stacking order, bottom first, with the windows' names and the active
// one marked: what a failed check shows.
std::string desktop() {
  const std::string active = activeWindow();
  std::string text;
  for (const std::string& id : rootWindows("_NET_CLIENT_LIST_STACKING"))
    text += "\n  " + id + (id == active ? " (active) " : " ") + "\"" + nameOf(id) + "\"";
  return text;
}

// Waits until `window` is the active window and on top of all others.
bool comesToTheFront(const std::string& window) {
  return norvtest::pollUntil([&] { return activeWindow() == window && topWindow() == window; }, kFrontMs);
}

bool isOneOf(const std::string& id, const std::vector<std::string>& ids) {
  for (const std::string& known : ids)
    if (id == known) return true;
  return false;
}

// The window that `window` is transient for (WM_TRANSIENT_FOR), in decimal;
// "" for none.
std::string transientFor(const std::string& window) {
  const std::string text = runToEnd({"/usr/bin/xprop", "-id", window, "-notype", "WM_TRANSIENT_FOR"});
  const size_t at = text.find("0x");
  return at == std::string::npos ? "" : std::to_string(std::stoul(text.substr(at), nullptr, 16));
}

// True while `window` is mapped. Asked of the window itself: a search of
// all windows fails when one of them goes away meanwhile.
bool isShown(const std::string& window) {
  return runToEnd({"/usr/bin/xwininfo", "-id", window}).find("Map State: IsViewable") != std::string::npos;
}

// A shown box of process `pid` (a window transient for another) other than
// `known` (its main windows and boxes seen before), waiting up to 20 s; ""
// when none came. What a toolkit maps for a moment on its own is no box.
std::string boxOf(pid_t pid, const std::vector<std::string>& known) {
  std::string box;
  norvtest::pollUntil([&] {
    std::istringstream ids(runToEnd({kXdotool, "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    for (std::string id; ids >> id;)
      if (!isOneOf(id, known) && !transientFor(id).empty() && isShown(id)) box = id;
    return !box.empty();
  }, 20000);
  return box;
}

// Puts `window` where `under` is and activates it, as a user who clicks
// another program's window that lies over it; true once it is so.
bool putOver(const std::string& window, const std::string& under) {
  Geometry g;
  if (!geometryOf(under, g)) return false;
  runToEnd({kXdotool, "windowmove", "--sync", window, std::to_string(g.x), std::to_string(g.y)});
  runToEnd({kXdotool, "windowactivate", "--sync", window});
  return norvtest::pollUntil([&] { return activeWindow() == window && above(window, under); }, kFrontMs);
}


Geometry screen() {
  Geometry g;
  std::istringstream(runToEnd({kXdotool, "getdisplaygeometry"})) >> g.w >> g.h;
  return g;
}

// Where a window lies, read with xwininfo: a box may be gone by the time it
// is read, which would end a reader on the X library's default handler.
bool placeOf(const std::string& window, Geometry& g) {
  const std::string info = runToEnd({"/usr/bin/xwininfo", "-id", window});
  int* const values[] = {&g.x, &g.y, &g.w, &g.h};
  const char* const names[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
  for (int i = 0; i < 4; ++i) {
    const size_t at = info.find(names[i]);
    if (at == std::string::npos) return false;
    *values[i] = std::atoi(info.c_str() + at + std::strlen(names[i]));
  }
  return true;
}

bool liesWithin(const Geometry& inner, const Geometry& outer) {
  return inner.w > 0 && inner.h > 0 && inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}

// A box as it must be: named "<window title>: message", transient for the
// window it speaks for (`window`), and, buttons included, within the screen
// (the window manager may still be placing it: it is given a while).
testing::AssertionResult isBoxOf(const std::string& box, const std::string& window, const std::string& name) {
  if (box.empty()) return testing::AssertionFailure() << "no box came";
  std::ostringstream wrong;
  if (nameOf(box) != name) wrong << "named \"" << nameOf(box) << "\"; ";
  if (transientFor(box) != window) wrong << "transient for \"" << transientFor(box) << "\", not " << window << "; ";
  Geometry g;
  const Geometry all = screen();
  if (!norvtest::pollUntil([&] { return placeOf(box, g) && liesWithin(g, all); }, 5000))
    wrong << "lies at " << g.x << "," << g.y << " " << g.w << "x" << g.h << " on a screen of " << all.w << "x"
          << all.h;
  if (wrong.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong.str();
}


// Makes `window` the active one, as a user's click on it does: a window
// that the manager is still placing, or one that a box has just left, may
// otherwise miss a click or the keys typed next.
void activate(const std::string& window) {
  runToEnd({kXdotool, "windowactivate", "--sync", window});
  norvtest::pollUntil([&] { return activeWindow() == window; }, kFrontMs);
}

void typeAfterABox(const std::string& window, int x, int y, const std::string& text) {
  activate(window);
  typeText(window, x, y, text);
}

// Closes the box with its default button, as a user who presses Return.
bool closeBox(const std::string& box) {
  runToEnd({kXdotool, "windowactivate", "--sync", box, "key", "Return"});
  return norvtest::pollUntil([&] { return !isShown(box); }, kWaitMs);
}

// The connections the server on `port` of this host has accepted.
int clientsOf(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "01" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) ++count;
  }
  return count;
}

constexpr int kSessionPort = Norv_collab_eventDBclient_c::EVENTDB_SERVER_PORT;

class NetworkDialogs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_privateNetwork) << g_networkError;
    ASSERT_FALSE(rootWindows("_NET_SUPPORTING_WM_CHECK").empty())
        << "no window manager on the display (scripts/install-deps.sh installs openbox)";
    ASSERT_TRUE(perHost.start(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT)) << perHost.error();
    ASSERT_TRUE(session.start(kSessionPort)) << session.error();
  }

  // A benchpanel (window number 0) whose window the user has shared: its
  // window, or "" when it fails.
  std::string openSharedPanel() {
    std::string seen;
    if (!startWithOutput(panel, {norvtest::program("benchpanel")}) ||
        !waitForOutput(panel, "Tpmeter test Id # 0", seen, kWaitMs))
      return "";
    const std::string window = windowNamed("^Bandwidth Test$");
    // Share View is active once the window has heard that its host is in a
    // session; a click before that changes nothing.
    const int before = clientsOf(kSessionPort);
    for (int attempt = 0; attempt < 15 && !window.empty(); ++attempt) {
      click(window, kShareViewX, kShareViewY);
      if (norvtest::pollUntil([&] { return clientsOf(kSessionPort) > before; }, 2000)) return window;
    }
    return "";
  }

  // The owner's shared panel (owner) with a benchpeer copy (viewer, run by
  // peer) that has joined it.
  testing::AssertionResult shareWithAViewer() {
    announceSession(perHost.port(), session.port());
    owner = openSharedPanel();
    if (owner.empty()) return testing::AssertionFailure() << "the owner window did not share";
    const int sharing = clientsOf(kSessionPort);
    if (!startWithOutput(peer, {norvtest::program("benchpeer"), norvHostName() + "_tpmeter_test_0"}))
      return testing::AssertionFailure() << "benchpeer did not start";
    viewer = windowNamed("^Remote Bandwidth Test$");
    if (viewer.empty() || !norvtest::pollUntil([&] { return clientsOf(kSessionPort) > sharing; }, kWaitMs))
      return testing::AssertionFailure() << "the viewer did not join";
    return testing::AssertionSuccess();
  }

  norvtest::KeyhubProcess perHost, session;
  norvtest::ChildProcess panel, peer;
  std::string owner, viewer;
};

// The owner's control question opened unfocused under the requesting
// viewer's own windows, with an empty title, and the owner window ignored
// its close request without a sign.
TEST_F(NetworkDialogs, TheControlQuestionComesToTheFrontNamedAfterItsWindowAndComesBackOnAClose) {
  ASSERT_TRUE(shareWithAViewer());
  ASSERT_TRUE(putOver(viewer, owner));

  click(viewer, kControlButtonX, kControlButtonY);
  const std::string question = boxOf(panel.pid(), {owner});
  ASSERT_NE(question, "") << "the owner asked nothing";
  EXPECT_EQ(nameOf(question), "Bandwidth Test: question");
  // The viewer's own box ("The control request has been sent...") comes up
  // at the same moment: the question lies over it.
  const std::string viewersBox = boxOf(peer.pid(), {viewer});
  ASSERT_NE(viewersBox, "");
  EXPECT_TRUE(comesToTheFront(question)) << desktop();

  // The user works in the other program, then tries to close the owner
  // window: the question it waits for comes back to the front.
  // The viewer's box may still be raising itself once mapped on a loaded
  // machine: a close whose raise it outruns is asked again,
  // as a user would.
  ASSERT_TRUE(putOver(viewersBox, owner));
  EXPECT_TRUE(norvtest::pollUntil(
      [&] {
        return norvtest::closeWindow(owner) &&
               norvtest::pollUntil([&] { return activeWindow() == question && topWindow() == question; }, 2000);
      },
      kFrontMs))
      << desktop();
  EXPECT_TRUE(panel.running());

  // The question has the keyboard: Escape answers No.
  runToEnd({kXdotool, "key", "Escape"});
  EXPECT_TRUE(norvtest::pollUntil([&] { return !isShown(question); }, kWaitMs)) << "the question is still open";
  EXPECT_TRUE(isShown(owner));
}

// A box that a session notice sets off deep down, here the viewer's Start
// that the owner's Start ordered refusing the owner's log file name, is
// named after the window whose notice it was.
TEST_F(NetworkDialogs, ABoxThatAReceivedStartRaisesIsNamedAfterItsWindow) {
  ASSERT_TRUE(shareWithAViewer());

  typeText(owner, kLogFileX, kLogFileY, "results.txt");
  click(owner, kStartX, kStartY);
  const std::string box = boxOf(peer.pid(), {viewer});
  ASSERT_NE(box, "") << "the viewer refused nothing";
  // Its text, one line of some 1,500 pixels, is shown over lines.
  EXPECT_TRUE(isBoxOf(box, viewer, "Remote Bandwidth Test: message"));
  // The loggers' plots open at the same moment and may end over it; its
  // own window never does.
  EXPECT_TRUE(norvtest::pollUntil([&] { return above(box, viewer); }, kFrontMs)) << desktop();
}

// The boxes that the bandwidth window's own Start and Kill raise had no
// title and belonged to no window; a long field value put the end of the
// text and the Close button off the screen; an empty Test Machine 2 went to
// the test daemon, which refused it.
TEST_F(NetworkDialogs, TheBandwidthWindowsOwnRefusalsNameTheFieldFitTheScreenAndBelongToTheWindow) {
  std::string seen;
  ASSERT_TRUE(startWithOutput(panel, {norvtest::program("benchpanel")}));
  ASSERT_TRUE(waitForOutput(panel, "Tpmeter test Id # 0", seen, kWaitMs)) << seen;
  owner = windowNamed("^Bandwidth Test$");
  ASSERT_NE(owner, "");
  struct Case {
    const char* what;
    int fieldX, fieldY;
    std::string typed;
    int buttonX, buttonY;
    std::string said;  // what the window prints; "" for nothing
  };
  const std::vector<Case> cases = {
      {"Kill before any Start", 0, 0, "", kKillX, kKillY, ""},
      {"an empty receiver", kReceiverX, kReceiverY, "", kStartX, kStartY,
       "Start refused: Test Machine 2 (receiver) is empty"},
      {"a receiver with a blank", kReceiverX, kReceiverY, "two words", kStartX, kStartY,
       "Start refused: Test Machine 2 (receiver) must be a host name or address; \"two words\" is not."},
      {"a socket buffer of 200 digits", kSocketBufferX, kSocketBufferY, std::string(200, '9'), kStartX, kStartY,
       "Start refused: Socket Buffer Size must be a whole number"},
  };
  std::vector<std::string> known = {owner};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fieldX > 0) typeAfterABox(owner, c.fieldX, c.fieldY, c.typed);
    click(owner, c.buttonX, c.buttonY);
    if (!c.said.empty()) {
      EXPECT_TRUE(waitForOutput(panel, c.said, seen, kWaitMs)) << seen;
    }
    const std::string box = boxOf(panel.pid(), known);
    ASSERT_NE(box, "") << "no box came";
    EXPECT_TRUE(isBoxOf(box, owner, "Bandwidth Test: message"));
    ASSERT_TRUE(closeBox(box));
    if (c.fieldX == kReceiverX) typeAfterABox(owner, c.fieldX, c.fieldY, "localhost");
    if (c.fieldX == kSocketBufferX) typeAfterABox(owner, c.fieldX, c.fieldY, "57344");
    known.push_back(box);
  }
}

// The boxes that the user's own presses and picks in the test
// configuration and SNMP query windows raise had no title and belonged to
// no window.
TEST_F(NetworkDialogs, TheConfigurationAndQueryWindowsOwnBoxesAreNamedAfterThemAndBelongToThem) {
  norvtest::ChildProcess deck;
  ASSERT_TRUE(startWithOutput(deck, {norvtest::program("norvdeck")}));
  const std::string launcher = windowNamed("^Norv$");
  ASSERT_NE(launcher, "");
  struct Point {
    int x, y;
  };
  struct Case {
    const char* what;
    Point opener;  // the launcher button of the window
    const char* title;
    std::vector<Point> presses;  // the last one raises the box
  };
  const std::vector<Case> cases = {
      {"Kill before any Execute", {kLauncherConfigX, kLauncherConfigY}, "Norv Config or Add a Test",
       {{kConfigKillX, kConfigKillY}}},
      {"Execute of a new test without a name", {kLauncherConfigX, kLauncherConfigY}, "Norv Config or Add a Test",
       {{kAddTestX, kAddTestY}, {kExecuteX, kExecuteY}}},
      {"Submit", {kLauncherQueryX, kLauncherQueryY}, "Norv SNMP Query", {{kSubmitX, kSubmitY}}},
      {"a pick without host and community", {kLauncherQueryX, kLauncherQueryY}, "Norv SNMP Query",
       {{kFirstEntryX, kFirstEntryY}}},
  };
  std::vector<std::string> known = {launcher};
  std::string window, title;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (title != c.title) {
      title = c.title;
      activate(launcher);
      click(launcher, c.opener.x, c.opener.y);
      window = windowNamed("^" + title + "$");
      ASSERT_NE(window, "");
      known.push_back(window);
    }
    for (const Point& p : c.presses) {
      activate(window);
      click(window, p.x, p.y);
    }
    const std::string box = boxOf(deck.pid(), known);
    ASSERT_NE(box, "") << "no box came";
    EXPECT_TRUE(isBoxOf(box, window, title + ": message"));
    ASSERT_TRUE(closeBox(box));
    known.push_back(box);
  }
}

// Start pressed again while the test it started runs is refused in a box
// of the bandwidth window's own, named after it.
TEST_F(NetworkDialogs, AStartWhileATestRunsIsRefusedInABoxOfTheBandwidthWindow) {
  norvtest::ChildProcess daemon, tpserver;
  std::string daemonSaid, tpserverSaid, seen;
  const std::string port = std::to_string(Norv_tpmeter_c::TPSERVER_DEFAULT_PORT);
  ASSERT_TRUE(startWithOutput(daemon, {norvtest::program("benchdaemon"), "--home", norvtest::buildHome(), "--once"}));
  ASSERT_TRUE(waitForOutput(daemon, "Test daemon listening on port", daemonSaid, kWaitMs)) << daemonSaid;
  ASSERT_TRUE(startWithOutput(tpserver, {norvtest::program("tpserver"), "--port", port, "--bind", "127.0.0.1"}));
  ASSERT_TRUE(waitForOutput(tpserver, port, tpserverSaid, kWaitMs)) << tpserverSaid;
  ASSERT_TRUE(startWithOutput(panel, {norvtest::program("benchpanel")}));
  ASSERT_TRUE(waitForOutput(panel, "Tpmeter test Id # 0", seen, kWaitMs)) << seen;
  owner = windowNamed("^Bandwidth Test$");
  ASSERT_NE(owner, "");

  // Show Graph off, so that the plot does not cover Start.
  click(owner, kShowGraphX, kShowGraphY);
  click(owner, kStartX, kStartY);
  ASSERT_TRUE(waitForOutput(panel, "graph hidden", seen, kWaitMs)) << seen;
  activate(owner);
  click(owner, kStartX, kStartY);
  const std::string box = boxOf(panel.pid(), {owner});
  ASSERT_NE(box, "") << "no box came";
  EXPECT_TRUE(isBoxOf(box, owner, "Bandwidth Test: message"));
  EXPECT_TRUE(waitForOutput(panel, "Start refused: a test is already running", seen, kWaitMs)) << seen;
}

// The viewer's "The control request has been sent..." stayed up after the
// owner had answered, and the answer waited behind it, unseen; it had no
// title either.
TEST_F(NetworkDialogs, TheViewersPleaseWaitGoesWhenTheAnswerComesAndTheAnswerShows) {
  ASSERT_TRUE(shareWithAViewer());
  click(viewer, kControlButtonX, kControlButtonY);
  const std::string wait = boxOf(peer.pid(), {viewer});
  ASSERT_NE(wait, "") << "the viewer said nothing";
  EXPECT_TRUE(isBoxOf(wait, viewer, "Remote Bandwidth Test: message"));
  const std::string question = boxOf(panel.pid(), {owner});
  ASSERT_NE(question, "") << "the owner asked nothing";
  EXPECT_TRUE(isBoxOf(question, owner, "Bandwidth Test: question"));

  // No: the viewer's wait is over, and the refusal shows at once.
  runToEnd({kXdotool, "windowactivate", "--sync", question, "key", "Escape"});
  ASSERT_TRUE(norvtest::pollUntil([&] { return !isShown(question); }, kWaitMs));
  EXPECT_TRUE(norvtest::pollUntil([&] { return !isShown(wait); }, kWaitMs)) << "the viewer still waits" << desktop();
  const std::string answer = boxOf(peer.pid(), {viewer, wait});
  EXPECT_TRUE(isBoxOf(answer, viewer, "Remote Bandwidth Test: message"));
}

// The connection window's own boxes had no title and were transient for
// the launcher panel.
TEST_F(NetworkDialogs, TheConnectionWindowsBoxesAreNamedAfterItAndBelongToIt) {
  norvtest::ChildProcess deck;
  ASSERT_TRUE(startWithOutput(deck, {norvtest::program("norvdeck")}));
  const std::string launcher = windowNamed("^Norv$");
  ASSERT_NE(launcher, "");
  activate(launcher);
  click(launcher, kLauncherConnectionX, kLauncherConnectionY);
  const std::string connection = windowNamed("^Norv Collaborate - Connection UI$");
  ASSERT_NE(connection, "");
  std::vector<std::string> known = {launcher, connection};
  // No server listens on 127.0.0.2 ("Connection failed..."); the session
  // server on 127.0.0.1 ("You are now in a collaborative session...").
  for (const char* server : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(server);
    typeAfterABox(connection, kServerX, kServerY, server);
    click(connection, kConnectX, kConnectY);
    const std::string box = boxOf(deck.pid(), known);
    ASSERT_NE(box, "") << "no box came";
    EXPECT_TRUE(isBoxOf(box, connection, "Norv Collaborate - Connection UI: message"));
    ASSERT_TRUE(closeBox(box));
    known.push_back(box);
  }
  EXPECT_TRUE(norvtest::pollUntil([&] { return clientsOf(kSessionPort) > 0; }, kWaitMs)) << "the second Connect did not join";

  // The user moves on to the launcher; the session is lost meanwhile. The
  // box is the connection window's, not that of the window that the
  // pointer was in last.
  runToEnd({kXdotool, "mousemove", "--window", launcher, "60", "100"});
  runToEnd({kXdotool, "mousemove", "--window", launcher, "70", "200"});
  session.kill();
  const std::string lost = boxOf(deck.pid(), known);
  EXPECT_TRUE(isBoxOf(lost, connection, "Norv Collaborate - Connection UI: message"));
}

// The monitor emptied the file that its own Log file named wherever it
// lay, outside its working directory, without a word; the bandwidth window
// refuses such names.
TEST_F(NetworkDialogs, ThePerformanceMonitorRefusesALogFileOutsideItsDirectoryAndEmptiesNothing) {
  norvtest::TempDir run("norv-monitor");
  ASSERT_FALSE(run.path.empty());
  const std::string work = run.path + "/work";
  std::filesystem::create_directory(work);
  const std::string victim = run.path + "/victim.txt", elsewhere = run.path + "/elsewhere.txt";
  for (const std::string& file : {victim, elsewhere}) std::ofstream(file) << "the user's data\n";
  std::ofstream(work + "/own.txt") << "old points\n";
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(work.c_str()), 0);
  norvtest::ChildProcess deck;
  const bool started = startWithOutput(deck, {norvtest::program("norvdeck")});
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(started);
  const std::string launcher = windowNamed("^Norv$");
  ASSERT_NE(launcher, "");
  activate(launcher);
  click(launcher, kLauncherMonitorX, kLauncherMonitorY);
  const std::string monitor = windowNamed("^Norv Application Performance Monitoring $");
  ASSERT_NE(monitor, "");

  std::string seen;
  std::vector<std::string> known = {launcher, monitor};
  for (const std::string& name : {std::string("../victim.txt"), elsewhere}) {
    SCOPED_TRACE(name);
    typeAfterABox(monitor, kMonitorLogX, kMonitorLogY, name);
    click(monitor, kVisualizeX, kVisualizeY);
    const std::string box = boxOf(deck.pid(), known);
    ASSERT_NE(box, "") << "Visualize refused nothing";
    EXPECT_TRUE(isBoxOf(box, monitor, "Norv Application Performance Monitoring : message"));
    EXPECT_TRUE(waitForOutput(deck, "The field \"Log file\" must hold a plain file name in the working directory (no "
                              "\"/\", not \".\" or \"..\"); \"" + name + "\" is not.", seen, kWaitMs)) << seen;
    ASSERT_TRUE(closeBox(box));
    known.push_back(box);
    EXPECT_EQ(readFile(victim), "the user's data\n");
    EXPECT_EQ(readFile(elsewhere), "the user's data\n");
    EXPECT_FALSE(std::filesystem::exists(work + "/norv.config"));
  }

  // A plain name keeps what Visualize does: the file is emptied, the
  // configuration written.
  typeAfterABox(monitor, kMonitorLogX, kMonitorLogY, "own.txt");
  click(monitor, kVisualizeX, kVisualizeY);
  EXPECT_TRUE(norvtest::pollUntil([&] { return std::filesystem::exists(work + "/norv.config"); }, kWaitMs));
  EXPECT_EQ(readFile(work + "/own.txt"), "");
  EXPECT_EQ(readFile(victim), "the user's data\n");
}

// "The connection to the collaboration server was lost" opened unfocused
// under the window in use, with an empty title: in a shared window, and in
// the connection window.
TEST_F(NetworkDialogs, TheLostConnectionMessageOfASharedWindowComesToTheFrontNamedAfterIt) {
  announceSession(perHost.port(), session.port());
  owner = openSharedPanel();
  ASSERT_NE(owner, "") << "the owner window did not share";
  norvtest::ChildProcess deck;
  ASSERT_TRUE(startWithOutput(deck, {norvtest::program("norvdeck")}));
  const std::string launcher = windowNamed("^Norv$");
  ASSERT_NE(launcher, "");
  ASSERT_TRUE(putOver(launcher, owner));

  session.kill();
  const std::string box = boxOf(panel.pid(), {owner});
  ASSERT_NE(box, "") << "no message came";
  EXPECT_EQ(nameOf(box), "Bandwidth Test: message");
  EXPECT_TRUE(comesToTheFront(box)) << desktop();
}

TEST_F(NetworkDialogs, TheLostConnectionMessageOfTheConnectionWindowComesToTheFrontNamedAfterIt) {
  norvtest::ChildProcess deck;
  ASSERT_TRUE(startWithOutput(deck, {norvtest::program("norvdeck")}));
  const std::string launcher = windowNamed("^Norv$");
  ASSERT_NE(launcher, "");
  click(launcher, kLauncherConnectionX, kLauncherConnectionY);
  const std::string connection = windowNamed("^Norv Collaborate - Connection UI$");
  ASSERT_NE(connection, "");
  typeText(connection, kServerX, kServerY, "127.0.0.1");
  click(connection, kConnectX, kConnectY);
  // "You are now in a collaborative session...": the user confirms it.
  const std::string connected = boxOf(deck.pid(), {launcher, connection});
  ASSERT_NE(connected, "");
  runToEnd({kXdotool, "windowactivate", "--sync", connected, "key", "Return"});
  ASSERT_TRUE(norvtest::pollUntil([&] { return !isShown(connected); }, kWaitMs));
  // Another program's window over it (not shared: it loses nothing).
  std::string seen;
  ASSERT_TRUE(startWithOutput(panel, {norvtest::program("benchpanel")}));
  ASSERT_TRUE(waitForOutput(panel, "Tpmeter test Id # 0", seen, kWaitMs)) << seen;
  const std::string other = windowNamed("^Bandwidth Test$");
  ASSERT_NE(other, "");
  ASSERT_TRUE(putOver(other, connection));

  session.kill();
  const std::string box = boxOf(deck.pid(), {launcher, connection});
  ASSERT_NE(box, "") << "no message came";
  EXPECT_EQ(nameOf(box), "Norv Collaborate - Connection UI: message");
  EXPECT_TRUE(comesToTheFront(box)) << desktop();
}

}  // namespace
