// The README's main job in a network namespace of its own, where the
// services take their real ports: every service comes up and answers, a
// bandwidth test through logger, test daemon, plug-in and tpserver is
// plotted and logged, and 'stop' leaves nothing listening. Without a
// display the job says so and ends with a failure status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "norv_child_process.h"
#include "norv_private_host.h"
#include "norv_test_paths.h"
#include "norv_x_window.h"
#include "site_env.h"

namespace {

using namespace sitetest;
namespace fs = std::filesystem;

std::string g_networkError;
// Before main: unshare needs the process to have a single thread.
const bool g_privateNetwork = norvtest::enterPrivateNetwork(g_networkError);
testing::Environment* const g_display =
    testing::AddGlobalTestEnvironment(new norvtest::PrivateDisplay(g_privateNetwork));

// Every service with the port it listens on ("udp" for the agent).
const struct {
  const char* title;
  const char* listener;
} kServices[] = {
    {"per-host key/value server (keyhub)", "127.0.0.1:13727"},
    {"session server (keyhub)", "127.0.0.1:8778"},
    {"test daemon (benchdaemon)", ":11907"},
    {"tpserver", "127.0.0.1:12865"},
    {"SNMP agent (snmpd)", "127.0.0.1:161"},
    {"SNMP query daemon (mibdaemon)", ":13751"},
};

// The bandwidth-test window's widgets, as its layout puts them.
constexpr int kLogFileX = 220, kLogFileY = 282;
constexpr int kStartX = 170, kStartY = 377;
constexpr int kKillX = 280, kKillY = 377;
constexpr int kShowGraphX = 150, kShowGraphY = 422;
constexpr char kPlotName[] = "^Norv results: Tpmeter test$";

// The lines of `text` that name a listening socket on `port`.
bool listensOn(const std::string& sockets, const std::string& address) {
  return sockets.find(address + " ") != std::string::npos;
}

// "x y" lines of a log file.
std::vector<std::pair<double, double>> pointsIn(const std::string& path) {
  std::vector<std::pair<double, double>> points;
  std::istringstream in(readFile(path));
  double x, y;
  while (in >> x >> y) points.emplace_back(x, y);
  return points;
}

class MainJob : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_privateNetwork) << g_networkError;
    runDir = makeTempDir("site-run");
    workDir = makeTempDir("site-work");
    ASSERT_FALSE(runDir.empty());
    ASSERT_FALSE(workDir.empty());
  }
  void TearDown() override {
    runToEnd(runSh(runDir, {"stop"}));
    std::error_code ignored;
    fs::remove_all(runDir, ignored);
    fs::remove_all(workDir, ignored);
  }

  void expectEveryServiceRunning() {
    const std::string status = runToEnd(runSh(runDir, {"status"}));
    for (const auto& s : kServices) EXPECT_NE(status.find(s.title + std::string(" ")), std::string::npos) << status;
    EXPECT_EQ(status.find("not running"), std::string::npos) << status;
    const std::string sockets = listeners();
    for (const auto& s : kServices) EXPECT_TRUE(listensOn(sockets, s.listener)) << s.listener << "\n" << sockets;
  }

  void stopAndExpectNothingListening() {
    int status = -1;
    const std::string said = runToEnd(runSh(runDir, {"stop"}), &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(listeners(), "");
    const std::string after = runToEnd(runSh(runDir, {"status"}));
    EXPECT_EQ(after.find(" running "), std::string::npos) << after;
  }

  std::string runDir, workDir;
};

TEST_F(MainJob, WithoutADisplayItSaysSoExitsWithFailureAndLeavesTheServicesAsItSays) {
  std::vector<std::string> argv = runSh(runDir);
  argv.insert(argv.begin(), {"/usr/bin/env", "-u", "DISPLAY"});
  int status = 0;
  const std::string said = runToEnd(argv, &status);
  EXPECT_NE(status, 0) << said;
  EXPECT_NE(said.find("the launcher needs an X display, and DISPLAY is not set"), std::string::npos) << said;
  EXPECT_NE(said.find("xvfb-run"), std::string::npos) << said;
  EXPECT_NE(said.find("The services above are running and stay up"), std::string::npos) << said;
  expectEveryServiceRunning();
  stopAndExpectNothingListening();
}

// An installation whose CONFIG/ its user cannot write (here: mounted
// read-only) fails in the middle of a session, at the first logger or
// graph program. run.sh says so at start, and what to do, and starts
// nothing.
TEST_F(MainJob, AnInstallationItsUserCannotWriteIsRefusedAtStartWithWhatToDo) {
  const std::string home = workDir + "/installed";
  fs::create_directories(home);
  for (const char* program : {"keyhub", "benchdaemon", "tpserver", "mibdaemon", "norvdeck"})
    fs::create_symlink(norvtest::program(program), home + "/" + program);
  fs::copy(norvtest::buildHome() + "/CONFIG", home + "/CONFIG", fs::copy_options::recursive);
  std::vector<std::string> argv = runSh(runDir);
  argv[std::find(argv.begin(), argv.end(), "--home") - argv.begin() + 1] = home;
  const std::string readOnly = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"";
  argv.insert(argv.begin(), {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", readOnly, home});
  int status = 0;
  const std::string said = runToEnd(argv, &status);
  EXPECT_EQ(status, 1) << said;
  for (const char* needed : {"cannot write", "/CONFIG/", "chgrp -R norv", "cmake --install", "--home", "Nothing was started"})
    EXPECT_NE(said.find(needed), std::string::npos) << needed << "\n" << said;
  EXPECT_EQ(said.find("Starting the Norv services"), std::string::npos) << said;
  EXPECT_EQ(listeners(), "");
}

// --join HOST[:PORT] takes a host name or address and a port, and passes
// them on as arguments: shell code in it runs nowhere.
TEST_F(MainJob, AJoinHostIsNeverRunAsShellCode) {
  const std::string mark = workDir + "/ran";
  const std::string joins[] = {"x;touch " + mark, "$(touch " + mark + ")", "`touch " + mark + "`",
                               "h:8778;touch " + mark, "h:8778 && touch " + mark, "-h", "a b", "host:99999",
                               "host:0", "a:1:2", ""};
  for (const std::string& join : joins) {
    SCOPED_TRACE(join);
    std::vector<std::string> argv = runSh(runDir, {"--join", join});
    argv.insert(argv.begin(), {"/usr/bin/env", "-u", "DISPLAY"});
    int status = 0;
    const std::string said = runToEnd(argv, &status);
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find("--join takes HOST or HOST:PORT"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(listeners(), "");
  }
  // A host that is well-formed but does not answer: a warning, and the site
  // runs without a session server.
  std::vector<std::string> argv = runSh(runDir, {"--join", "127.0.0.1:1"});
  argv.insert(argv.begin(), {"/usr/bin/env", "-u", "DISPLAY"});
  const std::string said = runToEnd(argv);
  EXPECT_NE(said.find("the session server 127.0.0.1:1 does not answer"), std::string::npos) << said;
  stopAndExpectNothingListening();
}

// The community of the site's agent, made by run.sh.
std::string communityOf(const std::string& runDir) { return readFile(runDir + "/snmp/community"); }

TEST_F(MainJob, WhenAnotherAgentHoldsUdp161TheSiteAgentTakesTheNextPortAndRunShSaysWhatToType) {
  const int held = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in agentPort{};
  agentPort.sin_family = AF_INET;
  agentPort.sin_port = htons(161);
  agentPort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&agentPort), sizeof agentPort), 0);
  std::vector<std::string> argv = runSh(runDir);
  argv.insert(argv.begin(), {"/usr/bin/env", "-u", "DISPLAY"});
  const std::string said = runToEnd(argv);
  EXPECT_NE(said.find("SNMP window: Host Name localhost:1161,"), std::string::npos) << said;
  EXPECT_NE(runToEnd(runSh(runDir, {"status"})).find("udp 127.0.0.1:1161"), std::string::npos);

  const std::string community = communityOf(runDir);
  EXPECT_EQ(community.size(), 16u);
  Norv_snmpQueryClient_c client;
  client.fillMap();
  client.authenticate("localhost:1161", community.c_str());
  Norv_snmpObject_c object;
  object.objectName = "sysDescr";
  EXPECT_EQ(client.snmpGet(object), Norv_snmpQueryDaemon_c::VALID);
  EXPECT_NE(object.objectValue.find("STRING: "), std::string::npos) << object.objectValue;
  close(held);
  stopAndExpectNothingListening();
}

// Every variable that the installation offers, asked through the query
// daemon of the site, gets a real answer from the site's own agent.
void expectEveryOfferedVariableAnswered(const std::string& community) {
  std::ifstream names(norvtest::buildHome() + "/CONFIG/.mibobjects");
  Norv_snmpQueryClient_c client;
  client.fillMap();
  client.authenticate("localhost", community.c_str());
  int asked = 0;
  for (std::string name; std::getline(names, name); ++asked) {
    SCOPED_TRACE(name);
    Norv_snmpObject_c object;
    object.objectName = name;
    EXPECT_EQ(client.snmpGet(object), Norv_snmpQueryDaemon_c::VALID) << object.objectValue;
    EXPECT_FALSE(object.objectValue.empty());
    for (const char* failure : {"Error", "No Such", "error"})
      EXPECT_EQ(object.objectValue.find(failure), std::string::npos) << object.objectValue;
  }
  EXPECT_EQ(asked, 33);
}

// The plot opens beside the test window, leaving it whole (its Start and
// Kill in sight), and says from the start that the test runs and for how
// long, and what one point takes (its title line is also its icon name).
void expectPlotBesideAndCounting(const std::string& window, const std::string& plot) {
  Geometry test, shown;
  ASSERT_TRUE(geometryOf(window, test));
  ASSERT_TRUE(geometryOf(plot, shown));
  EXPECT_FALSE(shown.overlaps(test)) << "test window " << test.x << "," << test.y << " " << test.w << "x" << test.h
                                     << "; plot " << shown.x << "," << shown.y << " " << shown.w << "x" << shown.h;
  EXPECT_GE(shown.x, test.x + test.w) << "to its right, where the screen has room";
  const std::string first = iconNameOf(plot);
  EXPECT_EQ(first.rfind("Tpmeter test: running for ", 0), 0u) << first;
  std::string later;
  EXPECT_TRUE(waitUntil(kWaitMs, [&] {
    later = iconNameOf(plot);
    return later != first && later.rfind("Tpmeter test: running for ", 0) == 0;
  })) << first << " / " << later;
}

TEST_F(MainJob, BringsUpEveryServiceAnswersQueriesPlotsAndLogsATestAndStopsCleanly) {
  ASSERT_FALSE(std::string(getenv("DISPLAY") ? getenv("DISPLAY") : "").empty()) << "no private display";
  norvtest::ChildProcess job;
  ASSERT_EQ(chdir(workDir.c_str()), 0);
  ASSERT_TRUE(startWithOutput(job, runSh(runDir)));
  std::string said;
  ASSERT_TRUE(waitForOutput(job, "Opening the launcher", said, kWaitMs)) << said;
  for (const auto& s : kServices) EXPECT_NE(said.find(s.title), std::string::npos) << said;
  EXPECT_NE(said.find("SNMP window: Host Name localhost,"), std::string::npos) << said;
  const std::string launcher = windowNamed("^Norv$");
  ASSERT_FALSE(launcher.empty()) << said;
  expectEveryServiceRunning();

  expectEveryOfferedVariableAnswered(communityOf(runDir));

  // A TCP_STREAM test from the bandwidth-test window, logged in its
  // working directory.
  norvtest::ChildProcess panel;
  ASSERT_TRUE(startWithOutput(panel, {norvtest::program("benchpanel")}));
  const std::string window = windowNamed("^Bandwidth Test");
  ASSERT_FALSE(window.empty());
  typeText(window, kLogFileX, kLogFileY, "site-test.log");
  const auto started = std::chrono::steady_clock::now();
  click(window, kStartX, kStartY);
  std::string plot = windowNamed(kPlotName);
  ASSERT_FALSE(plot.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the plot opens at once";
  expectPlotBesideAndCounting(window, plot);
  std::string panelSaid;
  EXPECT_TRUE(waitForOutput(panel, "runscribe: Each point: the mean of 2 to 10 runs of 1 s, so one every 2 to 10 s",
                            panelSaid, kWaitMs))
      << panelSaid;
  const std::string log = workDir + "/site-test.log";
  ASSERT_TRUE(waitUntil(60000, [&] { return !pointsIn(log).empty(); })) << runToEnd({"/bin/cat", runDir + "/test-daemon.log"});
  const auto points = pointsIn(log);
  EXPECT_EQ(points[0].first, 0.0);
  EXPECT_GT(points[0].second, 0.0) << "Mbit/s";
  EXPECT_TRUE(waitUntil(kWaitMs, [&] { return bluePixels(plot) > 40; })) << "no point drawn";

  // Show Graph hides the plot and shows it again.
  click(window, kShowGraphX, kShowGraphY);
  EXPECT_TRUE(noWindowNamed(kPlotName));
  click(window, kShowGraphX, kShowGraphY);
  plot = windowNamed(kPlotName);
  ASSERT_FALSE(plot.empty());
  EXPECT_TRUE(waitUntil(kWaitMs, [&] { return bluePixels(plot) > 40; })) << "the points are drawn again";
  click(window, kKillX, kKillY);
  panel.terminate();

  // Closing the launcher ends the job; the services stay up until 'stop'.
  ASSERT_TRUE(norvtest::closeWindow(launcher));
  EXPECT_EQ(job.wait(kWaitMs), 0);
  expectEveryServiceRunning();
  stopAndExpectNothingListening();
}

}  // namespace
