// Start, Kill and Show Graph of the driven window against a capturing
// runscribe in a private installation tree: the exact stream the logger
// receives, a logger that cannot be started, and whole tests through the
// real runscribe, benchdaemon with Tpmeter.so and a tpserver.

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_activeTestUI_c.h"
#include "Norv_collab_test_c.h"
#include "driver_io.h"
#include "Norv_process.h"
#include "Norv_tpmeter_c.h"
#include "norv_child_process.h"
#include "norv_files.h"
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
      // Start reads the fields as they stand, confirmed or not; the largest
      // numbers of each range run.
      {"unconfirmed text and the largest numbers",
       {"udp", "tcp", "set machine1 ", "set machine2 venus", "set sock 268435456", "set pkt 16777216",
        "set duration 3600"},
       "Tpmeter test", localHost, kShow, words("3600", "venus", "TCP_STREAM", "16777216", "268435456"), ""},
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
    EXPECT_EQ(norvtest::readFile(home.file("args-" + field(state, "loggerport") + ".txt")),
              "Tpmeter\n" + field(state, "loggerport") + "\n");
  }
}

// A number field that does not hold a number a test can run with
// (confirmed or not) is refused when Start is pressed, in a message box
// that names the field, and nothing starts: no logger, no "_start".
TEST_F(Start, ANumberFieldThatCannotRunIsRefusedAndNoTestStarts) {
  const struct {
    const char* command;
    const char* field;
  } cases[] = {
      {"type pkt abc", "Packet Size"},
      {"set pkt -1", "Packet Size"},
      {"type pkt 0", "Packet Size"},
      {"type pkt 16777217", "Packet Size"},
      {"type pkt 8192.5", "Packet Size"},
      {"type pkt  8192", "Packet Size"},
      {"set sock 99999999999", "Socket Buffer Size"},
      {"type sock 64k", "Socket Buffer Size"},
      {"type sock 268435457", "Socket Buffer Size"},
      {"type sock +65536", "Socket Buffer Size"},
      {"set duration ", "Test duration"},
      {"type duration 0", "Test duration"},
      {"type duration -5", "Test duration"},
      {"type duration 3601", "Test duration"},
      {"type duration 99999999999999999999999", "Test duration"},
  };
  TempHome home;
  home.useCaptureLogger();
  DrivenProgram owner;
  ASSERT_FALSE(openOwner(owner, home).empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_FALSE(owner.command(c.command).empty());
    const std::string state = owner.command("start");
    const std::string message = owner.waitFor("@@MESSAGE", 30000);
    EXPECT_EQ(message.rfind(std::string("@@MESSAGE ") + c.field + " must be a whole number of ", 0), 0u) << message;
    EXPECT_NE(message.find("No test was started."), std::string::npos) << message;
    EXPECT_EQ(field(state, "started"), "0");
    EXPECT_EQ(field(state, "startkey"), "") << "nothing put";
    for (const char* good : {"type pkt 8192", "type sock 57344", "type duration 1"}) owner.command(good);
  }
  // A datagram larger than UDP carries is refused for UDP only.
  owner.command("type pkt 65508");
  owner.command("udp");
  owner.command("start");
  EXPECT_NE(owner.waitFor("@@MESSAGE", 30000).find("Packet Size must be a whole number of bytes (a UDP datagram) from 1 to 65507"),
            std::string::npos);
  owner.command("tcp");
  const std::string state = owner.command("start");
  EXPECT_EQ(owner.waitFor("@@MESSAGE", 300), "") << "no dialog";
  EXPECT_EQ(field(state, "startkey"), "GO");
  EXPECT_EQ(testwin::loggersStarted(home), 1) << "only the good test started a logger";
  const auto sent = words("1", norvDefaultReceiverHost(), "TCP_STREAM", "65508", "57344");
  EXPECT_EQ(testwin::quitAndCapture(owner, home),
            streamHead(1, paramSize(sent), kShow, "Tpmeter test", field(state, "path"), norvDefaultSenderHost()) +
                blockOf(sent));
}

// A Start while the test runs is refused in a message box: the logger
// would not take a second test, and the user must not believe the new
// settings are being measured. After a Kill, Start runs the new settings.
TEST_F(Start, OneLoggerTakesEveryStartGraphChangeAndTheKill) {
  TempHome home;
  home.useCaptureLogger();
  DrivenProgram owner;
  ASSERT_FALSE(openOwner(owner, home).empty());
  owner.command("start");
  owner.command("graph");  // hidden: sent at once now that a test runs
  owner.command("type pkt 4096");
  std::string state = owner.command("start");
  EXPECT_EQ(owner.waitFor("@@MESSAGE", 30000),
            "@@MESSAGE " + driver::oneLine(Norv_activeTestUI_c::ALREADY_RUNNING));
  state = owner.command("kill");
  EXPECT_EQ(field(state, "killkey"), "STOP");
  owner.command("start");
  state = owner.command("kill");
  EXPECT_EQ(owner.waitFor("@@MESSAGE", 300), "") << "no dialog";
  EXPECT_EQ(testwin::loggersStarted(home), 1) << "the logger is started once per window";
  const std::string path = field(state, "path");
  const auto first = words("1", norvDefaultReceiverHost(), "TCP_STREAM", "8192", "57344");
  const auto second = words("1", norvDefaultReceiverHost(), "TCP_STREAM", "4096", "57344");
  const int kill = Norv_collab_test_c::KILL_TEST;
  EXPECT_EQ(testwin::quitAndCapture(owner, home),
            streamHead(1, paramSize(first), kShow, "Tpmeter test", path, norvDefaultSenderHost()) + blockOf(first) +
                int32(kHide) + int32(kill) +
                streamHead(1, paramSize(second), kHide, "Tpmeter test", path, norvDefaultSenderHost()) +
                blockOf(second) + int32(kill));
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
    EXPECT_NE(owner.waitFor("@@MESSAGE", 30000), "");
    EXPECT_EQ(owner.waitFor("@@MESSAGE", 500), "") << "reported once";
    EXPECT_TRUE(norvtest::lockIsFree(home.file("CONFIG/.currentLoggers")));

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

// The logger of a running test has gone (it crashed, or was ended): the
// window hears it and takes the next Start, which brings a new logger,
// instead of refusing it as long as no Kill came.
TEST_F(Start, AStartIsTakenOnceTheLoggerOfTheRunningTestHasGone) {
  TempHome home;
  home.useCaptureLogger();
  DrivenProgram owner;
  ASSERT_FALSE(openOwner(owner, home).empty());
  ASSERT_EQ(field(owner.command("start"), "logger"), "1");
  const std::vector<pid_t> loggers = norvtest::childrenOf(owner.pid());
  ASSERT_EQ(loggers.size(), 1u);
  ASSERT_EQ(kill(loggers[0], SIGKILL), 0);
  ASSERT_TRUE(norvtest::pollUntil([&] { return norvtest::childrenOf(owner.pid()).empty(); }, 30000));
  // The closed connection was readable before this command came.
  owner.command("state");
  const std::string state = owner.command("start");
  EXPECT_EQ(testwin::loggersStarted(home), 2) << owner.log();
  EXPECT_EQ(owner.log().find("@@MESSAGE"), std::string::npos) << "no Start was refused";
  EXPECT_EQ(field(state, "logger"), "1");
  owner.command("kill");
  owner.send("quit");
  EXPECT_EQ(owner.finish(10000), 0);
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
        child.readLine(&line, 30000) && line == port)
      return true;
    child.kill();
  }
  return false;
}

// The x of every point the real logger recorded (it names its file after
// its port), in order.
std::vector<double> pointTimes(const TempHome& home) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    if (entry.path().filename().string().rfind("points", 0) == 0) text = norvtest::readFile(entry.path());
  std::istringstream lines(text);
  std::vector<double> times;
  double x, y;
  while (lines >> x >> y) times.push_back(x);
  return times;
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A whole test through the real logger, benchdaemon, Tpmeter.so and a
// tpserver; then Kill and Start again at once: the first measurement ends
// within moments, the second test runs and its points start a new time line.
TEST_F(Start, AWholeTestComesBackAsPointsAndKillThenStartRunsTheNext) {
  norvtest::ChildProcess tpserver;
  std::string receiver;
  if (!startOwnAddressTpserver(tpserver, receiver)) GTEST_SKIP() << "no loopback address with the tpserver port free";
  TempHome home;
  norvtest::ChildProcess benchdaemon;
  testbase::TerminateOnExit stop{benchdaemon};
  ASSERT_GT(testbase::startBandwidthDaemon(benchdaemon, home), 0);

  DrivenProgram owner;
  ASSERT_FALSE(openOwner(owner, home).empty());
  owner.command("type machine1 127.0.0.1");
  owner.command("type machine2 " + receiver);
  owner.command("type duration 1");  // the shortest run: a point after two runs or a few more
  std::string state = owner.command("start");
  ASSERT_EQ(field(state, "logger"), "1") << field(state, "error");

  // The daemon's report (the engine's too) on its output: kept drained, and
  // the measuring processes it names noted.
  std::vector<pid_t> measuring;
  auto drain = [&] {
    const std::string marker = "Measuring in process ";
    std::string line;
    while (benchdaemon.readLine(&line, 1))
      if (line.find(marker) != std::string::npos)
        measuring.push_back(std::atoi(line.c_str() + line.find(marker) + marker.size()));
  };
  EXPECT_TRUE(norvtest::pollUntil(
      [&] {
        drain();
        return pointTimes(home).size() >= 2;
      },
      90000))
      << "fewer than two results reached the logger";
  ASSERT_EQ(measuring.size(), 1u);
  const size_t before = pointTimes(home).size();

  const auto killed = std::chrono::steady_clock::now();
  owner.command("kill");
  state = owner.command("start");
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
  EXPECT_EQ(field(state, "logger"), "1") << field(state, "error");
  EXPECT_EQ(owner.waitFor("@@MESSAGE", 300), "") << "the start after the kill is not refused";
  EXPECT_TRUE(norvtest::pollUntil(
      [&] {
        drain();
        return processGone(measuring[0]);
      },
      10000));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));

  EXPECT_TRUE(norvtest::pollUntil(
      [&] {
        drain();
        return pointTimes(home).size() >= before + 2;
      },
      90000))
      << "the second test brought no results";
  const auto times = pointTimes(home);
  ASSERT_GT(times.size(), before);
  EXPECT_EQ(times[before], 0.0) << "the second test starts its own time line";
  EXPECT_EQ(measuring.size(), 2u);
  owner.command("kill");
  owner.send("quit");
  EXPECT_EQ(owner.finish(10000), 0);
}

}  // namespace
