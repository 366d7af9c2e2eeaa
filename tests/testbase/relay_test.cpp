// Whole relays on loopback: a window-side test object, real runscribe
// processes and a real benchdaemon running the Fixed test plug-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "TESSRAtest_hooks.h"
#include "norv_test_paths.h"
#include "testbase_env.h"

using testbase::Wire;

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
    std::istringstream in(testbase::readFile(entry.path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    all.push_back(lines);
  }
  return all;
}

size_t pointsOfLogger(const testbase::TempHome& home, size_t logger) {
  auto all = pointsIn(home);
  return logger < all.size() ? all[logger].size() : 0;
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

  testbase::TempHome home;
  norvtest::ChildProcess daemon;
  int daemonPort = 0;
};

TEST_F(Relay, ResultsReachEveryLoggerAndAKillEndsTheDaemon) {
  startDaemon({"--port", "0", "--once"});
  const std::string wordsFile = home.file("words.txt");
  std::string w0 = "record", w2 = "-x";
  char* words[] = {&w0[0], const_cast<char*>(wordsFile.c_str()), &w2[0]};
  const int size = static_cast<int>(Test_c::packParameterBlock(3, words).size());

  WindowSide owner;
  owner.setTitle("relay");
  owner.setThePath("host_tpmeter_test_1");
  owner.initTest("Fixed", "127.0.0.1", Test_c::NOT_A_SCRIPT, nullptr, size);
  owner.runThisTest(3, words);
  ASSERT_TRUE(testbase::waitFor([&] { return pointsOfLogger(home, 0) >= 2; }, 20000));
  auto points = pointsIn(home)[0];
  EXPECT_EQ("0.000000 42.5", points[0]);
  EXPECT_GT(std::stod(points[1]), 0.0);
  EXPECT_EQ("record\n" + wordsFile + "\n-x\n", testbase::readFile(wordsFile));

  // Starting again while the test runs neither kills it nor starts a second.
  owner.initTest("Fixed", "127.0.0.1", Test_c::NOT_A_SCRIPT, nullptr, size);
  owner.runThisTest(3, words);
  size_t seen = pointsOfLogger(home, 0);
  ASSERT_TRUE(testbase::waitFor([&] { return pointsOfLogger(home, 0) >= seen + 3; }, 20000));
  EXPECT_TRUE(daemon.running());

  // A viewer's listening logger joins late and gets the results from then on.
  WindowSide viewer(Test_c::LISTEN_TO_TEST);
  viewer.initTest("Fixed", "127.0.0.1", Test_c::NOT_A_SCRIPT, nullptr, size);
  viewer.runThisTest(3, words);
  ASSERT_TRUE(testbase::waitFor([&] { return pointsIn(home).size() == 2; }, 20000));
  auto loggers = pointsIn(home);
  size_t late = loggers[0].size() > loggers[1].size() ? 1 : 0;
  ASSERT_TRUE(testbase::waitFor([&] { return pointsOfLogger(home, late) >= 2; }, 20000));
  EXPECT_EQ("0.000000 42.5", pointsIn(home)[late][0]);

  // Its kill ends the test just as the owner's would.
  viewer.sendKillCommand();
  EXPECT_EQ(1, daemon.wait(20000));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t base = allPoints(home);
    startDaemon({"--port", "0", "--once"});
    {
      WindowSide owner;
      owner.initTest("Fixed", "127.0.0.1", Test_c::NOT_A_SCRIPT, c.name, size);
      owner.runThisTest(1, words);
      ASSERT_TRUE(testbase::waitFor([&] { return allPoints(home) >= base + 2; }, 20000));
      owner.sendKillCommand();
      EXPECT_EQ(1, daemon.wait(20000));
    }
    if (!c.written.empty()) {
      ASSERT_TRUE(testbase::waitFor(
          [&] { return testbase::readFile(c.written).find("0.000000 42.5\n") != std::string::npos; }, 10000));
      if (std::string(c.name) == "kept.log") {
        EXPECT_EQ(0u, testbase::readFile(c.written).rfind("earlier line\n", 0));
      }
    }
    for (const std::string& path : c.untouched)
      EXPECT_TRUE(!testbase::fileExists(path) || testbase::readFile(path).empty()) << path;
  }
  EXPECT_TRUE(fs::is_symlink(home.file("work/link.log")));
  fs::current_path(before);
}

TEST_F(Relay, AScriptTestRunsItsCommandOnce) {
  startDaemon({"--port", "0", "--once"});
  const std::string command = "touch '" + home.file("ran") + "'";
  WindowSide owner;
  owner.initTest("myscript", "127.0.0.1", Test_c::IS_A_SCRIPT, nullptr, static_cast<int>(command.size()) + 1);
  owner.runThisScript(command.c_str());
  EXPECT_TRUE(testbase::waitFor([&] { return testbase::fileExists(home.file("ran")); }, 20000));
  // Afterwards the daemon waits for a signal, not for a kill.
  owner.sendKillCommand();
  usleep(300 * 1000);
  EXPECT_TRUE(daemon.running());
  daemon.terminate();
}

TEST_F(Relay, HostileMessagesLeaveTheDaemonServingTheNextTest) {
  startDaemon({"--port", "0", "--once"});
  const std::string goodBlock = Wire().i(1).i(2).raw("-x").bytes;
  // Messages that are not a test are dropped; the sender stays connected.
  const std::pair<const char*, std::string> dropped[] = {
      {"a kill before any test", Wire().i(5).bytes},
      {"name length beyond the message", Wire().i(12).i(4000).text("Fixed").bytes},
      {"negative name length", Wire().i(12).i(-2).text("Fixed").bytes},
      {"unknown program type", Wire().i(5).i(6).text("Fixed").bytes},
      {"empty message", std::string()},
  };
  std::vector<std::unique_ptr<Link>> kept;
  for (const auto& c : dropped) {
    SCOPED_TRACE(c.first);
    kept.push_back(link());
    send(*kept.back(), c.second);
  }
  // A refused test closes its sender, so its parameters are never taken
  // for a test of their own.
  const std::pair<const char*, std::vector<std::string>> refused[] = {
      {"a path as plug-in name", {Wire().i(12).i(9).text("../Fixed").bytes, goodBlock}},
      {"a name with a slash", {Wire().i(12).i(4).text("a/b").bytes, goodBlock}},
      {"a missing plug-in", {Wire().i(12).i(8).text("Missing").bytes, goodBlock}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.first);
    auto l = link();
    send(*l, c.second[0]);
    // The daemon may have closed the link before the parameters go out.
    int size = static_cast<int>(c.second[1].size());
    l->write(c.second[1].data(), &size);
    const int status = readStatus(*l);
    EXPECT_TRUE(status == Link::CONNECTION_CLOSED || status == Link::FAILED) << status;
  }
  {
    SCOPED_TRACE("a malformed parameter block");
    auto l = link();
    std::vector<char> test = Test_c::packTestMessage(Test_c::NOT_A_SCRIPT, "Fixed");
    send(*l, std::string(test.begin(), test.end()));
    send(*l, Wire().i(1000000000).bytes);
    const int status = readStatus(*l);
    EXPECT_TRUE(status == Link::CONNECTION_CLOSED || status == Link::FAILED) << status;
  }
  for (unsigned prefix : {0x7fffffffu, 0xffffffffu}) {
    SCOPED_TRACE(prefix);
    int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", daemonPort);
    ASSERT_GE(fd, 0);
    const std::string bytes = Wire().i(static_cast<int>(prefix)).raw("abcd").bytes;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    char c;
    EXPECT_EQ(0, read(fd, &c, 1)) << "closed by the daemon";
    close(fd);
  }
  ASSERT_TRUE(daemon.running());

  auto good = link();
  std::vector<char> test = Test_c::packTestMessage(Test_c::NOT_A_SCRIPT, "Fixed");
  send(*good, std::string(test.begin(), test.end()));
  send(*good, goodBlock);
  std::string result;
  ASSERT_EQ(Link::OK, readStatus(*good, &result));
  EXPECT_EQ(20u, result.size());
  EXPECT_EQ(Wire().i(9).bytes, result.substr(0, 4));
  send(*good, Wire().i(5).bytes);
  EXPECT_EQ(1, daemon.wait(20000));
}

TEST_F(Relay, PeersOffTheAllowListAreClosedAtOnce) {
  startDaemon({"--port", "0", "--once", "--allow", "127.0.0.1"});
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(daemonPort));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
  char c;
  EXPECT_EQ(0, read(fd, &c, 1));
  close(fd);
  // An allowed peer is served.
  auto allowed = link();
  send(*allowed, Wire().i(5).bytes);
  EXPECT_EQ(Link::NON_BLOCKING_HAS_NO_DATA, [&] {
    char* data = nullptr;
    int size = 0;
    int status = allowed->read(&data, &size, Link::NON_BLOCKING);
    delete[] data;
    return status;
  }());
  daemon.terminate();
}

// A window that sends part of the test stream and then nothing: the logger
// gives up once the deadline has passed, and says why, instead of waiting
// for good.
TEST(LoggerDeadline, PartOfAStreamThenSilenceEndsTheLogger) {
  const std::string header = Wire()
                                 .i(Test_c::LISTEN_TO_TEST)
                                 .i(10)
                                 .i(0)
                                 .i(Test_c::SHOW_GRAPH)
                                 .i(6)
                                 .i(0)
                                 .i(0)
                                 .i(Test_c::NOT_A_SCRIPT)
                                 .bytes;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"half the header", header.substr(0, 16)},
      {"the header and half the title", header + "Ti"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TESSRAnet_tcpServer_c window;
    ASSERT_EQ(1, window.init(0));
    norvtest::ChildProcess logger;
    ASSERT_TRUE(logger.start({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", norvtest::program("runscribe"), "NoPlugin",
                              std::to_string(window.getPort())}));
    std::unique_ptr<TESSRAnet_tcpClient_c> link;
    for (int i = 0; i < 10 && !link; ++i) link.reset(window.checkForNewConnections(1));
    ASSERT_TRUE(link);
    ASSERT_EQ(TESSRAnet_tcpClient_c::OK,
              link->write(c.second.data(), static_cast<int>(c.second.size()), TESSRAnet_tcpClient_c::BLOCKING));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(1, logger.wait(15000));
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(10));
    std::string output, line;
    while (logger.readLine(&line, 1000)) output += line + "\n";
    EXPECT_NE(std::string::npos, output.find("The test stream from the window was not complete within 2 s; gave up"))
        << output;
  }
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
