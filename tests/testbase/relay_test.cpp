// Whole relays on loopback: a window-side test object, real runscribe
// processes and a real benchdaemon running the Fixed test plug-in; and
// broken or hostile callers of the daemon.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_testDaemon_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "TESSRAtest_hooks.h"
#include "norv_callers.h"
#include "norv_test_paths.h"
#include "norv_wire.h"
#include "testbase_env.h"

using norvtest::Wire;

namespace {

using Test_c = Norv_collab_test_c;
using Link = TESSRAnet_tcpReflectorClient_c;

struct WindowSide : Test_c {
  explicit WindowSide(int mode = INITIATE_TEST) { setControlHandle(mode); }
  ~WindowSide() { dropLogger(); }
};

// The points every runscribe of the home recorded, one vector per logger.
std::vector<std::vector<std::string>> pointsIn(const testbase::TempHome& home) {
  std::vector<std::vector<std::string>> all;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    if (entry.path().filename().string().rfind("points-", 0) != 0) continue;
    std::vector<std::string> lines;
    std::istringstream in(norvtest::readFile(entry.path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    all.push_back(lines);
  }
  return all;
}

size_t pointsOfLogger(const testbase::TempHome& home, size_t logger) {
  auto all = pointsIn(home);
  return logger < all.size() ? all[logger].size() : 0;
}

// True once no process `pid` exists (it was reaped, or never was).
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// True while process `pid` is stopped (by SIGSTOP).
bool processStopped(pid_t pid) {
  const std::string stat = norvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

// The parent of process `pid` (-1 when there is no such process).
pid_t parentOf(pid_t pid) {
  const std::string stat = norvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(stat.c_str() + end + 4));
}

// True when the daemon has closed fd (within timeoutMs); what it sent
// meanwhile (results go to every caller) is passed over.
bool closedByDaemon(int fd, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
    char bytes[4096];
    const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

std::vector<char*> wordsOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  return argv;
}

// Hands the words to the window side's logger as a Fixed test.
void startFixed(Test_c& window, std::vector<std::string> words) {
  std::vector<char*> argv = wordsOf(words);
  const int size = static_cast<int>(Test_c::packParameterBlock(static_cast<int>(argv.size()), argv.data()).size());
  window.initTest("Fixed", "127.0.0.1", Test_c::NOT_A_SCRIPT, nullptr, size);
  window.runThisTest(static_cast<int>(argv.size()), argv.data());
}

class Relay : public ::testing::Test {
 protected:
  void SetUp() override { testbase::mapCounterPortsToFreePorts(); }
  void TearDown() override { TESSRAtest_clearAll(); }
  void startDaemon(const std::vector<std::string>& args) {
    daemonPort = testbase::startBenchdaemon(daemon, home, args);
    ASSERT_GT(daemonPort, 0);
    home.useRealLogger(daemonPort);
  }
  // The next line of the daemon's report holding `marker` ("" when none
  // came within timeoutMs).
  std::string daemonSays(const std::string& marker, int timeoutMs = 20000) {
    std::string line;
    while (daemon.readLine(&line, timeoutMs))
      if (line.find(marker) != std::string::npos) return line;
    return "";
  }
  // The process the daemon reports in its next line holding `marker`.
  pid_t reportedProcess(const std::string& marker) {
    const std::string line = daemonSays(marker);
    return line.empty() ? -1 : std::atoi(line.c_str() + line.find(marker) + marker.size());
  }
  bool loggersSaid(const std::string& text, int timeoutMs = 20000) {
    return norvtest::pollUntil([&] { return testbase::loggerOutput(home).find(text) != std::string::npos; },
                             timeoutMs);
  }
  // A raw logger link to the daemon.
  std::unique_ptr<Link> link() {
    auto l = std::make_unique<Link>();
    EXPECT_EQ(Link::OK, l->connectToServer("127.0.0.1", daemonPort));
    return l;
  }
  static void send(Link& l, const std::string& bytes) {
    int size = static_cast<int>(bytes.size());
    EXPECT_EQ(Link::OK, l.write(bytes.data(), &size));
  }
  static int readStatus(Link& l, std::string* message = nullptr) {
    char* data = nullptr;
    int size = 0;
    int status = l.read(&data, &size, Link::BLOCKING, 10000);
    if (message && data) message->assign(data, static_cast<size_t>(size));
    delete[] data;
    return status;
  }
  // A Fixed test: its test message, then its parameters ("-x").
  static std::string fixedTestMessage() {
    const std::vector<char> test = Test_c::packTestMessage(Test_c::NOT_A_SCRIPT, "Fixed");
    return std::string(test.begin(), test.end());
  }
  static std::string fixedTestParameters() { return Wire().i32(1).i32(2).raw("-x").bytes; }
  static void sendFixedTest(Link& l) {
    send(l, fixedTestMessage());
    send(l, fixedTestParameters());
  }
  // Sends a Fixed test on a raw link; true once its first result came
  // within timeoutMs.
  bool fixedTestServed(Link& l, int timeoutMs) {
    sendFixedTest(l);
    return resultCame(l, timeoutMs);
  }
  // True when the next message on l, within timeoutMs, is a Fixed test's
  // result.
  static bool resultCame(Link& l, int timeoutMs) {
    char* data = nullptr;
    int size = 0;
    const int status = l.read(&data, &size, Link::BLOCKING, timeoutMs);
    const bool result = status == Link::OK && size == 20 && Wire().i32(9).bytes == std::string(data, 4);
    delete[] data;
    return result;
  }
  // The code and text of the next daemon notice on l, skipping results
  // ({0, ""} when none came within 10 s).
  static std::pair<int, std::string> nextNotice(Link& l) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string message;
    int code = 0;
    std::string text;
    while (std::chrono::steady_clock::now() < end && readStatus(l, &message) == Link::OK)
      if (Test_c::unpackDaemonNotice(message.data(), static_cast<int>(message.size()), code, text))
        return {code, text};
    return {0, ""};
  }
  // n connections to the daemon that each begin a request and leave it
  // unfinished: half a frame, half a length and, with testMessages, a test
  // message without its parameters.
  std::vector<int> unfinishedRequests(int n, bool testMessages = true) {
    const std::string test = fixedTestMessage();
    const std::string halves[] = {
        Wire().i32(51).raw("ab").bytes,                                 // a frame cut short
        Wire().i32(static_cast<int>(test.size())).bytes.substr(0, 2),  // half a length
        Wire().i32(static_cast<int>(test.size())).raw(test).bytes,     // no parameters
    };
    std::vector<int> held;
    for (int i = 0; i < n; ++i) {
      const int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", daemonPort);
      EXPECT_GE(fd, 0);
      if (fd < 0) break;
      const std::string& half = halves[i % (testMessages ? 3 : 2)];
      EXPECT_EQ(static_cast<ssize_t>(half.size()), write(fd, half.data(), half.size()));
      held.push_back(fd);
    }
    return held;
  }
  // How many of `held` the daemon has closed; `closed` keeps which.
  static int closedSoFar(const std::vector<int>& held, std::vector<bool>& closed) {
    int n = 0;
    for (size_t i = 0; i < held.size(); ++i) n += (closed[i] = closed[i] || closedByDaemon(held[i], 0)) ? 1 : 0;
    return n;
  }
  // Closes `held`, each of which the daemon must have closed by then or
  // close within timeoutMs (`closed`: those it has closed already).
  static void expectClosedByDaemon(const std::vector<int>& held, const std::vector<bool>& closed, int timeoutMs) {
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_TRUE(closed[i] || closedByDaemon(held[i], timeoutMs)) << i;
      close(held[i]);
    }
  }

  testbase::TempHome home;
  norvtest::ChildProcess daemon;
  int daemonPort = 0;
};

TEST_F(Relay, ResultsReachEveryLoggerAndAKillEndsTheTestNotTheDaemon) {
  startDaemon({"--port", "0", "--once"});
  const std::string wordsFile = home.file("words.txt");
  WindowSide owner;
  owner.setTitle("relay");
  owner.setThePath("host_tpmeter_test_1");
  startFixed(owner, {"record", wordsFile, "-x"});
  ASSERT_TRUE(norvtest::pollUntil([&] { return pointsOfLogger(home, 0) >= 2; }, 20000));
  auto points = pointsIn(home)[0];
  EXPECT_EQ("0.000000 42.5", points[0]);
  EXPECT_GT(std::stod(points[1]), 0.0);
  EXPECT_EQ("record\n" + wordsFile + "\n-x\n", norvtest::readFile(wordsFile));

  // Starting again while the test runs neither kills it nor starts a second.
  startFixed(owner, {"record", wordsFile, "-x"});
  size_t seen = pointsOfLogger(home, 0);
  ASSERT_TRUE(norvtest::pollUntil([&] { return pointsOfLogger(home, 0) >= seen + 3; }, 20000));
  EXPECT_TRUE(daemon.running());

  // A viewer's listening logger joins late and gets the results from then on.
  WindowSide viewer(Test_c::LISTEN_TO_TEST);
  viewer.setThePath("host_tpmeter_test_1");
  startFixed(viewer, {"record", wordsFile, "-x"});
  ASSERT_TRUE(norvtest::pollUntil([&] { return pointsIn(home).size() == 2; }, 20000));
  auto loggers = pointsIn(home);
  const size_t late = loggers[0].size() > loggers[1].size() ? 1 : 0;
  const size_t early = 1 - late;
  ASSERT_TRUE(norvtest::pollUntil([&] { return pointsOfLogger(home, late) >= 2; }, 20000));
  EXPECT_EQ("0.000000 42.5", pointsIn(home)[late][0]);

  // Its kill ends the test just as the owner's would; both loggers hear of
  // it, and the daemon stays for the next test.
  viewer.sendKillCommand();
  EXPECT_NE(daemonSays("The test has ended"), "");
  ASSERT_TRUE(norvtest::pollUntil(
      [&] {
        const std::string said = testbase::loggerOutput(home);
        const size_t first = said.find("test daemon: The test was killed.");
        return first != std::string::npos && said.find("test daemon: The test was killed.", first + 1) != std::string::npos;
      },
      20000))
      << testbase::loggerOutput(home);
  EXPECT_TRUE(daemon.running());

  // A second test on the same loggers starts their time lines at 0 again.
  const size_t before[2] = {pointsOfLogger(home, 0), pointsOfLogger(home, 1)};
  startFixed(owner, {"-x"});
  for (size_t logger : {early, late}) {
    SCOPED_TRACE(logger);
    ASSERT_TRUE(norvtest::pollUntil([&] { return pointsOfLogger(home, logger) >= before[logger] + 2; }, 20000));
    EXPECT_EQ("0.000000 42.5", pointsIn(home)[logger][before[logger]]);
  }
  daemon.terminate();
}

size_t allPoints(const testbase::TempHome& home) {
  size_t n = 0;
  for (const auto& lines : pointsIn(home)) n += lines.size();
  return n;
}

// The logger appends to the log file that the window names, in its working
// directory; a name that could reach elsewhere (another directory, a link)
// writes nothing there, and the test runs all the same.
TEST_F(Relay, TheLogFileNamedInTheWindowGetsThePointsWhenItIsAPlainName) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  fs::create_directories(home.file("work/sub"));
  fs::current_path(home.file("work"));
  { std::ofstream(home.file("work/kept.log")) << "earlier line\n"; }
  { std::ofstream(home.file("target")) << ""; }
  fs::create_symlink(home.file("target"), home.file("work/link.log"));

  const struct {
    const char* name;
    std::string written;  // the file that must hold the points, or ""
    std::vector<std::string> untouched;
  } cases[] = {
      {"kept.log", home.file("work/kept.log"), {}},
      {"new.log", home.file("work/new.log"), {}},
      {"link.log", "", {home.file("target")}},
      {"sub/x.log", "", {home.file("work/sub/x.log")}},
      {"../up.log", "", {home.file("up.log")}},
  };
  std::string w0 = "-x";
  char* words[] = {&w0[0]};
  const int size = static_cast<int>(Test_c::packParameterBlock(1, words).size());
  startDaemon({"--port", "0", "--once"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t base = allPoints(home);
    {
      WindowSide owner;
      owner.initTest("Fixed", "127.0.0.1", Test_c::NOT_A_SCRIPT, c.name, size);
      owner.runThisTest(1, words);
      ASSERT_TRUE(norvtest::pollUntil([&] { return allPoints(home) >= base + 2; }, 20000));
      owner.sendKillCommand();
      EXPECT_NE(daemonSays("The test has ended"), "");
    }
    if (!c.written.empty()) {
      ASSERT_TRUE(norvtest::pollUntil(
          [&] { return norvtest::readFile(c.written).find("0.000000 42.5\n") != std::string::npos; }, 10000));
      if (std::string(c.name) == "kept.log") {
        EXPECT_EQ(0u, norvtest::readFile(c.written).rfind("earlier line\n", 0));
      }
    }
    for (const std::string& path : c.untouched)
      EXPECT_TRUE(!testbase::fileExists(path) || norvtest::readFile(path).empty()) << path;
  }
  EXPECT_TRUE(fs::is_symlink(home.file("work/link.log")));
  fs::current_path(before);
}

// A kill ends a long measurement at once, and a test started right after
// the kill runs and brings its results.
TEST_F(Relay, AKillEndsAMeasurementAtOnceAndAStartRightAfterItRuns) {
  startDaemon({"--port", "0", "--once"});
  WindowSide owner;
  startFixed(owner, {"hold", "60"});
  const pid_t measuring = reportedProcess("Measuring in process ");
  ASSERT_GT(measuring, 0);
  ASSERT_FALSE(processGone(measuring));

  const auto killed = std::chrono::steady_clock::now();
  owner.sendKillCommand();
  startFixed(owner, {"-x"});
  ASSERT_TRUE(norvtest::pollUntil([&] { return processGone(measuring); }, 10000));
  const auto took = std::chrono::steady_clock::now() - killed;
  EXPECT_LT(took, std::chrono::seconds(3));
  std::printf("the kill ended the measurement after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  ASSERT_TRUE(norvtest::pollUntil([&] { return pointsOfLogger(home, 0) >= 2; }, 20000))
      << testbase::loggerOutput(home);
  EXPECT_EQ("0.000000 42.5", pointsIn(home)[0][0]);
  EXPECT_TRUE(loggersSaid("test daemon: The test was killed."));
  EXPECT_EQ(testbase::loggerOutput(home).find("refused"), std::string::npos) << testbase::loggerOutput(home);
  // The end of the first test, heard after the second was sent, does not
  // pass for the end of the second: its Kill ends it.
  ASSERT_NE(daemonSays("The test has ended"), "");
  owner.sendKillCommand();
  EXPECT_NE(daemonSays("The test has ended"), "");
  daemon.terminate();
}

// What the real logger of a window-side test object printed and the
// points it recorded.
std::string loggerFile(const testbase::TempHome& home, Test_c& window, const char* kind) {
  return home.file(std::string(kind) + "-" + std::to_string(TESSRAtest_boundPort(window.getPortToLog())) + ".txt");
}
std::string saidBy(const testbase::TempHome& home, Test_c& window) {
  return norvtest::readFile(loggerFile(home, window, "logger"));
}
size_t pointsBy(const testbase::TempHome& home, Test_c& window) {
  const std::string points = norvtest::readFile(loggerFile(home, window, "points"));
  return static_cast<size_t>(std::count(points.begin(), points.end(), '\n'));
}

// A test's results and what the daemon tells of it go to that test's
// loggers only: the one that sent it and the listening loggers of the same
// window. A script test's logger (which names no window) and a listening
// logger of another window hear nothing of it, not even its kill.
TEST_F(Relay, ATestsResultsAndNoticesReachOnlyItsOwnLoggers) {
  startDaemon({"--port", "0", "--once", "--allow-scripts"});
  WindowSide script;
  const std::string command = "true";
  script.initTest("myscript", "127.0.0.1", Test_c::IS_A_SCRIPT, nullptr, static_cast<int>(command.size()) + 1);
  script.runThisScript(command.c_str());
  const std::string scriptEnded = "test daemon: The script test has ended (exit status 0).";
  ASSERT_TRUE(norvtest::pollUntil([&] { return saidBy(home, script).find(scriptEnded) != std::string::npos; }, 20000))
      << saidBy(home, script);

  WindowSide owner, viewer(Test_c::LISTEN_TO_TEST), other(Test_c::LISTEN_TO_TEST);
  owner.setThePath("hosta_tpmeter_test_1");
  viewer.setThePath("hosta_tpmeter_test_1");
  other.setThePath("hostb_tpmeter_test_0");
  startFixed(viewer, {"-x"});
  startFixed(other, {"-x"});
  startFixed(owner, {"-x"});
  ASSERT_TRUE(norvtest::pollUntil([&] { return pointsBy(home, owner) >= 2 && pointsBy(home, viewer) >= 2; }, 20000))
      << testbase::loggerOutput(home);
  owner.sendKillCommand();
  const std::string killed = "test daemon: The test was killed.";
  ASSERT_TRUE(norvtest::pollUntil(
      [&] {
        return saidBy(home, owner).find(killed) != std::string::npos &&
               saidBy(home, viewer).find(killed) != std::string::npos;
      },
      20000))
      << testbase::loggerOutput(home);
  // Whatever the daemon sent a logger, the logger has said before it says
  // that the daemon closed its link.
  daemon.terminate();
  const std::string linkClosed = "the test daemon closed the link";
  ASSERT_TRUE(norvtest::pollUntil(
      [&] {
        return saidBy(home, script).find(linkClosed) != std::string::npos &&
               saidBy(home, other).find(linkClosed) != std::string::npos;
      },
      20000))
      << testbase::loggerOutput(home);
  for (Test_c* bystander : {&script, &other}) {
    EXPECT_EQ(saidBy(home, *bystander).find(killed), std::string::npos) << saidBy(home, *bystander);
    EXPECT_EQ(pointsBy(home, *bystander), 0u);
  }
  EXPECT_EQ(saidBy(home, script).find(scriptEnded), saidBy(home, script).rfind(scriptEnded));
}

// The measuring process ends with the daemon that started it, also when
// the daemon is killed outright in the middle of a long measurement: run
// alone, or under benchdaemon's supervisor (which then starts a fresh
// daemon beside which the old measurement must not go on).
TEST_F(Relay, AMeasurementEndsWhenItsDaemonIsKilled) {
  for (bool once : {true, false}) {
    SCOPED_TRACE(once ? "--once" : "under the supervisor");
    testbase::TempHome here;
    std::vector<std::string> args = {"--port", "0"};
    if (once) args.push_back("--once");
    norvtest::ChildProcess benchdaemon;
    const int port = testbase::startBenchdaemon(benchdaemon, here, args);
    ASSERT_GT(port, 0);
    here.useRealLogger(port);
    WindowSide owner;
    startFixed(owner, {"hold", "60"});
    std::string line;
    const std::string marker = "Measuring in process ";
    while (line.find(marker) == std::string::npos && benchdaemon.readLine(&line, 20000)) {
    }
    ASSERT_NE(line.find(marker), std::string::npos);
    const pid_t measuring = std::atoi(line.c_str() + line.find(marker) + marker.size());
    ASSERT_GT(measuring, 0);
    const pid_t measuringDaemon = parentOf(measuring);
    ASSERT_GT(measuringDaemon, 0);
    EXPECT_EQ(measuringDaemon == benchdaemon.pid(), once);

    ASSERT_EQ(0, kill(measuringDaemon, SIGKILL));
    EXPECT_TRUE(norvtest::pollUntil([&] { return processGone(measuring); }, 10000));
    benchdaemon.terminate();
  }
}

// A test whose sender goes away (its window closed and its logger ended,
// or the logger died) can be killed by nobody: the daemon ends it as a kill
// would, measuring process or script with all it started, tells the
// window's other loggers why, and runs the next test.
TEST_F(Relay, ATestEndsWhenTheLoggerThatSentItGoes) {
  startDaemon({"--port", "0", "--once", "--allow-scripts"});
  const std::string window = "hosta_tpmeter_test_1";
  const std::vector<char> windowMessage = Test_c::packWindowMessage(window.c_str());
  const std::vector<char> script = Test_c::packTestMessage(Test_c::IS_A_SCRIPT, "myscript");
  const struct {
    const char* what;
    std::string test, parameters, started;
  } cases[] = {
      {"plug-in test", fixedTestMessage(), Wire().i32(2).i32(4).raw("hold").i32(2).raw("60").bytes,
       "Measuring in process "},
      {"script test", std::string(script.begin(), script.end()), std::string("sleep 60") + '\0',
       "Running the script in process "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sender = link();
    auto viewer = link();
    for (Link* l : {sender.get(), viewer.get()}) send(*l, std::string(windowMessage.begin(), windowMessage.end()));
    send(*sender, c.test);
    send(*sender, c.parameters);
    const pid_t started = reportedProcess(c.started);
    ASSERT_GT(started, 0);
    // Connections are read in no fixed order: the refusal of a second test
    // shows that the daemon has read the viewer's window message before it.
    sendFixedTest(*viewer);
    ASSERT_EQ(nextNotice(*viewer).first, Test_c::TEST_REFUSED);

    sender.reset();
    EXPECT_EQ(nextNotice(*viewer), std::make_pair(Test_c::TEST_ENDED, std::string("The logger that sent the test went "
                                                                                  "away; the test was ended.")));
    // A script runs in a process group of its own.
    auto groupGone = [&] { return kill(-started, 0) != 0 && errno == ESRCH; };
    EXPECT_TRUE(norvtest::pollUntil([&] { return processGone(started) && groupGone(); }, 5000))
        << "its processes live on";
    EXPECT_TRUE(fixedTestServed(*viewer, 10000)) << "the next test";
    send(*viewer, Wire().i32(Test_c::KILL_TEST).bytes);
    EXPECT_EQ(nextNotice(*viewer).first, Test_c::TEST_ENDED);
  }
  EXPECT_TRUE(daemon.running());
  daemon.terminate();
}

// A test refused because another runs: its window's Kill goes no further
// than its logger, so the test that runs is not ended by it.
TEST_F(Relay, AKillAfterARefusedTestLeavesTheRunningTestAlone) {
  startDaemon({"--port", "0", "--once"});
  WindowSide first, second;
  startFixed(first, {"-x"});
  ASSERT_TRUE(norvtest::pollUntil([&] { return pointsOfLogger(home, 0) >= 1; }, 20000));
  startFixed(second, {"-x"});
  ASSERT_TRUE(loggersSaid("test daemon: A test is already running on this test machine"))
      << testbase::loggerOutput(home);
  second.sendKillCommand();
  ASSERT_TRUE(loggersSaid("No test of this logger is running; the kill was not forwarded"));
  // The running test goes on; its results reach its own logger only.
  const size_t seen = pointsBy(home, first);
  EXPECT_TRUE(norvtest::pollUntil([&] { return pointsBy(home, first) >= seen + 3; }, 20000));
  EXPECT_EQ(pointsBy(home, second), 0u);
  EXPECT_EQ(testbase::loggerOutput(home).find("The test was killed."), std::string::npos);
  daemon.terminate();
}

// Without --allow-scripts a script test runs nothing and its logger is told
// why; with it, the script runs once and a kill ends it with everything it
// started. Either way the daemon then serves the next test.
TEST_F(Relay, ScriptTestsRunOnlyWhereAllowedAndTheDaemonServesOn) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "--allow-scripts" : "scripts not allowed");
    testbase::TempHome here;
    std::vector<std::string> args = {"--port", "0", "--once"};
    if (allowed) args.push_back("--allow-scripts");
    norvtest::ChildProcess scriptDaemon;
    const int port = testbase::startBenchdaemon(scriptDaemon, here, args);
    ASSERT_GT(port, 0);
    here.useRealLogger(port);
    auto said = [&](const std::string& text) {
      return norvtest::pollUntil([&] { return testbase::loggerOutput(here).find(text) != std::string::npos; }, 20000);
    };

    // It notes which signals it ignores: none of the daemon's ignored ones.
    const std::string marker = here.file("ran");
    const std::string command = "grep SigIgn /proc/$$/status >> '" + marker + "'";
    WindowSide owner;
    owner.initTest("myscript", "127.0.0.1", Test_c::IS_A_SCRIPT, nullptr, static_cast<int>(command.size()) + 1);
    owner.runThisScript(command.c_str());
    if (allowed) {
      EXPECT_TRUE(said("test daemon: The script test has ended (exit status 0)."));
      const std::string ran = norvtest::readFile(marker);
      ASSERT_EQ(ran.rfind("SigIgn:", 0), 0u) << ran;
      EXPECT_EQ(ran.find('\n'), ran.size() - 1) << "ran once: " << ran;
      EXPECT_EQ(std::stoull(ran.substr(7), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ran;
    } else {
      EXPECT_TRUE(said("test daemon: This test machine does not run script tests")) << testbase::loggerOutput(here);
      EXPECT_FALSE(testbase::fileExists(marker));
    }

    // A script that runs on is ended, with all it started, by a kill and
    // by the end of the daemon.
    auto startSlowScript = [&](const std::string& started) -> pid_t {
      const std::string slow = "touch '" + started + "'; sleep 30; touch '" + here.file("late") + "'";
      owner.initTest("myscript", "127.0.0.1", Test_c::IS_A_SCRIPT, nullptr, static_cast<int>(slow.size()) + 1);
      owner.runThisScript(slow.c_str());
      const std::string running = "Running the script in process ";
      std::string line;
      while (scriptDaemon.readLine(&line, 20000))
        if (line.find(running) != std::string::npos) break;
      if (!norvtest::pollUntil([&] { return testbase::fileExists(started); }, 20000)) return -1;
      return std::atoi(line.c_str() + line.find(running) + running.size());
    };
    auto groupGone = [](pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; };
    if (allowed) {
      const pid_t script = startSlowScript(here.file("started"));
      ASSERT_GT(script, 0);
      owner.sendKillCommand();
      EXPECT_TRUE(said("test daemon: The test was killed."));
      EXPECT_TRUE(norvtest::pollUntil([&] { return groupGone(script); }, 5000));
      EXPECT_FALSE(testbase::fileExists(here.file("late")));
    }

    // The next test is served.
    auto next = std::make_unique<Link>();
    ASSERT_EQ(Link::OK, next->connectToServer("127.0.0.1", port));
    sendFixedTest(*next);
    std::string result;
    ASSERT_EQ(Link::OK, readStatus(*next, &result));
    EXPECT_EQ(Wire().i32(9).bytes, result.substr(0, 4));
    EXPECT_TRUE(scriptDaemon.running());
    if (allowed) {
      send(*next, Wire().i32(5).bytes);
      EXPECT_EQ(nextNotice(*next).first, Test_c::TEST_ENDED);
      const pid_t script = startSlowScript(here.file("started-again"));
      ASSERT_GT(script, 0);
      EXPECT_EQ(scriptDaemon.terminate(), 0);
      EXPECT_TRUE(norvtest::pollUntil([&] { return groupGone(script); }, 5000));
    }
    scriptDaemon.terminate();
  }
}

TEST_F(Relay, HostileMessagesLeaveTheDaemonServingTheNextTest) {
  startDaemon({"--port", "0", "--once"});
  const std::string goodBlock = Wire().i32(1).i32(2).raw("-x").bytes;
  // Messages that are not a test are dropped; the sender stays connected.
  const std::pair<const char*, std::string> dropped[] = {
      {"a kill before any test", Wire().i32(5).bytes},
      {"name length beyond the message", Wire().i32(12).i32(4000).nulText("Fixed").bytes},
      {"negative name length", Wire().i32(12).i32(-2).nulText("Fixed").bytes},
      {"unknown program type", Wire().i32(5).i32(6).nulText("Fixed").bytes},
      {"empty message", std::string()},
  };
  std::vector<std::unique_ptr<Link>> kept;
  for (const auto& c : dropped) {
    SCOPED_TRACE(c.first);
    kept.push_back(link());
    send(*kept.back(), c.second);
  }
  // A test that cannot be run is refused with the reason; its parameters
  // are never taken for a test of their own.
  const std::pair<const char*, std::vector<std::string>> refused[] = {
      {"a path as plug-in name", {Wire().i32(12).i32(9).nulText("../Fixed").bytes, goodBlock}},
      {"a name with a slash", {Wire().i32(12).i32(4).nulText("a/b").bytes, goodBlock}},
      {"a missing plug-in", {Wire().i32(12).i32(8).nulText("Missing").bytes, goodBlock}},
      {"a malformed parameter block",
       {fixedTestMessage(), Wire().i32(1000000000).bytes}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.first);
    auto l = link();
    send(*l, c.second[0]);
    send(*l, c.second[1]);
    const auto notice = nextNotice(*l);
    EXPECT_EQ(notice.first, Test_c::TEST_REFUSED) << notice.second;
    EXPECT_NE(notice.second.find("Nothing was run."), std::string::npos) << notice.second;
  }
  for (unsigned prefix : {0x7fffffffu, 0xffffffffu, 64u * 1024u + 1u}) {
    SCOPED_TRACE(prefix);
    int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", daemonPort);
    ASSERT_GE(fd, 0);
    const std::string bytes = Wire().i32(static_cast<int>(prefix)).raw("abcd").bytes;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    char c;
    EXPECT_EQ(0, read(fd, &c, 1)) << "closed by the daemon";
    close(fd);
  }
  ASSERT_TRUE(daemon.running());

  auto good = link();
  ASSERT_TRUE(fixedTestServed(*good, 10000));
  // A second test while one runs is refused; the running one goes on.
  auto second = link();
  sendFixedTest(*second);
  EXPECT_EQ(nextNotice(*second).first, Test_c::TEST_REFUSED);
  send(*good, Wire().i32(5).bytes);
  EXPECT_EQ(nextNotice(*good), std::make_pair(Test_c::TEST_ENDED, std::string("The test was killed.")));
  EXPECT_TRUE(daemon.running());
  daemon.terminate();
}

// Requests begun and left unfinished (half a frame, a test message without
// its parameters) neither hold up a well-behaved caller nor keep it out when
// they fill every slot their address may hold, and each is dropped after
// about two seconds.
TEST_F(Relay, UnfinishedRequestsAreDroppedAndLockNobodyOut) {
  startDaemon({"--port", "0", "--once"});
  const std::vector<int> held = unfinishedRequests(100);
  ASSERT_EQ(held.size(), 100u);
  // All come from one address: it holds its share once the daemon has
  // taken in every one and closed the rest.
  std::vector<bool> closed(held.size(), false);
  ASSERT_TRUE(norvtest::pollUntil(
      [&] { return closedSoFar(held, closed) >= 100 - Norv_testDaemon_c::MAX_CALLERS_PER_PEER; }, 1500));

  const auto began = std::chrono::steady_clock::now();
  auto caller = link();
  ASSERT_TRUE(fixedTestServed(*caller, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));

  expectClosedByDaemon(held, closed, 5000);
  EXPECT_TRUE(daemon.running());
  daemon.terminate();
}

// A caller queued behind a burst of stalled connections from its own
// address is served: the daemon decides on each connection in the order
// they came and drops stalled callers to make room, rather than closing
// whichever finds no free slot or refusing a newcomer while the stalled
// hold the address's share.
TEST_F(Relay, ACallerQueuedBehindABurstOfStalledConnectionsIsServed) {
  startDaemon({"--port", "0", "--once"});
  // While the daemon is stopped, the burst and the caller all wait to be
  // taken in at once.
  ASSERT_EQ(0, kill(daemon.pid(), SIGSTOP));
  ASSERT_TRUE(norvtest::pollUntil([&] { return processStopped(daemon.pid()); }, 5000));
  const std::vector<int> held = unfinishedRequests(100);
  auto caller = link();
  sendFixedTest(*caller);
  ASSERT_EQ(0, kill(daemon.pid(), SIGCONT));

  EXPECT_TRUE(resultCame(*caller, 10000));
  expectClosedByDaemon(held, std::vector<bool>(held.size(), false), 5000);
  EXPECT_TRUE(daemon.running());
  daemon.terminate();
}

// A caller whose test message has come and whose parameters are on the way
// has made more progress than connections that never sent a whole message:
// those from its own address that come after it are dropped to make room,
// not the caller.
TEST_F(Relay, ACallerAwaitingItsParametersOutlastsLaterStalledConnections) {
  startDaemon({"--port", "0", "--once"});
  auto caller = link();
  send(*caller, fixedTestMessage());
  // Enough to fill the address's share and then some; each beyond it
  // makes room by dropping a stalled one.
  const int burst = Norv_testDaemon_c::MAX_CALLERS_PER_PEER + 8;
  const std::vector<int> held = unfinishedRequests(burst, false);
  ASSERT_EQ(static_cast<int>(held.size()), burst);
  std::vector<bool> closed(held.size(), false);
  ASSERT_TRUE(norvtest::pollUntil(
      [&] { return closedSoFar(held, closed) >= burst - (Norv_testDaemon_c::MAX_CALLERS_PER_PEER - 1); }, 1500));

  send(*caller, fixedTestParameters());
  EXPECT_TRUE(resultCame(*caller, 10000));
  expectClosedByDaemon(held, closed, 5000);
  daemon.terminate();
}

// One peer address can hold only its share of the slots, so it cannot keep
// callers from elsewhere out.
TEST_F(Relay, OnePeerHoldsAtMostItsShareOfTheSlots) {
  startDaemon({"--port", "0", "--once"});
  std::vector<int> idle;
  for (int i = 0; i < Norv_testDaemon_c::MAX_CALLERS_PER_PEER + 8; ++i) {
    const int fd = norvtest::connectFrom("127.0.0.2", "127.0.0.1", daemonPort);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  std::vector<bool> closed(idle.size(), false);
  auto closedNow = [&] { return closedSoFar(idle, closed); };
  EXPECT_TRUE(norvtest::pollUntil([&] { return closedNow() >= 8; }, 5000));
  // Served after the daemon has taken in all of them.
  auto caller = link();
  EXPECT_TRUE(fixedTestServed(*caller, 10000));
  EXPECT_EQ(closedNow(), 8);
  for (int fd : idle) close(fd);
  daemon.terminate();
}

// A runscribe reaching back to `window` as a test window's logger does (its
// output and error on one pipe), and the window's end of its link.
void startLogger(norvtest::ChildProcess& logger, TESSRAnet_tcpServer_c& window,
                 std::unique_ptr<TESSRAnet_tcpClient_c>& link) {
  ASSERT_EQ(1, window.init(0));
  ASSERT_TRUE(logger.start({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", norvtest::program("runscribe"), "NoPlugin",
                            std::to_string(window.getPort())}));
  for (int i = 0; i < 10 && !link; ++i) link.reset(window.checkForNewConnections(1));
  ASSERT_TRUE(link);
}

// The stream of a listening test "Title" on path "path" of 127.0.0.1, in the
// parts the logger reads one after the other: header, title, path, host.
std::vector<std::string> listeningStreamParts() {
  return {Wire()
              .i32(Test_c::LISTEN_TO_TEST)
              .i32(10)  // host, with its NUL
              .i32(0)   // parameters
              .i32(Test_c::SHOW_GRAPH)
              .i32(6)  // title
              .i32(5)  // path
              .i32(0)  // log file
              .i32(Test_c::NOT_A_SCRIPT)
              .bytes,
          Wire().nulText("Title").bytes, Wire().nulText("path").bytes, Wire().nulText("127.0.0.1").bytes};
}

// A window that sends part of the test stream and then nothing, or sends
// its parts one by one each 1.5 s after the last: the logger gives up about
// 2 s after the first byte, and says why, instead of waiting for good or
// waiting afresh for every part.
TEST(LoggerDeadline, AStreamNotWholeWithin2sOfItsFirstByteEndsTheLogger) {
  const std::vector<std::string> parts = listeningStreamParts();
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"half the header", {parts[0].substr(0, 16)}},
      {"the header and half the title", {parts[0] + parts[1].substr(0, 2)}},
      {"a part every 1.5 s", parts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TESSRAnet_tcpServer_c window;
    norvtest::ChildProcess logger;
    std::unique_ptr<TESSRAnet_tcpClient_c> link;
    ASSERT_NO_FATAL_FAILURE(startLogger(logger, window, link));
    const auto first = std::chrono::steady_clock::now();
    for (size_t i = 0; i < c.second.size(); ++i) {
      if (i > 0 && logger.wait(1500) >= 0) break;  // it gave up meanwhile
      link->write(c.second[i].data(), static_cast<int>(c.second[i].size()), TESSRAnet_tcpClient_c::BLOCKING);
    }
    EXPECT_EQ(1, logger.wait(15000));
    const auto took = std::chrono::steady_clock::now() - first;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(10));
    std::string output, line;
    while (logger.readLine(&line, 1000)) output += line + "\n";
    EXPECT_NE(std::string::npos, output.find("The test stream from the window was not complete within 2 s; gave up"))
        << output;
  }
}

// The deadline runs from the first byte, not from the connection: a window
// that connects and waits longer than the deadline before it sends the
// stream is served.
TEST(LoggerDeadline, AWindowThatWaitsBeforeItsFirstByteIsServed) {
  TESSRAnet_tcpServer_c window;
  norvtest::ChildProcess logger;
  std::unique_ptr<TESSRAnet_tcpClient_c> link;
  ASSERT_NO_FATAL_FAILURE(startLogger(logger, window, link));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::string stream;
  for (const std::string& part : listeningStreamParts()) stream += part;
  ASSERT_EQ(TESSRAnet_tcpClient_c::OK,
            link->write(stream.data(), static_cast<int>(stream.size()), TESSRAnet_tcpClient_c::BLOCKING));
  std::string output, line;
  while (output.find("runscribe: test \"Title\" path \"path\"") == std::string::npos && logger.readLine(&line, 15000))
    output += line + "\n";
  EXPECT_NE(std::string::npos, output.find("runscribe: test \"Title\" path \"path\"")) << output;
  link.reset();  // the window closes: the logger ends
  EXPECT_EQ(0, logger.wait(15000)) << output;
}

TEST(StandIns, HelpAndBadArguments) {
  for (const char* program : {"runscribe", "benchdaemon"}) {
    SCOPED_TRACE(program);
    norvtest::ChildProcess help;
    ASSERT_TRUE(help.start({norvtest::program(program), "--help"}));
    std::string line;
    ASSERT_TRUE(help.readLine(&line, 5000));
    EXPECT_NE(std::string::npos, line.find("Usage")) << line;
    EXPECT_EQ(0, help.wait(5000));
    norvtest::ChildProcess bad;
    ASSERT_TRUE(bad.start({norvtest::program(program), "--bogus"}));
    EXPECT_EQ(2, bad.wait(5000));
  }
}

}  // namespace
