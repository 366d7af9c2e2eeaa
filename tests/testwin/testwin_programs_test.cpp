// benchpanel and benchpeer as they run. They take no port options, so this
// test moves itself into a private network namespace where the per-host
// server and the session server can use their real ports; the programs show
// their windows on the test's display and are driven with xdotool.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Norv_activeTestUI_c.h"
#include "Norv_collab_eventDB_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "Norv_sharedInterface_c.h"
#include "Norv_tpmeter_c.h"
#include "TESSRAdb_client_c.h"
#include "norv_child_process.h"
#include "norv_keyhub_fixture.h"
#include "norv_poll.h"
#include "norv_test_paths.h"
#include "norv_wire.h"
#include "norv_x_window.h"
#include "testwin_env.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long a test waits for what the programs do: generous, for a loaded
// machine with many X servers.
constexpr int kWaitMs = 60000;

// A program with its standard output and error on one pipe.
class Program {
 public:
  ~Program() { stop(); }
  bool start(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      return false;
    }
    out_ = fds[0];
    return true;
  }
  // Reads until `marker` shows up in the output (true) or timeoutMs passed.
  bool waitFor(const std::string& marker, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(marker) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) {
        close(out_);
        out_ = -1;
      } else {
        output_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  // The exit status once the program ended within timeoutMs, else -1.
  int wait(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        waitFor("\x01", 200);  // collect what is left of the output
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// Runs a command to its end; its output.
std::string run(const std::vector<std::string>& argv) {
  Program p;
  if (!p.start(argv)) return "";
  p.wait(10000);
  return p.output();
}

// The top-level window of process `pid` (FLTK names its windows' process);
// "" when none came in time.
std::string windowOf(pid_t pid) {
  std::string id;
  norvtest::pollUntil(
      [&] {
        std::istringstream ids(run({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid)}));
        return static_cast<bool>(ids >> id);
      },
      kWaitMs);
  return id;
}

int windowsOf(pid_t pid) {
  std::istringstream ids(run({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid)}));
  int n = 0;
  std::string id;
  while (ids >> id) ++n;
  return n;
}

// Waits until process `pid` has at least `count` windows; how many it has
// then.
int windowsOfOnceThereAre(pid_t pid, int count) {
  norvtest::pollUntil([&] { return windowsOf(pid) >= count; }, kWaitMs);
  return windowsOf(pid);
}

// Starts a benchpanel and waits until it is given `number`; its window, or
// "" when it fails.
std::string openPanel(Program& panel, int number = 0) {
  if (!panel.start({norvtest::program("benchpanel")}) ||
      !panel.waitFor("Tpmeter test Id # " + std::to_string(number), kWaitMs))
    return "";
  return windowOf(panel.pid());
}

std::string titleOf(const std::string& window) {
  std::string title = run({"/usr/bin/xdotool", "getwindowname", window});
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

void click(const std::string& window, int x, int y) {
  run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

// Replaces the text of the input at (x, y) of `window` with `text`, typed.
void typeInto(const std::string& window, int x, int y, const std::string& text) {
  click(window, x, y);
  run({"/usr/bin/xdotool", "key", "--window", window, "ctrl+a", "BackSpace"});
  run({"/usr/bin/xdotool", "type", "--window", window, text});
}

bool loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return up;
}

// This process (and all it starts) on a network of its own.
bool privateNetwork() {
  static const bool ready = unshare(CLONE_NEWNET) == 0 && loopbackUp();
  return ready;
}

const std::string kOwnerTitle = "Bandwidth Test";
const std::string kViewerTitle = "Remote Bandwidth Test";
constexpr char kPlotName[] = "^Norv results";

TEST(Benchpeer, WithoutAWindowPathPrintsItsUsage) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    args.insert(args.begin(), norvtest::program("benchpeer"));
    Program peer;
    ASSERT_TRUE(peer.start(args));
    EXPECT_EQ(peer.wait(10000), 1);
    EXPECT_EQ(peer.output(), "\nUsage: benchpeer <pathname>\n");
  }
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!privateNetwork()) GTEST_SKIP() << "no private network namespace here (needs root)";
    ASSERT_TRUE(perHost.start(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT)) << perHost.error();
  }
  // A session server on its real port that the host has joined, and a
  // benchpanel numbered 0; the panel's window, or "" when it fails.
  std::string openSession(norvtest::KeyhubProcess& session, Program& panel) {
    if (!session.start(Norv_collab_eventDBclient_c::EVENTDB_SERVER_PORT)) return "";
    announceSession(perHost.port(), session.port());
    return openPanel(panel);
  }
  norvtest::KeyhubProcess perHost;
};

TEST_F(Programs, BenchpanelsAreNumberedShowTheirWindowAndEndWithStatusZero) {
  Program panels[3];
  std::string windows[3];
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    if (i == 2) {
      // The first one is closed; its number is not given again.
      EXPECT_TRUE(norvtest::closeWindow(windows[0]));
      EXPECT_EQ(panels[0].wait(10000), 0);
    }
    ASSERT_TRUE(panels[i].start({norvtest::program("benchpanel"), "ignored", "arguments"}));
    const std::string number = "\nTpmeter test Id # " + std::to_string(i) + "\n";
    EXPECT_TRUE(panels[i].waitFor(number, 20000)) << panels[i].output();
    windows[i] = windowOf(panels[i].pid());
    ASSERT_NE(windows[i], "") << "benchpanel shows no window";
    EXPECT_EQ(titleOf(windows[i]), kOwnerTitle);
  }
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(norvtest::closeWindow(windows[i]));
    EXPECT_EQ(panels[i].wait(10000), 0);
  }
}

// The owner is shared with a click on Share View; benchpeer opens a viewer
// copy of its path, which joins the session and hears what is put there.
TEST_F(Programs, BenchpeerJoinsTheSharedWindowOfItsPath) {
  norvtest::KeyhubProcess session;
  Program panel;
  const std::string ownerWindow = openSession(session, panel);
  ASSERT_NE(ownerWindow, "") << session.error() << panel.output();
  const std::string path = norvHostName() + "_tpmeter_test_0";

  TESSRAdb_client_c probe;
  ASSERT_EQ(probe.reconnect("127.0.0.1", session.port()), TESSRAdb_client_c::OK);
  auto sessionHas = [&](const char* p, const char* key) {
    if (probe.blockingFetch(p, key) != TESSRAdb_client_c::OK) return false;
    int size = 0;
    std::unique_ptr<char[]> value(probe.get(p, key, &size));
    return value != nullptr;
  };
  // Share View becomes active once the window has heard "_connected": a
  // click before that does nothing, so the user clicks again.
  const bool shared = norvtest::pollUntil(
      [&] {
        click(ownerWindow, 325, 422);
        return norvtest::pollUntil(
            [&] {
              return sessionHas(Norv_sharedInterface_c::COLLABORATE_PATH, Norv_sharedInterface_c::TPMETER_TEST_LIST);
            },
            1000);
      },
      kWaitMs);
  ASSERT_TRUE(shared) << "the owner did not publish itself in the session list";

  Program peer;
  ASSERT_TRUE(peer.start({norvtest::program("benchpeer"), path, "ignored"}));
  const std::string viewerWindow = windowOf(peer.pid());
  ASSERT_NE(viewerWindow, "") << peer.output();
  EXPECT_EQ(titleOf(viewerWindow), kViewerTitle);
  // An override put under the path as the owner copy would: the viewer copy
  // says in a message box of its own that it has lost control.
  const bool heard = norvtest::pollUntil(
      [&] {
        probe.sendPut(path.c_str(), Norv_activeTestUI_c::CONTROL, Norv_eventHandler_c::OVERRIDE_CONTROL,
                      sizeof Norv_eventHandler_c::OVERRIDE_CONTROL);
        return norvtest::pollUntil([&] { return windowsOf(peer.pid()) >= 2; }, 1000);
      },
      kWaitMs);
  EXPECT_TRUE(heard) << "the viewer copy did not join the session under " << path;
}

// The colour of one pixel of a window as the X server shows it: "r,g,b".
std::string pixelOf(const std::string& window, int x, int y) {
  const std::string text = run({"/usr/bin/import", "-window", window, "-crop",
                                "1x1+" + std::to_string(x) + "+" + std::to_string(y), "+repage", "-depth", "8", "txt:-"});
  const size_t open = text.find('(', text.find('\n'));
  const size_t close = text.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  std::string rgb = text.substr(open + 1, close - open - 1);
  rgb.erase(std::remove(rgb.begin(), rgb.end(), ' '), rgb.end());
  return rgb;
}

// A radio button is filled red while it is set (dimmed red in a viewer's
// inactive group); a clear one has the grey of the window.
bool looksSet(const std::string& rgb) {
  int r = 0, g = 0, b = 0;
  return std::sscanf(rgb.c_str(), "%d,%d,%d", &r, &g, &b) == 3 && r - g > 40 && r - b > 40;
}

// "tcp" or "udp" as the window shows its test type, once it shows exactly
// one of them set and it is `want` (or time ran out: what it shows then).
std::string shownTestType(const std::string& window, const std::string& want) {
  std::string shown;
  norvtest::pollUntil(
      [&] {
        const bool tcp = looksSet(pixelOf(window, 170, 330));
        const bool udp = looksSet(pixelOf(window, 250, 330));
        shown = tcp && udp ? "both" : tcp ? "tcp" : udp ? "udp" : "none";
        return shown == want;
      },
      kWaitMs);
  return shown;
}

// The message boxes process `pid` shows beside `mainWindow`.
std::vector<std::string> messageBoxes(pid_t pid, const std::string& mainWindow) {
  std::istringstream ids(run({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid)}));
  std::vector<std::string> boxes;
  std::string id;
  while (ids >> id)
    if (id != mainWindow) boxes.push_back(id);
  return boxes;
}

// Waits (up to timeoutMs) for a message box of `pid` and answers it, and
// every one that follows, as a user pressing Return. False when none came.
bool answerMessageBoxes(pid_t pid, const std::string& mainWindow, int timeoutMs = 10000) {
  bool answered = false;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    const std::vector<std::string> boxes = messageBoxes(pid, mainWindow);
    if (boxes.empty() && answered) return true;
    if (!boxes.empty()) {
      run({"/usr/bin/xdotool", "windowfocus", "--sync", boxes.back(), "key", "Return"});
      answered = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return answered;
}

// As users met it: the owner clicks UDP, then TCP, and shares; a benchpeer
// that joins then shows TCP. The server is restarted, the owner clicks UDP
// while it is down and shares again: the same benchpeer, joined again,
// shows UDP.
TEST_F(Programs, BenchpeerShowsTheOwnersTestTypeAfterFlipsAndAfterARestart) {
  norvtest::KeyhubProcess session;
  Program panel;
  const std::string ownerWindow = openSession(session, panel);
  ASSERT_NE(ownerWindow, "") << session.error() << panel.output();
  click(ownerWindow, 250, 330);
  ASSERT_EQ(shownTestType(ownerWindow, "udp"), "udp");
  click(ownerWindow, 170, 330);
  ASSERT_EQ(shownTestType(ownerWindow, "tcp"), "tcp");

  TESSRAdb_client_c probe;
  ASSERT_EQ(probe.reconnect("127.0.0.1", session.port()), TESSRAdb_client_c::OK);
  auto published = [&] {
    return probe.blockingFetch(Norv_sharedInterface_c::COLLABORATE_PATH, Norv_sharedInterface_c::TPMETER_TEST_LIST) ==
           TESSRAdb_client_c::OK;
  };
  // Clicked until Share View, active once the window has heard
  // "_connected", shares.
  auto shareByClicks = [&] {
    return norvtest::pollUntil(
        [&] {
          click(ownerWindow, 325, 422);
          return norvtest::pollUntil(published, 1000);
        },
        kWaitMs);
  };
  ASSERT_TRUE(shareByClicks()) << "the owner did not share";

  // The session holds the owner's button only.
  const std::string path = norvHostName() + "_tpmeter_test_0";
  ASSERT_EQ(probe.blockingFetch(path.c_str(), Norv_activeTestUI_c::TCP_STREAM), TESSRAdb_client_c::OK);
  EXPECT_EQ(probe.blockingFetch(path.c_str(), Norv_activeTestUI_c::UDP_STREAM), TESSRAdb_client_c::KEY_DOES_NOT_EXIST);

  Program peer;
  ASSERT_TRUE(peer.start({norvtest::program("benchpeer"), path}));
  const std::string viewerWindow = windowOf(peer.pid());
  ASSERT_NE(viewerWindow, "") << peer.output();
  // Beside the owner's window, so that each shows and takes clicks itself.
  run({"/usr/bin/xdotool", "windowmove", "--sync", viewerWindow, "600", "20"});
  // TCP is also what a viewer shows before it catches up. An override put
  // as the owner copy would put it makes every viewer copy say that it has
  // lost control; once the viewer has said so twice, the second time for an
  // override put after it had joined, it has handled everything it fetched.
  for (int round = 0; round < 2; ++round) {
    const bool heard = norvtest::pollUntil(
        [&] {
          probe.sendPut(path.c_str(), Norv_activeTestUI_c::CONTROL, Norv_eventHandler_c::OVERRIDE_CONTROL,
                        sizeof Norv_eventHandler_c::OVERRIDE_CONTROL);
          return answerMessageBoxes(peer.pid(), viewerWindow, 2000);
        },
        kWaitMs);
    ASSERT_TRUE(heard) << "the viewer copy did not join the session";
  }
  EXPECT_EQ(shownTestType(viewerWindow, "tcp"), "tcp");

  session.kill();
  ASSERT_TRUE(session.start(Norv_collab_eventDBclient_c::EVENTDB_SERVER_PORT)) << session.error();
  // Both copies say that the server was lost.
  EXPECT_TRUE(answerMessageBoxes(panel.pid(), ownerWindow));
  EXPECT_TRUE(answerMessageBoxes(peer.pid(), viewerWindow));
  click(ownerWindow, 250, 330);
  ASSERT_EQ(shownTestType(ownerWindow, "udp"), "udp");
  ASSERT_EQ(probe.reconnect("127.0.0.1", session.port()), TESSRAdb_client_c::OK);
  ASSERT_TRUE(shareByClicks()) << "the owner did not share again";
  announceSession(perHost.port(), session.port());
  EXPECT_EQ(shownTestType(viewerWindow, "udp"), "udp");
  EXPECT_EQ(windowsOf(peer.pid()), 1) << "a box is left open";

  EXPECT_TRUE(norvtest::closeWindow(viewerWindow));
  EXPECT_EQ(peer.wait(10000), 0);
  EXPECT_TRUE(norvtest::closeWindow(ownerWindow));
  EXPECT_EQ(panel.wait(10000), 0);
}

// Reads the program's output until `marker` has shown `times` times (true)
// or timeoutMs passed.
bool shownTimes(Program& program, const std::string& marker, int times, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int seen = 0;
    for (size_t at = program.output().find(marker); at != std::string::npos; at = program.output().find(marker, at + 1))
      ++seen;
    if (seen >= times) return true;
    if (Clock::now() > end) return false;
    program.waitFor("\x01", 200);  // takes in what has come
  }
}

// The test daemon of this host (on its real port, in the private network),
// with the real bandwidth test plug-in; with `tpserver`, also a tpserver
// there. False when either does not come up.
bool startTestMachine(Program& daemon, Program* tpserver) {
  const std::string port = std::to_string(Norv_tpmeter_c::TPSERVER_DEFAULT_PORT);
  return daemon.start({norvtest::program("benchdaemon"), "--home", norvtest::buildHome(), "--once"}) &&
         daemon.waitFor("Test daemon listening on port", 20000) &&
         (!tpserver || (tpserver->start({norvtest::program("tpserver"), "--port", port, "--bind", "127.0.0.1"}) &&
                        tpserver->waitFor(port, 20000)));
}

// Start pressed again while the test it started runs: the real window
// says so in a message box of its own (its text is checked through the
// driven window), and no second test reaches the logger.
TEST_F(Programs, ASecondStartWhileATestRunsShowsAMessage) {
  Program daemon, tpserver;
  ASSERT_TRUE(startTestMachine(daemon, &tpserver)) << daemon.output() << tpserver.output();
  Program panel;
  const std::string window = openPanel(panel);
  ASSERT_NE(window, "") << panel.output();
  // Show Graph off, so that the logger's plot window does not cover Start.
  click(window, 150, 422);
  click(window, 170, 377);  // Start
  ASSERT_TRUE(panel.waitFor("graph hidden", 20000)) << panel.output();
  EXPECT_EQ(windowsOf(panel.pid()), 1);
  click(window, 170, 377);
  EXPECT_EQ(windowsOfOnceThereAre(panel.pid(), 2), 2) << panel.output();
  EXPECT_TRUE(panel.waitFor("Start refused: a test is already running", 5000)) << panel.output();
  EXPECT_EQ(panel.output().find("runscribe: test \"Tpmeter test\" again"), std::string::npos) << panel.output();
}

// A test that ends by itself (here: no tpserver answers) ends in the window
// too: the logger shows the engine's reason and tells its window, and the
// next Start runs a new test at once, with no Kill in between.
TEST_F(Programs, AStartAfterATestThatEndedByItselfRunsAtOnceAndTheLoggerSaysWhy) {
  Program daemon;
  ASSERT_TRUE(startTestMachine(daemon, nullptr)) << daemon.output();
  Program panel;
  const std::string window = openPanel(panel);
  ASSERT_NE(window, "") << panel.output();
  click(window, 150, 422);  // Show Graph off: the plot window would cover Start
  click(window, 170, 377);  // Start
  EXPECT_TRUE(panel.waitFor("runscribe: test daemon: The test stopped by itself (exit status 1): "
                            "establish_control: control socket connect failed: Connection refused",
                            20000))
      << panel.output();
  ASSERT_TRUE(panel.waitFor("The test has ended; Start runs a new one", 10000)) << panel.output();

  click(window, 170, 377);
  EXPECT_TRUE(panel.waitFor("runscribe: test \"Tpmeter test\" again", 10000)) << panel.output();
  EXPECT_TRUE(shownTimes(daemon, "Measuring in process", 2, 10000)) << "the second Start ran no test: "
                                                                      << daemon.output();
  EXPECT_EQ(panel.output().find("Start refused"), std::string::npos) << panel.output();
  EXPECT_EQ(windowsOf(panel.pid()), 1) << "a message box came up";
}

// A Packet Size that is not a number: the real window says so in a
// message box of its own, and no test starts (no logger, no plot).
TEST_F(Programs, APacketSizeThatIsNotANumberIsRefusedAndNoTestStarts) {
  Program panel;
  const std::string window = openPanel(panel);
  ASSERT_NE(window, "") << panel.output();
  typeInto(window, 227, 202, "abc");  // Packet Size
  click(window, 170, 377);  // Start
  EXPECT_TRUE(panel.waitFor("Start refused: Packet Size must be a whole number of bytes from 1 to", 20000))
      << panel.output();
  EXPECT_EQ(windowsOfOnceThereAre(panel.pid(), 2), 2) << "the message box";
  EXPECT_FALSE(panel.waitFor("runscribe", 1000)) << panel.output();
  EXPECT_EQ(run({"/usr/bin/xdotool", "search", "--name", kPlotName}), "") << "no plot";
}

// Whether the window's Show Graph box shows its check mark, once it shows
// `checked` (or time ran out: what it shows then). The mark is drawn dark
// inside the box, which is white when clear.
bool showGraphChecked(const std::string& window, bool checked) {
  bool shown = !checked;
  norvtest::pollUntil(
      [&] {
        const std::string pixels = norvtest::windowPixels(window, 144, 417, 10, 10);
        int dark = 0;
        for (size_t at = 0; at + 4 <= pixels.size(); at += 4) {
          uint32_t p = 0;
          std::memcpy(&p, pixels.data() + at, 4);
          if ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255) < 180) ++dark;
        }
        shown = dark > 5;
        return shown == checked;
      },
      kWaitMs);
  return shown;
}

// True once no results plot is shown.
bool noPlotShown() {
  return norvtest::pollUntil(
      [] { return run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", kPlotName}) == ""; }, kWaitMs);
}

// The results plot, moved beside the panel so that it does not cover the
// panel's buttons; "" when none is shown within 20 s.
std::string plotBesidePanel() {
  const std::string plot = norvtest::windowNamed(kPlotName, kWaitMs);
  if (!plot.empty()) run({"/usr/bin/xdotool", "windowmove", "--sync", plot, "480", "0"});
  return plot;
}

// True once the logger, which prints on the panel's output, has printed a
// graph point ("x y") after the first `from` bytes of it (within 60 s).
bool pointPrintedAfter(Program& panel, size_t from) {
  const std::regex point("\n[0-9]+\\.[0-9]{6} [0-9.e+-]+\n");
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (!std::regex_search(panel.output().substr(from), point)) {
    if (Clock::now() > end) return false;
    panel.waitFor("\x01", 200);  // takes in what has come
  }
  return true;
}

// The user closes the results plot (by its close button, or Escape): it
// hides and the test goes on; the window's Show Graph box clears with it,
// so that one click shows the plot again. A new Start after the plot was
// closed keeps the new test's plot hidden, as the box says.
TEST_F(Programs, AClosedPlotClearsShowGraphAndOneClickShowsItAgain) {
  Program daemon, tpserver;
  ASSERT_TRUE(startTestMachine(daemon, &tpserver)) << daemon.output() << tpserver.output();
  Program panel;
  const std::string window = openPanel(panel);
  ASSERT_NE(window, "") << panel.output();
  ASSERT_TRUE(showGraphChecked(window, true));
  click(window, 170, 377);  // Start
  std::string plot = plotBesidePanel();
  ASSERT_NE(plot, "") << panel.output();

  const struct {
    const char* how;
    std::vector<std::string> command;  // the plot's window id follows
  } closings[] = {
      {"WM_DELETE_WINDOW", {}},
      {"Escape", {"/usr/bin/xdotool", "windowfocus", "--sync"}},
  };
  for (const auto& closing : closings) {
    SCOPED_TRACE(closing.how);
    if (closing.command.empty()) {
      ASSERT_TRUE(norvtest::closeWindow(plot));
    } else {
      std::vector<std::string> command = closing.command;
      command.insert(command.end(), {plot, "key", "Escape"});
      run(command);
    }
    EXPECT_TRUE(noPlotShown()) << panel.output();
    EXPECT_FALSE(showGraphChecked(window, false)) << "Show Graph still checked: " << panel.output();
    click(window, 150, 422);  // Show Graph, once
    plot = plotBesidePanel();
    ASSERT_NE(plot, "") << "one click did not show the plot again: " << panel.output();
    EXPECT_TRUE(showGraphChecked(window, true));
  }

  // Hidden, the plot's logger goes on taking the test's points.
  ASSERT_TRUE(norvtest::closeWindow(plot));
  ASSERT_FALSE(showGraphChecked(window, false));
  const size_t closedAt = panel.output().size();
  EXPECT_TRUE(pointPrintedAfter(panel, closedAt)) << panel.output();
  EXPECT_EQ(panel.output().find("The test has ended"), std::string::npos) << panel.output();
  click(window, 280, 377);  // Kill
  ASSERT_TRUE(panel.waitFor("runscribe: kill received", kWaitMs)) << panel.output();
  const size_t restartedAt = panel.output().size();
  click(window, 170, 377);  // Start
  ASSERT_TRUE(panel.waitFor("runscribe: test \"Tpmeter test\" again", kWaitMs)) << panel.output();
  // A point of the new test is logged after its plot would have been shown.
  EXPECT_TRUE(pointPrintedAfter(panel, restartedAt)) << panel.output();
  EXPECT_EQ(norvtest::windowNamed(kPlotName, 1000), "") << "the new test's plot is shown";
  EXPECT_FALSE(showGraphChecked(window, false));
  click(window, 150, 422);
  EXPECT_NE(plotBesidePanel(), "") << panel.output();
  EXPECT_TRUE(showGraphChecked(window, true));
}

// The test in the place of a window's logger: it connects to the window's
// logger port while the window listens there, before the runscribe the
// window starts can (the window takes the first connection), and then says
// what the test wants the window to hear from its logger.
class StandInLogger {
 public:
  ~StandInLogger() {
    if (fd_ >= 0) close(fd_);
  }
  // Tries, from now for 20 s, every port of the counter range (nothing else
  // listens there in this network) until a window takes the connection,
  // then reads the window's stream header. False when no window took it or
  // the window's own logger came first (the connection is then refused).
  bool connectWhileTheWindowListens() {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (fd_ < 0 && Clock::now() < end)
      for (int port = Norv_collab_test_c::DEFAULT_RUNSCRIBE_PORT;
           fd_ < 0 && port <= Norv_collab_test_c::LAST_RUNSCRIBE_PORT; ++port)
        fd_ = connectTo(port);
    return fd_ >= 0 && receive(Norv_collab_test_c::STREAM_HEADER_SIZE, 10000);
  }
  bool send(const std::string& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // True once the window has closed the connection (within timeoutMs);
  // what it still sends meanwhile is taken in.
  bool closedByWindow(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (!receive(received_.size() + 1, static_cast<int>(std::max<long long>(left, 0)))) return !timedOut_;
    }
  }

 private:
  static int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }
  // Reads until `total` bytes came in all; false on the end of the stream,
  // an error, or after timeoutMs (timedOut_).
  bool receive(size_t total, int timeoutMs) {
    timedOut_ = false;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.size() < total) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left < 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
        timedOut_ = true;
        return false;
      }
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      received_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  std::string received_;
  bool timedOut_ = false;
};

// The CPU time process `pid` uses over the next `ms` milliseconds.
long cpuMsOver(pid_t pid, int ms) {
  const long before = norvtest::cpuMs(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return norvtest::cpuMs(pid) - before;
}

// A notice from the logger may come in pieces. While one is not whole, the
// window waits for the rest without spinning on its readable connection: a
// notice whose rest comes within 2 s is taken (here: its test has ended);
// one left unfinished for 2 s marks a broken logger, which the window drops
// by closing the connection, and the window goes on. A notice about no
// Start of the window (number 0) is passed over.
TEST_F(Programs, ALoggerNoticeInPiecesIsTakenWithoutSpinningAndOneLeftUnfinishedDropsTheLogger) {
  Program panel;
  std::string window;
  std::unique_ptr<StandInLogger> logger;
  bool connected = false;
  // Should the window's own runscribe come first, a new window tries again.
  for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
    if (attempt > 0) std::printf("The window's own logger came first; a new window tries again\n");
    panel.stop();
    window = openPanel(panel, attempt);
    ASSERT_NE(window, "") << panel.output();
    logger = std::make_unique<StandInLogger>();
    std::thread connecting([&] { connected = logger->connectWhileTheWindowListens(); });
    click(window, 170, 377);  // Start
    connecting.join();
  }
  ASSERT_TRUE(connected) << panel.output();
  const int kDeadlineMs = 2000;
  const std::string ended = norvtest::Wire().i32(Norv_collab_test_c::TEST_ENDED).i32(1).bytes;

  ASSERT_TRUE(logger->send(norvtest::Wire().i32(Norv_collab_test_c::HIDE_GRAPH).i32(0).bytes));
  ASSERT_TRUE(logger->send(ended.substr(0, 3)));
  const long spentWaiting = cpuMsOver(panel.pid(), kDeadlineMs * 3 / 4);
  EXPECT_LT(spentWaiting, kDeadlineMs / 4) << "ms of CPU while 3 bytes of a notice waited for the rest";
  ASSERT_TRUE(logger->send(ended.substr(3)));
  EXPECT_TRUE(panel.waitFor("The test has ended; Start runs a new one", 10000)) << panel.output();
  EXPECT_EQ(panel.output().find("The results plot was closed"), std::string::npos) << panel.output();

  ASSERT_TRUE(logger->send(ended.substr(0, 3)));
  const auto begun = Clock::now();
  const long spentLeft = cpuMsOver(panel.pid(), kDeadlineMs * 3 / 4);
  EXPECT_LT(spentLeft, kDeadlineMs / 4) << "ms of CPU while 3 bytes of a notice waited for the rest";
  ASSERT_TRUE(logger->closedByWindow(10000)) << "the logger was not dropped: " << panel.output();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count(),
            kDeadlineMs - 100)
      << "dropped before its time";
  EXPECT_TRUE(panel.waitFor("The test logger left a notice unfinished for 2 s; it was dropped", 5000))
      << panel.output();
  std::printf("CPU of the window while a notice was unfinished: %ld ms and %ld ms in %d ms\n", spentWaiting,
              spentLeft, kDeadlineMs * 3 / 4);
  EXPECT_TRUE(norvtest::closeWindow(window));
  EXPECT_EQ(panel.wait(10000), 0) << panel.output();
}

// How many processes still run under the test machine's daemon and tpserver.
std::string leftUnder(const Program& daemon, const Program& tpserver) {
  return std::to_string(norvtest::childrenOf(daemon.pid()).size()) + " measuring, " +
         std::to_string(norvtest::childrenOf(tpserver.pid()).size()) + " tpserver worker(s)";
}

// A window closed while its test measures takes the test with it: its
// logger ends with the window, and the test daemon ends the test that
// logger sent, so that within seconds neither the measuring process nor
// the tpserver's worker of it remains, and the next window's Start runs a
// new test (not refused, its results arrive). The test is long, so that a
// receiver waiting out its length would still be there.
TEST_F(Programs, ClosingTheWindowOfARunningTestEndsItsMeasurementAndTpserverWorker) {
  const struct {
    const char* stream;
    const char* shown;  // as shownTestType says
    int radioX;
  } streams[] = {{"TCP", "tcp", 170}, {"UDP", "udp", 250}};
  int number = 0;
  for (const auto& s : streams) {
    SCOPED_TRACE(s.stream);
    Program daemon, tpserver;
    ASSERT_TRUE(startTestMachine(daemon, &tpserver)) << daemon.output() << tpserver.output();
    Program panel;
    const std::string window = openPanel(panel, number++);
    ASSERT_NE(window, "") << panel.output();
    click(window, 150, 422);  // Show Graph off: the plot window would cover Start
    click(window, s.radioX, 330);
    ASSERT_EQ(shownTestType(window, s.shown), s.shown);
    typeInto(window, 227, 242, "30");  // Test duration
    click(window, 170, 377);           // Start
    ASSERT_TRUE(daemon.waitFor("Measuring in process", 20000)) << daemon.output() << panel.output();
    ASSERT_TRUE(norvtest::pollUntil([&] { return !norvtest::childrenOf(tpserver.pid()).empty(); }, 20000))
        << "the measurement reached no tpserver: " << daemon.output() << tpserver.output();

    ASSERT_TRUE(norvtest::closeWindow(window));
    const auto closed = Clock::now();
    EXPECT_EQ(panel.wait(10000), 0) << panel.output();
    const bool ended = norvtest::pollUntil(
        [&] { return norvtest::childrenOf(daemon.pid()).empty() && norvtest::childrenOf(tpserver.pid()).empty(); },
        10000);
    EXPECT_TRUE(ended) << leftUnder(daemon, tpserver) << " 10 s after the close\n"
                       << daemon.output() << tpserver.output();
    if (ended)
      std::printf("%s: nothing of the test ran %lld ms after the close\n", s.stream,
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count()));

    Program next;
    const std::string nextWindow = openPanel(next, number++);
    ASSERT_NE(nextWindow, "") << next.output();
    click(nextWindow, 150, 422);
    click(nextWindow, 170, 377);
    // The first point of a test: its time line starts at 0.
    EXPECT_TRUE(next.waitFor("\n0.000000 ", 30000)) << next.output() << daemon.output();
    EXPECT_TRUE(shownTimes(daemon, "Measuring in process", 2, 1000)) << daemon.output();
    for (const char* refusal : {"refused", "already running"})
      EXPECT_EQ(next.output().find(refusal), std::string::npos) << next.output();
    EXPECT_TRUE(norvtest::closeWindow(nextWindow));
    EXPECT_EQ(next.wait(10000), 0) << next.output();
  }
}

}  // namespace
