// What the logger's plot says, read back from a display with a window
// manager: why its test ended, whole, and what one point takes. The real
// runscribe draws the plot, started by the real benchpanel or by a window
// stand-in that sends it a bandwidth test; the texts under the plot's title
// are checked against their widths as FLTK measures them.

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_tpmeter_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "norv_child_process.h"
#include "norv_keyhub_fixture.h"
#include "norv_private_host.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"
#include "norv_x_window.h"
#include "testbase_env.h"
#include "testwin_env.h"
#include "norv_wire.h"

// Xlib's macros clash with names of the test framework.
#undef None
#undef Bool
#undef Status

namespace {

std::string g_networkError;
// Before main: unshare needs the process to have a single thread.
const bool g_privateNetwork = norvtest::enterPrivateNetwork(g_networkError);
testing::Environment* const g_display = testing::AddGlobalTestEnvironment(
    new norvtest::PrivateDisplay(g_privateNetwork, norvtest::PrivateDisplay::WithWindowManager));

constexpr char kPlotName[] = "^Norv results";
constexpr int kWaitMs = 20000;

// Reads the program's output (standard output and error on one pipe) into
// `seen` until it holds `marker` (true) or timeoutMs passed.
bool waitForOutput(norvtest::ChildProcess& program, const std::string& marker, std::string& seen,
                   int timeoutMs = kWaitMs) {
  const long long end = norvtest::monotonicMs() + timeoutMs;
  std::string line;
  while (seen.find(marker) == std::string::npos) {
    const long long left = end - norvtest::monotonicMs();
    if (left <= 0) return false;
    if (program.readLine(&line, static_cast<int>(left))) seen += line + "\n";
  }
  return true;
}

// The line of the output that begins with `start`, without it ("" when none).
std::string lineAfter(const std::string& output, const std::string& start) {
  const size_t at = output.find(start);
  if (at == std::string::npos) return "";
  const size_t from = at + start.size();
  return output.substr(from, output.find('\n', from) - from);
}

bool startMerged(norvtest::ChildProcess& program, const std::vector<std::string>& argv) {
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return program.start(shell);
}

// A real logger of a bandwidth test, started on a window port of the
// test's own and sent a 1024/32768-byte test of `seconds` to 127.0.0.1;
// the window's end of the link, or none when that failed.
std::unique_ptr<TESSRAnet_tcpClient_c> startLoggerWithTest(TESSRAnet_tcpServer_c& window,
                                                           norvtest::ChildProcess& logger, const std::string& seconds,
                                                           const std::string& stream, int graphStatus) {
  if (window.init(0) != 1) return nullptr;
  if (!startMerged(logger, {norvtest::program("runscribe"), "--home", norvtest::buildHome(), Norv_tpmeter_c::TEST_NAME,
                            std::to_string(window.getPort())}))
    return nullptr;
  std::unique_ptr<TESSRAnet_tcpClient_c> link;
  for (int i = 0; i < 10 && !link; ++i) link.reset(window.checkForNewConnections(1));
  if (!link) return nullptr;
  const std::vector<std::string> words = testwin::words(seconds, "127.0.0.1", stream, "1024", "32768");
  const std::string bytes = testwin::streamHead(Norv_collab_test_c::INITIATE_TEST, testwin::paramSize(words),
                                                graphStatus, "Tpmeter test", "path", "127.0.0.1") +
                            testwin::blockOf(words);
  if (link->write(bytes.data(), static_cast<int>(bytes.size()), TESSRAnet_tcpClient_c::BLOCKING) !=
      TESSRAnet_tcpClient_c::OK)
    return nullptr;
  return link;
}

// Runs a command to its end; its standard output.
std::string run(const std::vector<std::string>& argv) {
  norvtest::ChildProcess p;
  std::string out, line;
  if (!p.start(argv)) return "";
  while (p.readLine(&line, 10000)) out += line + "\n";
  p.wait(10000);
  return out;
}

// ---- the plot's texts as drawn ----

// A band of rows holding text: its rows and the columns its ink spans.
struct Band {
  int top, bottom, left, right;
  int inkWidth() const { return right - left + 1; }
};

// The bands of text above the plotting area of the plot window `plot`:
// rows with dark pixels, down to the first row that a line of the plotting
// area crosses (a run of non-white pixels over half the window). A band
// that runs into that row is the top tick label, not a text line.
std::vector<Band> textBands(const std::string& plot) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  XWindowAttributes a{};
  const bool known = XGetWindowAttributes(display, std::stoul(plot), &a);
  XCloseDisplay(display);
  if (!known) return {};
  const std::string pixels = norvtest::windowPixels(plot, 0, 0, a.width, a.height);
  if (pixels.size() != static_cast<size_t>(a.width) * a.height * 4) return {};
  auto rgb = [&](int x, int y) {
    uint32_t p = 0;
    std::memcpy(&p, pixels.data() + (static_cast<size_t>(y) * a.width + x) * 4, 4);
    return p;
  };
  auto sum = [](uint32_t p) { return static_cast<int>((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)); };
  std::vector<Band> bands;
  bool inBand = false;
  for (int y = 0; y < a.height; ++y) {
    int run = 0, longest = 0, left = -1, right = -1;
    for (int x = 0; x < a.width; ++x) {
      const int s = sum(rgb(x, y));
      run = s < 3 * 250 ? run + 1 : 0;
      longest = std::max(longest, run);
      if (s < 3 * 160) {
        if (left < 0) left = x;
        right = x;
      }
    }
    if (longest > a.width / 2) {
      if (inBand) bands.pop_back();
      break;
    }
    if (left < 0) {
      inBand = false;
      continue;
    }
    if (!inBand) bands.push_back({y, y, left, right});
    Band& b = bands.back();
    b.bottom = y;
    b.left = std::min(b.left, left);
    b.right = std::max(b.right, right);
    inBand = true;
  }
  return bands;
}

// The width of `text` in the plot's font for the lines under its title.
int measured(const std::string& text, Fl_Font font = FL_HELVETICA, int size = 12) {
  fl_open_display();
  fl_font(font, size);
  return static_cast<int>(fl_width(text.c_str()) + 0.5);
}

// Whether the plot shows `lines` whole under its title (on as many rows as
// they need): the ink of its text rows, the blanks where the lines were
// broken added back, is as wide as the texts measure. A text cut at the
// window's edge, or another one in its place, is narrower or wider.
::testing::AssertionResult showsWhole(const std::string& plot, const std::vector<std::string>& lines) {
  const std::vector<Band> bands = textBands(plot);
  if (bands.size() < 1 + lines.size())
    return ::testing::AssertionFailure() << bands.size() << " rows of text, fewer than the title and the lines";
  int expected = 0, drawn = 0;
  for (const std::string& line : lines) expected += measured(line);
  const int rows = static_cast<int>(bands.size()) - 1;
  for (int i = 1; i <= rows; ++i) drawn += bands[i].inkWidth();
  // One blank for each break; a row's ink is a few pixels narrower than
  // its text's advance.
  drawn += (rows - static_cast<int>(lines.size())) * measured(" ");
  if (std::abs(drawn - expected) > 4 * rows)
    return ::testing::AssertionFailure() << rows << " rows of " << drawn << " px drawn for " << expected
                                         << " px of text";
  return ::testing::AssertionSuccess();
}

// Whether the plot's title row is `title` whole.
::testing::AssertionResult showsWholeTitle(const std::string& plot, const std::string& title) {
  const std::vector<Band> bands = textBands(plot);
  if (bands.empty()) return ::testing::AssertionFailure() << "no text";
  const int expected = measured(title, FL_HELVETICA_BOLD, 14);
  if (std::abs(bands[0].inkWidth() - expected) > 4)
    return ::testing::AssertionFailure() << bands[0].inkWidth() << " px drawn for " << expected << " px of title";
  return ::testing::AssertionSuccess();
}

// Whether the plot window shown now shows `lines` whole. It is looked up
// each time: a plot of a test before may still be listed for a moment
// while it goes away.
::testing::AssertionResult plotShowsWhole(const std::vector<std::string>& lines) {
  const std::string plot = norvtest::windowNamed(kPlotName, 0);
  if (plot.empty()) return ::testing::AssertionFailure() << "no plot shown";
  return showsWhole(plot, lines);
}

// The plot's title line, which its icon name carries too.
std::string iconName(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return "";
  XTextProperty property{};
  std::string name;
  if (XGetWMIconName(display, std::stoul(window), &property) && property.value) {
    name = reinterpret_cast<const char*>(property.value);
    XFree(property.value);
  }
  XCloseDisplay(display);
  return name;
}

// Polls `check` until it holds or timeoutMs passed; its last result.
template <typename F>
::testing::AssertionResult within(int timeoutMs, F check) {
  const long long end = norvtest::monotonicMs() + timeoutMs;
  for (;;) {
    ::testing::AssertionResult result = check();
    if (result || norvtest::monotonicMs() >= end) return result;
    usleep(200 * 1000);
  }
}

class Plot : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_privateNetwork) << g_networkError; }
};

// ---- what a point takes ----

// The bandwidth test's words as the window sends them reach a real
// runscribe (the plot hidden); what it says one point takes is what the
// plot shows under its title. A UDP run lasts the receiver's 2 s longer
// than its test time; the engine makes 2 to 9 runs. Words that give no
// whole number of seconds above 0 say no figures.
TEST_F(Plot, EachPointSaysHowManyRunsAndHowLongTheyTakeForItsStreamType) {
  const struct {
    const char* seconds;
    const char* stream;
    const char* said;
  } cases[] = {
      {"1", "UDP_STREAM",
       "Each point: the mean of 2 to 9 runs of 1 s; a UDP run lasts 2 s longer, so one every 6 to 27 s or a bit more"},
      {"1", "TCP_STREAM", "Each point: the mean of 2 to 9 runs of 1 s, so one every 2 to 9 s or a bit more"},
      {"5", "UDP_STREAM",
       "Each point: the mean of 2 to 9 runs of 5 s; a UDP run lasts 2 s longer, so one every 14 to 63 s or a bit more"},
      {"3600", "TCP_STREAM",
       "Each point: the mean of 2 to 9 runs of 3600 s, so one every 7200 to 32400 s or a bit more"},
      {"0", "TCP_STREAM", "Each point: the mean of 2 to 9 runs of the Test duration set in the window"},
      {"-2000000", "TCP_STREAM", "Each point: the mean of 2 to 9 runs of the Test duration set in the window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seconds) + " " + c.stream);
    TESSRAnet_tcpServer_c window;
    norvtest::ChildProcess logger;
    const auto link = startLoggerWithTest(window, logger, c.seconds, c.stream, Norv_collab_test_c::HIDE_GRAPH);
    ASSERT_TRUE(link);
    std::string output;
    ASSERT_TRUE(waitForOutput(logger, "runscribe: Each point: ", output)) << output;
    ASSERT_TRUE(waitForOutput(logger, "\n", output));
    EXPECT_EQ("Each point: " + lineAfter(output, "runscribe: Each point: "), c.said) << output;
  }
}

// ---- why a test ended ----

// A test machine whose daemon runs but no tpserver: the test ends by
// itself, and the plot shows the engine's whole reason, over more than one
// row. Then a Start for a test machine that does not exist: the plot keeps
// that reason ("could not be reached") although the link to the first
// daemon closes with it, and its title says that the test ended, with no
// result, not that it waits for one.
TEST_F(Plot, ThePlotShowsWhyItsTestEndedWholeAndItsTitleSaysOneThing) {
  norvtest::KeyhubProcess perHost;
  ASSERT_TRUE(perHost.start(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT)) << perHost.error();
  norvtest::ChildProcess daemon;
  std::string daemonSaid;
  ASSERT_TRUE(startMerged(daemon, {norvtest::program("benchdaemon"), "--home", norvtest::buildHome()}));
  ASSERT_TRUE(waitForOutput(daemon, "Test daemon listening on port", daemonSaid)) << daemonSaid;
  testbase::TerminateOnExit endDaemon{daemon};

  norvtest::ChildProcess panel;
  ASSERT_TRUE(startMerged(panel, {norvtest::program("benchpanel")}));
  std::string said;
  ASSERT_TRUE(waitForOutput(panel, "Tpmeter test Id # 0", said)) << said;
  const std::string window = norvtest::windowNamed("^Bandwidth Test$");
  ASSERT_NE(window, "") << said;
  // The plot opens beside the window, not over it.
  run({"/usr/bin/xdotool", "windowmove", "--sync", window, "0", "0"});
  auto click = [&](int x, int y) {
    run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  };

  click(170, 377);  // Start
  ASSERT_TRUE(waitForOutput(panel, "runscribe: test daemon: The test stopped by itself", said)) << said;
  ASSERT_TRUE(waitForOutput(panel, "\n", said));
  const std::string each = lineAfter(said, "runscribe: Each point: ");
  const std::string engine = lineAfter(said, "runscribe: test daemon: ");
  ASSERT_NE(each, "");
  ASSERT_GT(measured(engine), 600) << "the reason fits on one row: " << engine;
  EXPECT_TRUE(within(kWaitMs, [&] { return plotShowsWhole({"Each point: " + each, engine}); })) << said;

  // Test Machine 1: a host that does not exist.
  click(227, 82);
  run({"/usr/bin/xdotool", "key", "--window", window, "ctrl+a", "BackSpace"});
  run({"/usr/bin/xdotool", "type", "--window", window, "nosuchhost.invalid"});
  const size_t before = said.size();
  click(170, 377);  // Start
  ASSERT_TRUE(waitForOutput(panel, "could not be reached", said)) << said;
  ASSERT_TRUE(waitForOutput(panel, "\n", said));
  const std::string unreached = lineAfter(said.substr(before), "runscribe: test daemon: ");
  ASSERT_NE(unreached.find("nosuchhost.invalid could not be reached"), std::string::npos) << said;
  // Shown again: a hidden FLTK window has a new X window.
  const std::string again = norvtest::windowNamed(kPlotName);
  ASSERT_NE(again, "");
  EXPECT_TRUE(within(kWaitMs, [&] { return showsWhole(again, {"Each point: " + each, unreached}); }))
      << said.substr(before);
  const std::string title = iconName(again);
  EXPECT_EQ(title.rfind("Tpmeter test: ended after ", 0), 0u) << title;
  EXPECT_EQ(title.find("waiting"), std::string::npos) << title;
  EXPECT_TRUE(showsWholeTitle(again, title));
}

// A viewer's logger listens to the test of the window whose logger sent
// it; when that logger goes, the daemon ends the test and the viewer's plot
// says so whole, after the line on its log file.
TEST_F(Plot, AViewersPlotShowsWholeThatTheSenderWentAway) {
  testbase::TempHome home;
  norvtest::ChildProcess daemon;
  const int daemonPort = testbase::startBenchdaemon(daemon, home, {"--port", "0"});
  ASSERT_GT(daemonPort, 0);
  testbase::TerminateOnExit endDaemon{daemon};
  const std::string path = "hosta_tpmeter_test_1";

  // The sending window's logger: its window, then a Fixed test.
  using Link = TESSRAnet_tcpReflectorClient_c;
  auto sender = std::make_unique<Link>();
  ASSERT_EQ(sender->connectToServer("127.0.0.1", daemonPort), Link::OK);
  auto send = [&](const std::vector<char>& bytes) {
    int size = static_cast<int>(bytes.size());
    ASSERT_EQ(sender->write(bytes.data(), &size), Link::OK);
  };
  send(Norv_collab_test_c::packWindowMessage(path.c_str()));
  send(Norv_collab_test_c::packTestMessage(Norv_collab_test_c::NOT_A_SCRIPT, "Fixed"));
  const std::string parameters = norvtest::Wire().i32(1).i32(2).raw("-x").bytes;
  send(std::vector<char>(parameters.begin(), parameters.end()));

  // The viewer's logger, in a working directory of its own for its log.
  norvtest::TempDir work("norv-plot");
  TESSRAnet_tcpServer_c window;
  ASSERT_EQ(1, window.init(0));
  norvtest::ChildProcess viewer;
  ASSERT_TRUE(viewer.start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>&1", work.path, norvtest::program("runscribe"),
                            "--home", home.path(), "--daemon-port", std::to_string(daemonPort), "Fixed",
                            std::to_string(window.getPort())}));
  std::unique_ptr<TESSRAnet_tcpClient_c> link;
  for (int i = 0; i < 10 && !link; ++i) link.reset(window.checkForNewConnections(1));
  ASSERT_TRUE(link);
  const std::string log = "viewer-of-the-bandwidth-test-on-hosta.log";
  const std::string header = testwin::streamHead(Norv_collab_test_c::LISTEN_TO_TEST, 0, Norv_collab_test_c::SHOW_GRAPH,
                                                 "Fixed test", path, "127.0.0.1", log);
  ASSERT_EQ(link->write(header.data(), static_cast<int>(header.size()), TESSRAnet_tcpClient_c::BLOCKING),
            TESSRAnet_tcpClient_c::OK);
  std::string said;
  // A point: the daemon has taken the viewer's logger as one of the test's.
  ASSERT_TRUE(waitForOutput(viewer, "\n0.000000 42.5\n", said)) << said;

  sender.reset();
  ASSERT_TRUE(waitForOutput(viewer, "runscribe: test daemon: The logger that sent the test went away", said)) << said;
  ASSERT_TRUE(waitForOutput(viewer, "\n", said));
  const std::string note = "Points appended to " + log + "; " + lineAfter(said, "runscribe: test daemon: ");
  ASSERT_GT(measured(note), 600) << "the note fits on one row: " << note;
  EXPECT_TRUE(within(kWaitMs, [&] { return plotShowsWhole({note}); })) << said;
}

// ---- where the plot opens ----

// The plot looks among the display's windows for the one it opens beside.
// A window that is gone by the time it is asked about (another logger that
// ended took its plot away) is skipped: the logger shows its plot and goes
// on to the end of its test. The window manager's list of windows is given
// one that no longer exists, first, as it would be when the window went
// between the listing and the look.
TEST_F(Plot, AWindowThatVanishesWhileThePlotLooksForItsPlaceIsSkipped) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // This connection stays open, so that the gone window's id is not given
  // to another window meanwhile.
  std::unique_ptr<Display, int (*)(Display*)> closeDisplay(display, XCloseDisplay);
  const Window root = DefaultRootWindow(display);
  const Window gone = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display, gone);
  const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  XChangeProperty(display, root, clientList, XA_WINDOW, 32, PropModePrepend,
                  reinterpret_cast<const unsigned char*>(&gone), 1);
  XSync(display, False);

  TESSRAnet_tcpServer_c window;
  norvtest::ChildProcess logger;
  auto link = startLoggerWithTest(window, logger, "1", "TCP_STREAM", Norv_collab_test_c::SHOW_GRAPH);
  ASSERT_TRUE(link);
  std::string said;
  ASSERT_TRUE(waitForOutput(logger, "graph shown\n", said)) << said;
  EXPECT_NE(norvtest::windowNamed(kPlotName), "") << said;

  link.reset();
  EXPECT_TRUE(waitForOutput(logger, "runscribe: the window closed the connection\n", said)) << said;
  EXPECT_EQ(logger.wait(kWaitMs), 0) << said;
  EXPECT_EQ(said.find("X Error"), std::string::npos) << said;
}

}  // namespace
