// Monitoring over a long day, with the real graph program mibgraph on a
// display of the test's own: the whole test runs in a network namespace of
// its own, where a keyhub plays the per-host server on its real port (the
// graph program reads no test setting).
//  - Toggled on and off many times, every start of a counter gives a graph:
//    the window's table bounds what runs at once, not what ran.
//  - A graph closed by its user (a window manager's close, or Escape)
//    clears its variable's mark in that copy only, and one click starts it
//    again.
//  - With the per-host server gone, the launcher's Toggle Monitoring gives
//    up on the graph program within the deadline, ends it, says why, and
//    the launcher goes on serving its windows.

#include <FL/Fl_Window.H>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "launcher_env.h"
#include "norv_child_process.h"
#include "norv_private_host.h"
#include "norv_files.h"
#include "norv_x_window.h"
#include "querywin_env.h"

// Last: Xlib defines names (None, Bool, Status) that the test framework uses.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace querytest;

std::string g_networkError;
// Before main: unshare needs the process to have a single thread.
const bool g_privateNetwork = norvtest::enterPrivateNetwork(g_networkError);
testing::Environment* const g_display =
    testing::AddGlobalTestEnvironment(new norvtest::PrivateDisplay(g_privateNetwork));

constexpr char kGraphView[] = "Norv Graph View";
// ifInOctets.1, a Counter, in the installed variable list.
constexpr int kCounterEntry = 19;
constexpr double kWaitSec = 30;

// Windows come and go while the test looks at them: one that is gone by the
// time it is asked about is simply not found, instead of an X error that
// ends the test.
XErrorHandler g_otherXErrors = nullptr;
int skipVanishedWindows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  return g_otherXErrors ? g_otherXErrors(display, error) : 0;
}

// The graph views shown now (top-level windows: no window manager runs),
// asked of the X server directly, which is cheap enough to do between
// every turn of the event loop.
std::vector<std::string> graphViews() {
  static Display* display = nullptr;
  if (display == nullptr) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return {};
    const XErrorHandler previous = XSetErrorHandler(skipVanishedWindows);
    if (previous != skipVanishedWindows) g_otherXErrors = previous;
  }
  std::vector<std::string> views;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return views;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::string(name) == kGraphView && XGetWindowAttributes(display, children[i], &a) &&
          a.map_state == IsViewable)
        views.push_back(std::to_string(children[i]));
      XFree(name);
    }
  }
  if (children) XFree(children);
  return views;
}

// An installation of the test's own: the build's CONFIG, and the real
// graph program.
void layOutHome(const std::string& home) {
  fs::create_directories(home + "/CONFIG");
  fs::copy(norvtest::buildHome() + "/CONFIG", home + "/CONFIG",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove(home + "/mibgraph");
  fs::create_symlink(norvtest::program("mibgraph"), home + "/mibgraph");
}

class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_privateNetwork) << g_networkError;
    ASSERT_TRUE(hub.start(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT)) << hub.error();
    layOutHome(home.path());
  }
  void TearDown() override {
    // Closing a window closes its graph programs' connections, which ends them.
    window.reset();
    Fl::flush();  // its X window goes now, not at the next event loop turn
    EXPECT_TRUE(pumpUntil([] { return norvReapChildren() == 0; }, kWaitSec));
    norvFlushDialogs();
  }

  // A copy of the SNMP query window (the owner's by default), on the counter.
  Q* openOnTheCounter(int role = Q::IN_CONTROL) {
    window.reset();
    window = std::make_unique<Q>(role);
    Q* w = window.get();
    w->drawWindow();
    typeInto(w->host, "localhost");
    typeInto(w->community, "public");
    pick(w, kCounterEntry);
    EXPECT_TRUE(w->monitor->active());
    return w;
  }

  static bool graphViewsBecome(size_t n) {
    return pumpUntil([n] { return graphViews().size() == n; }, kWaitSec);
  }
  static bool noGraphProgramLeft() {
    return pumpUntil([] { return norvReapChildren() == 0 && graphViews().empty(); }, kWaitSec);
  }

  DialogRecorder dialogs;
  snmptest::TempHome home;
  norvtest::KeyhubProcess hub;
  std::unique_ptr<Q> window;
};

// Seen before: cycles 1 to 35 gave a graph, and none after, because every
// start took an entry of the window's table of 35 for good; in the owner
// copy, and in a viewer copy, which runs the same toggle for each mark that
// the copy in control puts.
TEST_F(Monitoring, EveryOneOfFortyOnOffCyclesOfOneCounterGivesAGraph) {
  constexpr int kCycles = 40;
  const struct {
    const char* name;
    int role;
  } copies[] = {{"owner copy", Q::IN_CONTROL}, {"viewer copy", Q::NOT_IN_CONTROL}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.name);
    Q* w = openOnTheCounter(copy.role);
    int graphs = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      setMonitor(w, 1);
      const bool started = w->ifMonitored[kCounterEntry - 1] == 1;
      if (started && graphViewsBecome(1)) ++graphs;
      setMonitor(w, 0);
      ASSERT_TRUE(noGraphProgramLeft());
    }
    std::printf("%s: %d of %d on/off cycles gave a graph\n", copy.name, graphs, kCycles);
    EXPECT_EQ(graphs, kCycles);
    EXPECT_EQ(w->query.getNoClients(), 0);
  }
  norvFlushDialogs();
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
}

// Closing a graph is that copy's own act: its mark clears there, nothing is
// put for the session, and one click starts the graph again. (The next
// click only cleared the mark, and the entry stayed taken.)
TEST_F(Monitoring, AGraphClosedByItsUserClearsItsMarkAndOneClickStartsItAgain) {
  const struct {
    const char* name;
    bool escape;
  } closes[] = {{"close request", false}, {"Escape", true}};
  Q* w = openOnTheCounter();
  for (const auto& c : closes) {
    SCOPED_TRACE(c.name);
    setMonitor(w, 1);
    ASSERT_TRUE(graphViewsBecome(1));
    const std::string view = graphViews().front();
    const std::string monitorBefore = stored(w, Q::MONITOR), monitoredBefore = stored(w, Q::MONITORED);
    if (c.escape) {
      launchertest::closeWindow(view);
    } else {
      ASSERT_TRUE(norvtest::closeWindow(view));
    }
    EXPECT_TRUE(pumpUntil([&] { return w->ifMonitored[kCounterEntry - 1] == 0; }, kWaitSec));
    EXPECT_EQ(w->monitor->value(), 0);
    EXPECT_EQ(w->query.getNoClients(), 0);
    EXPECT_TRUE(noGraphProgramLeft());
    EXPECT_EQ(stored(w, Q::MONITOR), monitorBefore);
    EXPECT_EQ(stored(w, Q::MONITORED), monitoredBefore);

    setMonitor(w, 1);
    EXPECT_EQ(w->ifMonitored[kCounterEntry - 1], 1);
    EXPECT_TRUE(graphViewsBecome(1)) << "one click starts the graph again";
    setMonitor(w, 0);
    ASSERT_TRUE(noGraphProgramLeft());
  }
  norvFlushDialogs();
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
}

// ---- the launcher, as a program ------------------------------------------

// Centre of launcher button 3 (the SNMP query window), and places in that window.
constexpr int kSnmpButtonX = 67, kSnmpButtonY = 242;
constexpr int kHostX = 190, kHostY = 50, kCommunityX = 190, kCommunityY = 80;
constexpr int kFirstEntryX = 150, kFirstEntryY = 141, kMonitorX = 72, kMonitorY = 475;
constexpr char kQueryTitle[] = "^Norv SNMP Query$";

void typeAt(const std::string& id, int x, int y, const std::string& text) {
  launchertest::clickAt(id, x, y);
  launchertest::xdotool({"key", "ctrl+a", "BackSpace"});
  launchertest::xdotool({"type", "--delay", "20", text});
}

// Picks entry n of the variable list by keyboard, as a user reaches an
// entry below the visible ones.
void pickEntry(const std::string& id, int n) {
  launchertest::clickAt(id, kFirstEntryX, kFirstEntryY);
  std::vector<std::string> keys = {"key"};
  for (int i = 0; i < 40; ++i) keys.push_back("Up");
  for (int i = 1; i < n; ++i) keys.push_back("Down");
  keys.push_back("Return");
  launchertest::xdotool(keys);
}

// Reads the program's output until a line holds `needle` (true), or the
// time is up.
bool outputHolds(launchertest::Program& program, const std::string& needle, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    for (const std::string& l : program.lines)
      if (l.find(needle) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::string line;
    if (program.child.readLine(&line, static_cast<int>(left.count())))
      program.lines.push_back(line);
    else if (!program.child.running())
      return false;
  }
}

// After the per-host server has gone (run.sh stop), Toggle Monitoring in a
// still open SNMP query window starts a graph program that waits for that
// server for ever: the launcher froze with it, holding the port-counter
// lock, its windows dead.
TEST_F(Monitoring, WithoutAPerHostServerTheLaunchersToggleGivesUpWithinTheDeadlineAndSaysWhy) {
  const std::string deckHome = home.file("deck");
  layOutHome(deckHome);
  launchertest::Program deck;
  ASSERT_TRUE(deck.start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DECK_UNDER_TEST,
                          std::to_string(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT), deckHome}));
  const std::vector<std::string> panels = launchertest::waitForWindows("^Norv$", 1);
  ASSERT_EQ(panels.size(), 1u) << deck.all();
  launchertest::moveWindow(panels[0], 1100, 100);
  launchertest::clickAt(panels[0], kSnmpButtonX, kSnmpButtonY);
  const std::vector<std::string> queries = launchertest::waitForWindows(kQueryTitle, 1);
  ASSERT_EQ(queries.size(), 1u) << deck.all();
  const std::string query = queries[0];
  typeAt(query, kHostX, kHostY, "localhost");
  typeAt(query, kCommunityX, kCommunityY, "public");
  pickEntry(query, kCounterEntry);

  hub.stop();
  const std::vector<std::string> before = launchertest::windowsTitled(".*");
  // The box takes the click once the pick has made it active; the launcher
  // names the graph program it starts.
  auto clicked = std::chrono::steady_clock::now();
  bool started = false;
  for (int attempt = 0; attempt < 10 && !started; ++attempt) {
    clicked = std::chrono::steady_clock::now();
    launchertest::clickAt(query, kMonitorX, kMonitorY);
    started = outputHolds(deck, deckHome + "/mibgraph ", 3);
  }
  ASSERT_TRUE(started) << deck.all();
  const double limit = Norv_collab_test_c::PROGRAM_CONNECT_SECONDS + 15;
  ASSERT_TRUE(outputHolds(deck, "did not connect within", limit)) << "the launcher still waits\n" << deck.all();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  std::printf("Toggle Monitoring to the launcher giving up: %.1f s\n", took);
  const std::string all = deck.all();
  EXPECT_NE(all.find("mibgraph did not connect within 15 s and was ended: the per-host server of this host"),
            std::string::npos)
      << all;
  EXPECT_TRUE(norvtest::lockIsFree(deckHome + "/CONFIG/.currentLoggers"));
  // The graph program was ended and reaped: no child of the launcher is left.
  norvtest::ChildProcess children;
  ASSERT_TRUE(children.start({"/usr/bin/pgrep", "-P", std::to_string(deck.child.pid())}));
  std::string child;
  EXPECT_FALSE(children.readLine(&child, 5000)) << "a child is left: " << child;
  children.wait(5000);

  // The box that says so comes up, and once it is confirmed the launcher
  // serves its windows again: the SNMP window closes on Escape.
  std::string box;
  for (int i = 0; i < 100 && box.empty(); ++i) {
    for (const std::string& id : launchertest::windowsTitled(".*"))
      if (std::find(before.begin(), before.end(), id) == before.end()) box = id;
    if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(box.empty()) << "no message box came";
  launchertest::xdotool({"windowfocus", box, "key", "Return"});
  EXPECT_TRUE(launchertest::waitForWindows(kQueryTitle, 1).size() == 1);
  launchertest::closeWindow(query);
  EXPECT_EQ(launchertest::waitForWindows(kQueryTitle, 0).size(), 0u) << deck.all();
  launchertest::closeWindow(panels[0]);
  EXPECT_EQ(deck.finish(), 0) << deck.all();
}

}  // namespace
