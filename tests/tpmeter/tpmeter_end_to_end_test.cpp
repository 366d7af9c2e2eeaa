// The bandwidth test across its processes: the window side's stream to its
// logger byte for byte, and one whole test from a window-side object
// through runscribe and benchdaemon (which loads Tpmeter.so) to a tpserver,
// with the results back at the logger as graph points.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_tpmeter_c.h"
#include "norv_child_process.h"
#include "norv_test_paths.h"
#include "norv_wire.h"
#include "TESSRAtest_hooks.h"
#include "testbase_env.h"

namespace {

using testbase::TempHome;
using norvtest::Wire;

// Reaches the window side's connection to its logger, so a test can close
// it (the test object leaves it open for the logger's sake).
class WindowSide : public Norv_tpmeter_c {
 public:
  explicit WindowSide(int mode) { setControlHandle(mode); }
  void closeLoggerConnection() { dropLogger(); }
};

void setUpWindow(Norv_tpmeter_c& window, const std::string& receiver, const std::string& sender) {
  window.setDefaults();
  window.setTitle("Backbone");
  window.setThePath("mars_tpmeter_test_0");
  window.setHostName(receiver.c_str());
  window.setTestMachine(sender.c_str());
  int socketSize = 57344;
  int packetSize = 8192;
  window.setSocketBufferSizes(&socketSize, 1);
  window.setSendBufferSizes(&packetSize, 1);
}

std::string streamHead(int mode, int paramSize, const std::string& host) {
  Wire w;
  w.i32(mode).i32(static_cast<int>(host.size()) + 1).i32(paramSize).i32(Norv_collab_test_c::SHOW_GRAPH);
  w.i32(9).i32(20).i32(0).i32(Norv_collab_test_c::NOT_A_SCRIPT);
  w.nulText("Backbone").nulText("mars_tpmeter_test_0").nulText(host);
  return w.bytes;
}

std::string blockOf(const std::vector<std::string>& words) {
  Wire w;
  w.i32(static_cast<int>(words.size()));
  for (const auto& word : words) w.i32(static_cast<int>(word.size())).raw(word);
  return w.bytes;
}

// The first file of `home` whose name begins with `prefix` ("" when none):
// the logger stand-ins name their files after the port they were given.
std::string firstFileStartingWith(const TempHome& home, const std::string& prefix) {
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find(".part") == std::string::npos) return entry.path().string();
  }
  return "";
}

class TpmeterStream : public ::testing::Test {
 protected:
  void SetUp() override {
    testbase::mapCounterPortsToFreePorts();
    home_.useCaptureLogger();
  }
  std::string fileStartingWith(const std::string& prefix) { return firstFileStartingWith(home_, prefix); }
  // What the logger received, once the window side closed its connection.
  std::string captured(WindowSide& window) {
    window.closeLoggerConnection();
    EXPECT_TRUE(norvtest::pollUntil([&] { return !fileStartingWith("capture-").empty(); }, 10000));
    return norvtest::readFile(fileStartingWith("capture-"));
  }
  TempHome home_;
};

TEST_F(TpmeterStream, OwnerSendsHeaderTextsAndTheEighteenWords) {
  WindowSide window(Norv_collab_test_c::INITIATE_TEST);
  setUpWindow(window, "mars", "venus");
  window.setTestType(Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST);
  window.setTestTime(1);
  window.testAndExtractBandwidth(Norv_collab_test_c::LISTEN_TO_TEST);  // the argument is not used
  ASSERT_EQ(window.isLoggerConnected(), 1) << window.lastError();
  const std::string args = norvtest::readFile(fileStartingWith("args-"));
  EXPECT_EQ(args.substr(0, args.find('\n')), "Tpmeter") << "the logger is started with the test name";
  const std::vector<std::string> words = {"tpmeter", "-l", "1", "-H", "mars", "-i", "10,2", "-I", "99,10",
                                          "-t", "TCP_STREAM", "--", "-m", "8192", "-s", "57344", "-S", "57344"};
  EXPECT_EQ(captured(window), streamHead(1, 139, "venus") + blockOf(words));
}

TEST_F(TpmeterStream, ViewerCopySendsNoWords) {
  WindowSide window(Norv_collab_test_c::LISTEN_TO_TEST);
  setUpWindow(window, "mars", "venus");
  window.testAndExtractBandwidth(Norv_collab_test_c::INITIATE_TEST);
  ASSERT_EQ(window.isLoggerConnected(), 1) << window.lastError();
  // UDP, 10 s, 57344 and 8192: 76 + 64 bytes of words announced, none sent.
  EXPECT_EQ(captured(window), streamHead(2, 140, "venus"));
}

// A tpserver on a loopback address of its own: the test daemon's engine
// reaches the tpserver on its fixed port, and an address no other test uses
// keeps parallel runs apart.
std::string randomLoopbackAddress() {
  static std::mt19937 pick{std::random_device{}()};
  return "127." + std::to_string(pick() % 254 + 1) + "." + std::to_string(pick() % 254 + 1) + "." +
         std::to_string(pick() % 253 + 2);
}

// A loopback address where nothing listens on the tpserver port ("" when
// none was found).
std::string quietLoopbackAddress() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string address = randomLoopbackAddress();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Norv_tpmeter_c::TPSERVER_DEFAULT_PORT);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno == ECONNREFUSED;
    close(fd);
    if (refused) return address;
  }
  return "";
}

class OwnAddressTpserver {
 public:
  bool start() {
    for (int attempt = 0; attempt < 8; ++attempt) {
      address_ = randomLoopbackAddress();
      const std::string port = std::to_string(Norv_tpmeter_c::TPSERVER_DEFAULT_PORT);
      std::string line;
      if (child_.start({norvtest::program("tpserver"), "--port", port, "--bind", address_}) &&
          child_.readLine(&line, 5000) && line == port)
        return true;
      child_.kill();
    }
    return false;
  }
  const std::string& address() const { return address_; }

 private:
  norvtest::ChildProcess child_;
  std::string address_;
};

std::vector<std::pair<double, double>> pointsIn(const std::string& text) {
  std::vector<std::pair<double, double>> points;
  std::istringstream lines(text);
  double x, y;
  while (lines >> x >> y) points.emplace_back(x, y);
  return points;
}

TEST(TpmeterEndToEnd, WindowLoggerDaemonPluginTpserverAndBack) {
  OwnAddressTpserver tpserver;
  if (!tpserver.start()) GTEST_SKIP() << "no loopback address with the tpserver port free";

  TempHome home;
  norvtest::ChildProcess benchdaemon;
  testbase::TerminateOnExit stop{benchdaemon};
  ASSERT_GT(testbase::startBandwidthDaemon(benchdaemon, home), 0);
  testbase::mapCounterPortsToFreePorts();

  WindowSide window(Norv_collab_test_c::INITIATE_TEST);
  setUpWindow(window, tpserver.address(), "127.0.0.1");
  window.setTestType(Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST);
  window.setTestTime(-2000000);  // runs of 2 MB: results come without waiting for timers
  window.testAndExtractBandwidth(Norv_collab_test_c::INITIATE_TEST);
  ASSERT_EQ(window.isLoggerConnected(), 1) << window.lastError();

  auto points = [&] { return pointsIn(norvtest::readFile(firstFileStartingWith(home, "points"))); };
  std::string line;
  // The daemon's engine reports on its standard output: keep the pipe drained.
  auto drain = [&] {
    while (benchdaemon.readLine(&line, 1)) {
    }
  };
  ASSERT_TRUE(norvtest::pollUntil(
      [&] {
        drain();
        return points().size() >= 2;
      },
      60000))
      << "the logger received fewer than two results";
  const auto received = points();
  EXPECT_EQ(received[0].first, 0.0) << "the first result starts the time line";
  EXPECT_GE(received[1].first, 0.0);
  for (const auto& point : received) EXPECT_GT(point.second, 0.0);

  // Kill: the logger forwards it and the daemon ends the test.
  drain();
  window.sendKillCommand();
  bool ended = false;
  while (!ended && benchdaemon.readLine(&line, 30000)) ended = line.find("The test has ended") != std::string::npos;
  EXPECT_TRUE(ended) << "the daemon did not end the test on the kill";
  window.closeLoggerConnection();
}

// A test that fails ends by itself, and its logger is told why in the
// engine's own words, not only that it stopped (the reason must not stay in
// the daemon's log, which the user does not see).
TEST(TpmeterEndToEnd, AFailedTestTellsItsLoggerTheEnginesReason) {
  OwnAddressTpserver tpserver;
  const std::string nobody = quietLoopbackAddress();
  if (!tpserver.start() || nobody.empty()) GTEST_SKIP() << "no loopback address with the tpserver port free";

  TempHome home;
  norvtest::ChildProcess benchdaemon;
  testbase::TerminateOnExit stop{benchdaemon};
  ASSERT_GT(testbase::startBandwidthDaemon(benchdaemon, home), 0);
  testbase::mapCounterPortsToFreePorts();

  const struct {
    const char* name;
    std::string receiver;
    int type;
    int seconds;
    std::string reason;
  } cases[] = {
      {"untimed UDP", tpserver.address(), Norv_tpmeter_c::TPMETER_UDP_STREAM_TEST, 0,
       "Sorry, UDP_STREAM tests must be timed."},
      {"nobody listens", nobody, Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST, 1,
       "establish_control: control socket connect failed: Connection refused Are you sure there is a tpserver "
       "running on " + nobody + " at port 12865?"},
      {"unknown receiver", "nosuchhost.invalid", Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST, 1,
       "establish_control: could not resolve the destination nosuchhost.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSide window(Norv_collab_test_c::INITIATE_TEST);
    setUpWindow(window, c.receiver, "127.0.0.1");
    window.setTestType(c.type);
    window.setTestTime(c.seconds);
    window.testAndExtractBandwidth(Norv_collab_test_c::INITIATE_TEST);
    ASSERT_EQ(window.isLoggerConnected(), 1) << window.lastError();
    const std::string said =
        home.file("logger-" + std::to_string(TESSRAtest_boundPort(window.getPortToLog())) + ".txt");
    const std::string expected = "runscribe: test daemon: The test stopped by itself (exit status 1): " + c.reason + "\n";
    std::string line, daemonSaid;
    EXPECT_TRUE(norvtest::pollUntil(
        [&] {
          while (benchdaemon.readLine(&line, 1)) daemonSaid += line + "\n";
          return norvtest::readFile(said).find(expected) != std::string::npos;
        },
        30000))
        << norvtest::readFile(said) << daemonSaid;
    window.closeLoggerConnection();
  }
}

}  // namespace
