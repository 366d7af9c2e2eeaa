// Start, Kill and Show Graph of the driven window against a capturing
// runscribe in a private installation tree: the exact stream the logger
// receives, a logger that cannot be started, and whole tests through the
// real runscribe, benchdaemon with Tpmeter.so and a tpserver.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_process.h"
#include "Norv_tpmeter_c.h"
#include "norv_child_process.h"
#include "norv_test_paths.h"
#include "Norv_installation.h"
#include "testwin_env.h"

namespace {

using testbase::TempHome;
using testwin::blockOf;
using testwin::int32;
using testwin::paramSize;
using testwin::streamHead;
using testwin::words;

constexpr int kShow = Norv_collab_test_c::SHOW_GRAPH;
constexpr int kHide = Norv_collab_test_c::HIDE_GRAPH;

class Start : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(perHost.start()); }
  // An owner window of `home`; its state once it has its number.
  std::string openOwner(DrivenProgram& owner, const TempHome& home) {
    if (testwin::startDriver(owner, testwin::driverArgs(perHost.port, home)).empty()) return "";
    return stateWhen(owner, [](const std::string& s) { return !field(s, "path").empty(); });
  }
  KeyServer perHost;
};

struct StartCase {
  const char* name;
  std::vector<std::string> commands;
  std::string title, host;
  int graph;
  std::vector<std::string> words;
  std::string log;
};

TEST_F(Start, TheLoggerReceivesTheTestBuiltFromTheInputs) {
  const std::string localHost = norvHostName();
  const StartCase cases[] = {
      {"defaults", {}, "Tpmeter test", norvDefaultSenderHost(), kShow,
       words("1", norvDefaultReceiverHost(), "TCP_STREAM", "8192", "57344"), ""},
      {"confirmed edits, UDP, graph off",
       {"type machine1 10.1.2.3", "type machine2 mars.example", "type sock 131072", "type pkt 1472",
        "type duration 30", "type log run.log", "set title Backbone", "udp", "graph"},
       "Backbone", "10.1.2.3", kHide, words("30", "mars.example", "UDP_STREAM", "1472", "131072"), "run.log"},
      // Start reads the fields as they stand, confirmed or not, and passes
      // what is not a number on as 0 (or its leading digits).
      {"unconfirmed text and odd numbers",
       {"udp", "tcp", "set machine1 ", "set machine2 venus", "set sock 64k", "set pkt none", "set duration -5"},
       "Tpmeter test", localHost, kShow, words("-5", "venus", "TCP_STREAM", "0", "64"), ""},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.useCaptureLogger();
    DrivenProgram owner;
    const std::string ready = openOwner(owner, home);
    ASSERT_FALSE(ready.empty());
    for (const std::string& command : c.commands) ASSERT_FALSE(owner.command(command).empty()) << command;
    const std::string state = owner.command("start");
    EXPECT_EQ(field(state, "logger"), "1") << field(state, "error");
    EXPECT_EQ(field(state, "started"), "1");
    EXPECT_EQ(field(state, "startkey"), "GO");
    const std::string path = field(state, "path");
    EXPECT_EQ(testwin::quitAndCapture(owner, home),
              streamHead(1, paramSize(c.words), c.graph, c.title, path, c.host, c.log) + blockOf(c.words));
    EXPECT_EQ(testbase::readFile(home.file("args-" + field(state, "loggerport") + ".txt")),
              "Tpmeter\n" + field(state, "loggerport") + "\n");
  }
}

TEST_F(Start, OneLoggerTakesEveryStartGraphChangeAndTheKill) {
  TempHome home;
  home.useCaptureLogger();
  DrivenProgram owner;
  ASSERT_FALSE(openOwner(owner, home).empty());
  owner.command("start");
  owner.command("graph");  // hidden: sent at once now that a test runs
  owner.command("type pkt 4096");
  owner.command("start");
  std::string state = owner.command("kill");
  EXPECT_EQ(field(state, "killkey"), "STOP");
  EXPECT_EQ(owner.waitFor("@@MESSAGE", 300), "") << "no dialog";
  EXPECT_EQ(testwin::loggersStarted(home), 1) << "the logger is started once per window";
  const std::string path = field(state, "path");
  const auto first = words("1", norvDefaultReceiverHost(), "TCP_STREAM", "8192", "57344");
  const auto second = words("1", norvDefaultReceiverHost(), "TCP_STREAM", "4096", "57344");
  EXPECT_EQ(testwin::quitAndCapture(owner, home),
            streamHead(1, paramSize(first), kShow, "Tpmeter test", path, norvDefaultSenderHost()) + blockOf(first) +
                int32(kHide) + streamHead(1, paramSize(second), kHide, "Tpmeter test", path, norvDefaultSenderHost()) +
                blockOf(second) + int32(Norv_collab_test_c::KILL_TEST));
}

// A runscribe that is missing or ends at once is reported once; Start does
// not hang, leaves the port counter unlocked and works once a logger is
// there.
TEST_F(Start, ALoggerThatCannotStartIsReportedAndStartCanBeTriedAgain) {
  for (const char* broken : {"", "/bin/false"}) {
    SCOPED_TRACE(*broken ? broken : "missing");
    TempHome home;
    if (*broken) home.linkRunscribe(broken);
    DrivenProgram owner;
    ASSERT_FALSE(openOwner(owner, home).empty());
    std::string state = owner.command("start");
    EXPECT_EQ(field(state, "logger"), "0");
    EXPECT_NE(field(state, "error"), "");
    EXPECT_NE(owner.waitFor("@@MESSAGE", 5000), "");
    EXPECT_EQ(owner.waitFor("@@MESSAGE", 500), "") << "reported once";
    EXPECT_TRUE(testwin::lockIsFree(home.file("CONFIG/.currentLoggers")));

    home.useCaptureLogger();
    state = owner.command("start");
    EXPECT_EQ(field(state, "logger"), "1") << field(state, "error");
    const auto sent = words("1", norvDefaultReceiverHost(), "TCP_STREAM", "8192", "57344");
    EXPECT_EQ(testwin::quitAndCapture(owner, home),
              streamHead(1, paramSize(sent), kShow, "Tpmeter test", field(state, "path"), norvDefaultSenderHost()) +
                  blockOf(sent))
        << "nothing of the failed start reached the logger";
  }
}

// A tpserver on a loopback address of its own: the engine in the test
// daemon reaches it on its fixed port, and an address no other test uses
// keeps parallel runs apart.
bool startOwnAddressTpserver(norvtest::ChildProcess& child, std::string& address) {
  std::random_device seed;
  std::mt19937 pick(seed());
  const std::string port = std::to_string(Norv_tpmeter_c::TPSERVER_DEFAULT_PORT);
  for (int attempt = 0; attempt < 8; ++attempt) {
    address = "127." + std::to_string(pick() % 254 + 1) + "." + std::to_string(pick() % 254 + 1) + "." +
              std::to_string(pick() % 253 + 2);
    std::string line;
    if (child.start({norvtest::program("tpserver"), "--port", port, "--bind", address}) &&
        child.readLine(&line, 5000) && line == port)
      return true;
    child.kill();
  }
  return false;
}

// The points the real logger recorded (it names its file after its port).
size_t pointsIn(const TempHome& home) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    if (entry.path().filename().string().rfind("points", 0) == 0) text = testbase::readFile(entry.path());
  std::istringstream lines(text);
  double x, y;
  size_t n = 0;
  while (lines >> x >> y) ++n;
  return n;
}

TEST_F(Start, AWholeTestComesBackAsPointsKillEndsItAndStartRunsAnother) {
  norvtest::ChildProcess tpserver;
  std::string receiver;
  if (!startOwnAddressTpserver(tpserver, receiver)) GTEST_SKIP() << "no loopback address with the tpserver port free";
  TempHome home;
  std::filesystem::create_symlink(norvtest::buildHome() + "/DSO/Tpmeter.so", home.file("DSO/Tpmeter.so"));
  norvtest::ChildProcess benchdaemon;
  const int daemonPort = testbase::startBenchdaemon(benchdaemon, home, {"--port", "0"});
  // SIGTERM on every way out, so that benchdaemon also ends the daemon it runs.
  struct Stop {
    norvtest::ChildProcess& child;
    ~Stop() { child.terminate(); }
  } stop{benchdaemon};
  ASSERT_GT(daemonPort, 0);
  home.useRealLogger(daemonPort);

  DrivenProgram owner;
  ASSERT_FALSE(openOwner(owner, home).empty());
  owner.command("type machine1 127.0.0.1");
  owner.command("type machine2 " + receiver);
  owner.command("type duration -2000000");  // runs of 2 MB: results without waiting for timers
  std::string state = owner.command("start");
  ASSERT_EQ(field(state, "logger"), "1") << field(state, "error");

  std::string line;
  auto drain = [&] {
    while (benchdaemon.readLine(&line, 0)) {
    }
  };
  EXPECT_TRUE(testbase::waitFor(
      [&] {
        drain();
        return pointsIn(home) >= 2;
      },
      60000))
      << "fewer than two results reached the logger";
  drain();
  owner.command("kill");
  bool fresh = false;
  while (!fresh && benchdaemon.readLine(&line, 30000))
    fresh = line.find("Test daemon listening on port") != std::string::npos;
  EXPECT_TRUE(fresh) << "the daemon did not end on the kill";

  // Started again, the same logger hands the new test to a fresh daemon.
  const size_t before = pointsIn(home);
  state = owner.command("start");
  EXPECT_EQ(field(state, "logger"), "1") << field(state, "error");
  EXPECT_TRUE(testbase::waitFor(
      [&] {
        drain();
        return pointsIn(home) >= before + 2;
      },
      60000))
      << "the second test brought no results";
  owner.command("kill");
  owner.send("quit");
  EXPECT_EQ(owner.finish(10000), 0);
}

}  // namespace
