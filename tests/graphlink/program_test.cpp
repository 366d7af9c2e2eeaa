// The graph program mibgraph as a real process on a private Xvfb display,
// with a real per-host server, and in the end-to-end road a real SNMP agent
// behind the real mibdaemon. The whole test runs in a network namespace of
// its own, so the fixed ports these programs use meet no other test.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Norv_internalControl_c.h"
#include "Norv_manage_queryMIB_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "graphlink_env.h"
#include "norv_wire.h"
#include "norv_keyhub_fixture.h"
#include "norv_poll.h"
#include "norv_private_host.h"
#include "norv_test_paths.h"
#include "norv_x_window.h"
#include "snmp_env.h"

// Last: Xlib defines names (None, Bool, Status) that the test framework uses.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace {

std::string g_networkError;
// Before main: unshare needs the process to have a single thread.
const bool g_privateNetwork = norvtest::enterPrivateNetwork(g_networkError);

constexpr int kWaitMs = 30000;

testing::Environment* const g_display = testing::AddGlobalTestEnvironment(new norvtest::PrivateDisplay(g_privateNetwork));

using norvtest::startWithOutput;
using norvtest::waitForOutput;

// Windows come and go while a test walks the tree (a graph program hides
// or ends its view meanwhile): one that is gone by the time it is asked
// about is simply not found, instead of an X error that ends the test.
XErrorHandler g_defaultXErrors = nullptr;
int skipVanishedWindows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  return g_defaultXErrors ? g_defaultXErrors(display, error) : 0;
}

Display* openDisplay() {
  Display* display = XOpenDisplay(nullptr);
  const XErrorHandler previous = XSetErrorHandler(skipVanishedWindows);
  if (previous != skipVanishedWindows) g_defaultXErrors = previous;
  return display;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class GraphProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_privateNetwork) << g_networkError;
    ASSERT_TRUE(hub.start(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT)) << hub.error();
  }
  void TearDown() override { hub.stop(); }
  norvtest::KeyhubProcess hub;
};

TEST_F(GraphProgram, WithoutArgumentPrintsUsageAndExits1) {
  norvtest::ChildProcess graph;
  ASSERT_TRUE(startWithOutput(graph, {norvtest::program("mibgraph")}));
  std::string seen;
  EXPECT_TRUE(waitForOutput(graph, "\nUsage mibgraph <portNo>\n", seen, kWaitMs)) << seen;
  EXPECT_EQ(graph.wait(kWaitMs), 1);
}

// The top-level window named `name`, or 0.
Window findWindow(Display* display, Window under, const std::string& name) {
  char* title = nullptr;
  if (XFetchName(display, under, &title) && title) {
    const bool match = name == title;
    XFree(title);
    if (match) return under;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = findWindow(display, children[i], name);
  if (children) XFree(children);
  return found;
}

// The child window of the given size (the GL drawing area), or 0.
Window findChildOfSize(Display* display, Window under, int w, int h) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.width == w && a.height == h) found = children[i];
    if (!found) found = findChildOfSize(display, children[i], w, h);
  }
  if (children) XFree(children);
  return found;
}

TEST_F(GraphProgram, DemonstrationDrawsAndEndsWhenClosed) {
  norvtest::ChildProcess graph;
  ASSERT_TRUE(startWithOutput(graph, {norvtest::program("mibgraph"), "-t"}));
  // The built-in tick of five seconds brings the first made-up point.
  std::string seen;
  ASSERT_TRUE(waitForOutput(graph, "\nTime: 0.00\tValue: 10.30", seen, kWaitMs)) << seen;

  Display* display = openDisplay();
  ASSERT_NE(display, nullptr);
  const Window view = findWindow(display, DefaultRootWindow(display), "Norv Graph View");
  ASSERT_NE(view, 0u);
  const Window gl = findChildOfSize(display, view, 290, 220);
  ASSERT_NE(gl, 0u);
  // The frames after the point come on their own time: read until they show.
  int black = 0, drawn = 0;
  norvtest::pollUntil(
      [&] {
        XImage* image = XGetImage(display, gl, 0, 0, 290, 220, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        black = drawn = 0;
        for (int y = 0; y < 220; ++y)
          for (int x = 0; x < 290; ++x) (XGetPixel(image, x, y) & 0xffffff) == 0 ? ++black : ++drawn;
        XDestroyImage(image);
        return black > 290 * 220 / 4 && drawn > 100;
      },
      kWaitMs);
  EXPECT_GT(black, 290 * 220 / 4) << "the graph's background";
  EXPECT_GT(drawn, 100) << "grid, axes and the point";

  XCloseDisplay(display);
  // Closed as a window manager closes it: one message. (A key sent to the
  // view is a press and a release; the press ends the program, whose view
  // may be gone before the release is sent.)
  ASSERT_TRUE(norvtest::closeWindow(std::to_string(view)));
  EXPECT_EQ(graph.wait(kWaitMs), 0) << seen;
}

// The demonstration is self-contained: without a per-host server it says
// that no announced events will show, and draws its made-up values at once
// instead of waiting for a server.
TEST_F(GraphProgram, DemonstrationRunsWithoutAPerHostServer) {
  hub.stop();
  norvtest::ChildProcess graph;
  ASSERT_TRUE(startWithOutput(graph, {norvtest::program("mibgraph"), "-t"}));
  std::string seen;
  EXPECT_TRUE(waitForOutput(graph, "no per-host server on this host", seen, kWaitMs)) << seen;
  ASSERT_TRUE(waitForOutput(graph, "\nTime: 0.00\tValue: 10.30", seen, kWaitMs)) << seen;
  EXPECT_EQ(seen.find("Could not connect to internal server"), std::string::npos) << seen;
  Display* display = openDisplay();
  ASSERT_NE(display, nullptr);
  const Window view = findWindow(display, DefaultRootWindow(display), "Norv Graph View");
  XCloseDisplay(display);
  ASSERT_NE(view, 0u);
  ASSERT_TRUE(norvtest::closeWindow(std::to_string(view)));
  EXPECT_EQ(graph.wait(kWaitMs), 0) << seen;
}

// True once the graph view is (shown) or is not (hidden) on the screen.
bool waitForView(Display* display, bool shown) {
  return norvtest::pollUntil(
      [&] {
        const Window view = findWindow(display, DefaultRootWindow(display), "Norv Graph View");
        XWindowAttributes a;
        const bool viewable = view && XGetWindowAttributes(display, view, &a) && a.map_state == IsViewable;
        return viewable == shown;
      },
      kWaitMs);
}

// The test plays the query window: it hands the quick-tick mibgraph its
// parameters and then sends it commands.
TEST_F(GraphProgram, FollowsHideShowAndEndsOnKillWhileHidden) {
  TESSRAnet_tcpServer_c listener;
  ASSERT_NE(listener.init(0, "127.0.0.1"), 0);
  norvtest::ChildProcess graph;
  ASSERT_TRUE(startWithOutput(graph, {QUICK_MIBGRAPH, std::to_string(listener.getPort())}));
  TESSRAnet_tcpClient_c* link = nullptr;
  for (int i = 0; i < 30 && link == nullptr; ++i) link = listener.checkForNewConnections(1);
  ASSERT_NE(link, nullptr);
  std::unique_ptr<TESSRAnet_tcpClient_c> window(link);
  const std::string var = "sysUpTime", title = "SNMP Monitor: variable-> sysUpTime";
  const std::string handOver = norvtest::Wire()
                                   .i32(1).i32(static_cast<int>(var.size()) + 1).i32(static_cast<int>(title.size()) + 1)
                                   .i32(0).i32(0).i32(0).nulText(title).nulText(var).bytes;
  auto send = [&](const std::string& bytes) {
    return window->write(bytes.data(), static_cast<int>(bytes.size()), TESSRAnet_tcpClient_c::BLOCKING) ==
           TESSRAnet_tcpClient_c::OK;
  };
  auto command = [&](int c) { return send(norvtest::Wire().i32(c).bytes); };
  ASSERT_TRUE(send(handOver));

  Display* display = openDisplay();
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(waitForView(display, true));
  std::string seen;
  ASSERT_TRUE(command(Norv_collab_test_c::HIDE_GRAPH));
  EXPECT_TRUE(waitForView(display, false));
  EXPECT_TRUE(waitForOutput(graph, "\nWaiting for interrupt", seen, kWaitMs)) << seen;
  ASSERT_TRUE(command(7));  // not a command: nothing changes
  ASSERT_TRUE(command(Norv_collab_test_c::SHOW_GRAPH));
  EXPECT_TRUE(waitForView(display, true));
  ASSERT_TRUE(command(Norv_collab_test_c::HIDE_GRAPH));
  EXPECT_TRUE(waitForView(display, false));
  // A graph program hidden by its window still ends on the kill command.
  ASSERT_TRUE(command(Norv_collab_test_c::KILL_TEST));
  const int status = graph.wait(kWaitMs);
  EXPECT_EQ(status, 0);
  XCloseDisplay(display);
  if (status < 0) graph.kill();
  char rest[4096];
  for (ssize_t n; (n = ::read(graph.stdoutFd(), rest, sizeof rest)) > 0;) seen.append(rest, static_cast<size_t>(n));
  EXPECT_EQ(count(seen, "Waiting for interrupt"), 1) << seen;
}

// The hand-over of the variable sysUpTime on path "mars_snmp_query_0", in
// the parts mibgraph reads one after the other: header, title, path,
// variable.
std::vector<std::string> handOverParts() {
  const std::string var = "sysUpTime", title = "SNMP Monitor: variable-> sysUpTime", path = "mars_snmp_query_0";
  auto size = [](const std::string& text) { return static_cast<int>(text.size()) + 1; };
  return {norvtest::Wire().i32(1).i32(size(var)).i32(size(title)).i32(size(path)).i32(0).i32(0).bytes,
          norvtest::Wire().nulText(title).bytes, norvtest::Wire().nulText(path).bytes,
          norvtest::Wire().nulText(var).bytes};
}

// mibgraph (or `program`) reaching back to `listener` as a query window's
// graph program does, and the window's end of its link.
void startGraph(norvtest::ChildProcess& graph, TESSRAnet_tcpServer_c& listener,
                std::unique_ptr<TESSRAnet_tcpClient_c>& window, const std::string& program) {
  ASSERT_NE(listener.init(0, "127.0.0.1"), 0);
  ASSERT_TRUE(startWithOutput(graph, {program, std::to_string(listener.getPort())}));
  for (int i = 0; i < 30 && !window; ++i) window.reset(listener.checkForNewConnections(1));
  ASSERT_TRUE(window);
}

// The kill command is obeyed when it arrives, not at the graph program's
// next tick: the program of a monitor that was switched off ends at once
// (it lingered up to a tick, five seconds, polling the agent meanwhile).
// Built with a minute's tick, the program is far from its next one.
TEST_F(GraphProgram, EndsAtOnceOnTheKillCommandNotAtItsNextTick) {
  norvtest::ChildProcess graph;
  TESSRAnet_tcpServer_c listener;
  std::unique_ptr<TESSRAnet_tcpClient_c> window;
  ASSERT_NO_FATAL_FAILURE(startGraph(graph, listener, window, SLOW_MIBGRAPH));
  auto send = [&](const std::string& bytes) {
    return window->write(bytes.data(), static_cast<int>(bytes.size()), TESSRAnet_tcpClient_c::BLOCKING) ==
           TESSRAnet_tcpClient_c::OK;
  };
  for (const std::string& part : handOverParts()) ASSERT_TRUE(send(part));
  Display* display = openDisplay();
  ASSERT_NE(display, nullptr);
  // Shown: the first tick is a minute away.
  ASSERT_TRUE(waitForView(display, true));
  // The command in two parts, as a stream may deliver it.
  const std::string kill = norvtest::Wire().i32(Norv_collab_test_c::KILL_TEST).bytes;
  ASSERT_TRUE(send(kill.substr(0, 1)));
  ::usleep(100 * 1000);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(send(kill.substr(1)));
  EXPECT_TRUE(waitForView(display, false));
  const double hidden = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_EQ(graph.wait(kWaitMs), 0);
  const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  XCloseDisplay(display);
  std::printf("kill to graph view gone: %.2f s, to the program's end: %.2f s\n", hidden, ended);
  EXPECT_LT(ended, 20.0) << "the program waited for its tick";
}

// A query window that has gone (closed, or its process ended) can neither
// show nor stop its graph program: the program ends as on the kill
// command, whether its view is shown or hidden and whether the link ends
// cleanly or is reset. (It kept polling, with a half-closed link, for as
// long as anyone watched.)
TEST_F(GraphProgram, EndsWhenItsQueryWindowsEndOfTheLinkCloses) {
  const struct {
    const char* name;
    bool hidden, reset;
  } cases[] = {{"shown, closed", false, false}, {"hidden, closed", true, false}, {"shown, reset", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    norvtest::ChildProcess graph;
    TESSRAnet_tcpServer_c listener;
    std::unique_ptr<TESSRAnet_tcpClient_c> window;
    ASSERT_NO_FATAL_FAILURE(startGraph(graph, listener, window, norvtest::program("mibgraph")));
    std::string handOver;
    for (const std::string& part : handOverParts()) handOver += part;
    if (c.hidden) handOver += norvtest::Wire().i32(Norv_collab_test_c::HIDE_GRAPH).bytes;
    ASSERT_EQ(window->write(handOver.data(), static_cast<int>(handOver.size()), TESSRAnet_tcpClient_c::BLOCKING),
              TESSRAnet_tcpClient_c::OK);
    Display* display = openDisplay();
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(waitForView(display, true));
    if (c.hidden) {
      EXPECT_TRUE(waitForView(display, false));
    }
    if (c.reset) {
      const linger abort{1, 0};
      ::setsockopt(window->getSockFd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    const auto closed = std::chrono::steady_clock::now();
    window.reset();
    const int status = graph.wait(10000);
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    XCloseDisplay(display);
    if (status < 0) graph.kill();
    std::string seen;
    char rest[4096];
    for (ssize_t n; (n = ::read(graph.stdoutFd(), rest, sizeof rest)) > 0;) seen.append(rest, static_cast<size_t>(n));
    EXPECT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("the query window has gone"), std::string::npos) << seen;
    std::printf("%s: link closed to the program's end: %.2f s\n", c.name, ended);
  }
}

// A query window that sends part of the parameters and then nothing, or
// sends them part by part each 1.5 s after the last: the graph program
// gives up about 2 s after the first byte, and says why, instead of
// waiting for good or waiting afresh for every part.
TEST_F(GraphProgram, AHandOverNotWholeWithin2sOfItsFirstByteEndsTheProgram) {
  const std::vector<std::string> parts = handOverParts();
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"half the header", {parts[0].substr(0, 12)}},
      {"the header and half the title", {parts[0] + parts[1].substr(0, 10)}},
      {"a part every 1.5 s", parts},
  };
  const std::string gaveUp = "were not complete within 2 s; gave up";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TESSRAnet_tcpServer_c listener;
    norvtest::ChildProcess graph;
    std::unique_ptr<TESSRAnet_tcpClient_c> window;
    ASSERT_NO_FATAL_FAILURE(startGraph(graph, listener, window, norvtest::program("mibgraph")));
    const auto first = std::chrono::steady_clock::now();
    std::string seen;
    for (size_t i = 0; i < c.second.size(); ++i) {
      if (i > 0 && waitForOutput(graph, gaveUp, seen, 1500)) break;
      window->write(c.second[i].data(), static_cast<int>(c.second[i].size()), TESSRAnet_tcpClient_c::BLOCKING);
    }
    EXPECT_TRUE(waitForOutput(graph, gaveUp, seen, kWaitMs)) << seen;
    EXPECT_EQ(graph.wait(kWaitMs), 1);
    const auto took = std::chrono::steady_clock::now() - first;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

// The deadline runs from the first byte, not from the connection: a query
// window that connects and waits longer than the deadline before it sends
// the parameters is served: the graph shows, and the kill command ends it.
TEST_F(GraphProgram, AQueryWindowThatWaitsBeforeItsFirstByteIsServed) {
  TESSRAnet_tcpServer_c listener;
  norvtest::ChildProcess graph;
  std::unique_ptr<TESSRAnet_tcpClient_c> window;
  ASSERT_NO_FATAL_FAILURE(startGraph(graph, listener, window, QUICK_MIBGRAPH));
  ::sleep(3);
  std::string handOver;
  for (const std::string& part : handOverParts()) handOver += part;
  ASSERT_EQ(window->write(handOver.data(), static_cast<int>(handOver.size()), TESSRAnet_tcpClient_c::BLOCKING),
            TESSRAnet_tcpClient_c::OK);
  Display* display = openDisplay();
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(waitForView(display, true));
  XCloseDisplay(display);
  const std::string kill = norvtest::Wire().i32(Norv_collab_test_c::KILL_TEST).bytes;
  ASSERT_EQ(window->write(kill.data(), static_cast<int>(kill.size()), TESSRAnet_tcpClient_c::BLOCKING),
            TESSRAnet_tcpClient_c::OK);
  EXPECT_EQ(graph.wait(kWaitMs), 0);
  std::string seen;
  char rest[4096];
  for (ssize_t n; (n = ::read(graph.stdoutFd(), rest, sizeof rest)) > 0;) seen.append(rest, static_cast<size_t>(n));
  EXPECT_EQ(seen.find("gave up"), std::string::npos) << seen;
}

// The whole road: a query client starts mibgraph (the quick-tick build) on
// a port of the port counter and hands it the parameters; mibgraph polls a
// real agent through the real mibdaemon and plots points; the kill command
// ends it with status 0.
// Datagrams to the discard port of the loopback, which count as octets in.
void sendLoopbackTraffic() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string datagram(1000, 'x');
  for (int i = 0; i < 16; ++i)
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST_F(GraphProgram, PollsARealAgentAndEndsOnTheKillCommand) {
  // A loopback that has carried nothing yet counts 0, and a rise from 0 is
  // no rise: give it traffic of its own, whatever ran before in this host,
  // before the agent first reads its counters.
  sendLoopbackTraffic();
  snmptest::TempHome home;
  snmptest::Agent agent;
  ASSERT_TRUE(agent.start(home));
  norvtest::ChildProcess daemon;
  ASSERT_EQ(snmptest::startMibdaemon(daemon, home, {"--port", std::to_string(TESSRAnet_rpcManager_c::DEFAULT_PORT)}),
            TESSRAnet_rpcManager_c::DEFAULT_PORT);
  // mibgraph as the installation starts it, its output and exit status kept.
  const std::string dir = home.path();
  graphlinktest::writeExecutable(home.file("mibgraph"),
                                 "#!/bin/sh\n'" + std::string(QUICK_MIBGRAPH) + "' \"$@\" >'" + dir +
                                     "/out-'\"$1\"'.txt' 2>&1\n"
                                     "echo $? >'" + dir + "/exit-'\"$1\"'.part'\n"
                                     "mv '" + dir + "/exit-'\"$1\"'.part' '" + dir + "/exit-'\"$1\"'.txt'\n");
  Norv_snmpQueryClient_c window;
  window.setThePath("vm_snmp_query_0");
  window.authenticate(agent.address().c_str(), snmptest::kCommunity);
  char var[] = "ifInOctets.1";
  ASSERT_EQ(window.startMonitoring(var), 1) << window.lastError();
  const std::string port = std::to_string(window.getPortToLog());
  const std::string out = home.file("out-" + port + ".txt");

  // The poll of main, then polls of the tick, each of which adds a point.
  norvtest::pollUntil([&] { return count(norvtest::readFile(out), "Percentage increase") >= 3; }, kWaitMs);
  const std::string polled = norvtest::readFile(out);
  EXPECT_GE(count(polled, "Percentage increase"), 3) << polled;
  EXPECT_NE(polled.find("Prev. Value ="), std::string::npos) << polled;

  window.stopMonitoring(var);
  const std::string exitFile = home.file("exit-" + port + ".txt");
  ASSERT_TRUE(graphlinktest::waitForFile(exitFile, kWaitMs));
  EXPECT_EQ(norvtest::readFile(exitFile), "0\n");
  const std::string all = norvtest::readFile(out);
  EXPECT_EQ(all.find(snmptest::kCommunity), std::string::npos) << "the community is never printed";
  EXPECT_EQ(all.find("Snmp-Get Error"), std::string::npos) << all;
}

}  // namespace
