// The README's main job in a network namespace of its own, where the
// services take their real ports: every service comes up and answers, a
// bandwidth test through logger, test daemon, plug-in and tpserver is
// plotted and logged, and 'stop' leaves nothing listening. Without a
// display the job says so and ends with a failure status. A graph program
// of the SNMP query window ends with that window and with the launcher.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcCaller_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "norv_child_process.h"
#include "norv_private_host.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"
#include "norv_wire.h"
#include "norv_x_window.h"
#include "site_env.h"

namespace {

using namespace sitetest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// The services as run.sh names their pid files, in the order it starts them.
const char* const kServiceNames[] = {"per-host", "session", "test-daemon", "tpserver", "snmp-agent", "snmp-daemon"};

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

// ---- processes -------------------------------------------------------------

// A process as /proc/<pid>/stat shows it.
struct Process {
  pid_t pid = -1;
  char state = '?';
  pid_t group = -1;
  pid_t session = -1;
  long long startTime = -1;  // clock ticks after boot
};

Process processOf(pid_t pid) {
  Process p;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return p;
  // After the name: state, parent, group, session, then 15 more fields and
  // the start time.
  std::istringstream rest(stat.substr(end + 2));
  pid_t parent = -1;
  rest >> p.state >> parent >> p.group >> p.session;
  std::string skipped;
  for (int i = 0; i < 15; ++i) rest >> skipped;
  rest >> p.startTime;
  if (rest) p.pid = pid;
  return p;
}

// True while the process runs (one that ended and waits to be reaped does not).
bool alive(pid_t pid) {
  const Process p = processOf(pid);
  return p.pid == pid && p.state != 'Z';
}

// The live processes of session `session`.
std::vector<pid_t> sessionMembers(pid_t session) {
  std::vector<pid_t> members;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const Process p = processOf(std::stoi(name));
    if (p.pid > 0 && p.state != 'Z' && p.session == session) members.push_back(p.pid);
  }
  return members;
}

// The pid run.sh recorded for a service (-1 when none).
pid_t servicePid(const std::string& runDir, const std::string& name) {
  std::istringstream file(readFile(runDir + "/" + name + ".pid"));
  pid_t pid = -1;
  file >> pid;
  return pid;
}

// A copy of this build's installation at `home`: its CONFIG/ copied, and
// links to the programs named.
void makeInstallation(const std::string& home, const std::vector<std::string>& programs) {
  fs::create_directories(home);
  for (const std::string& program : programs) fs::create_symlink(norvtest::program(program), home + "/" + program);
  fs::copy(norvtest::buildHome() + "/CONFIG", home + "/CONFIG", fs::copy_options::recursive);
}

// The main job's command with the installation `home`.
std::vector<std::string> runShWithHome(const std::string& runDir, const std::string& home) {
  std::vector<std::string> argv = runSh(runDir);
  argv[std::find(argv.begin(), argv.end(), "--home") - argv.begin() + 1] = home;
  return argv;
}

std::vector<std::string> withoutDisplay(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/env", "-u", "DISPLAY"});
  return argv;
}

class MainJob : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_privateNetwork) << g_networkError;
    ASSERT_FALSE(runDir.empty());
    ASSERT_FALSE(workDir.empty());
  }
  void TearDown() override {
    runToEnd(runSh(runDir, {"stop"}));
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

  norvtest::TempDir runTmp{"norv-site-run"}, workTmp{"norv-site-work"};
  std::string runDir = runTmp.path, workDir = workTmp.path;
};

TEST_F(MainJob, WithoutADisplayItSaysSoExitsWithFailureAndLeavesTheServicesAsItSays) {
  const std::vector<std::string> argv = withoutDisplay(runSh(runDir));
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
  makeInstallation(home, {"keyhub", "benchdaemon", "tpserver", "mibdaemon", "norvdeck"});
  std::vector<std::string> argv = runShWithHome(runDir, home);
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

// The same for a user who may write the files but not CONFIG/ itself (the
// first new test's files fail), and for one who may write CONFIG/ but not
// the port counter and the test list in it. Root writes anything, so the
// job runs as nobody, on a copy of the installation that root owns.
TEST_F(MainJob, AUserWhoCannotWriteConfigOrItsSharedFilesIsRefusedAtStart) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr uid_t kNobody = 65534;
  const std::string home = workDir + "/installed", config = home + "/CONFIG";
  makeInstallation(home, {"keyhub", "benchdaemon", "tpserver", "mibdaemon", "norvdeck"});
  fs::permissions(workDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(chown(runDir.c_str(), kNobody, kNobody), 0);
  std::vector<std::string> argv = withoutDisplay(runShWithHome(runDir, home));
  const std::string nobody = std::to_string(kNobody);
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--"});
  const struct {
    const char* what;
    fs::perms directory, files;
    std::string refused;
  } cases[] = {
      {"CONFIG/ read-only, its files writable", fs::perms(0555), fs::perms(0666), config + "/"},
      {"CONFIG/ writable, its files read-only", fs::perms(0777), fs::perms(0444),
       config + "/.currentLoggers " + config + "/.testMenu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(config, c.directory);
    for (const char* file : {"/.currentLoggers", "/.testMenu"}) fs::permissions(config + file, c.files);
    int status = 0;
    const std::string said = runToEnd(argv, &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("run.sh: you (nobody) cannot write " + c.refused + ".\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Nothing was started"), std::string::npos) << said;
    EXPECT_EQ(said.find("Starting the Norv services"), std::string::npos) << said;
    EXPECT_EQ(listeners(), "");
  }
}

// The windows' output goes to the run directory's log, not the terminal;
// but when the launcher fails, its last words reach the terminal too.
TEST_F(MainJob, ALauncherThatFailsHasItsLastLinesShownInTheTerminal) {
  const std::string home = workDir + "/installed";
  makeInstallation(home, {"keyhub", "benchdaemon", "tpserver", "mibdaemon"});
  {
    std::ofstream launcher(home + "/norvdeck");
    launcher << "#!/bin/sh\necho 'Waiting for connections'\necho 'norvdeck: the launcher broke' >&2\nexit 4\n";
  }
  fs::permissions(home + "/norvdeck", fs::perms::owner_all);
  std::vector<std::string> argv = runShWithHome(runDir, home);
  int status = 0;
  const std::string said = runToEnd(argv, &status);
  EXPECT_EQ(status, 4) << said;
  EXPECT_NE(said.find("run.sh: the launcher ended with status 4; the last lines of " + runDir + "/windows.log:"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("  norvdeck: the launcher broke"), std::string::npos) << said;
  EXPECT_NE(readFile(runDir + "/windows.log").find("Waiting for connections"), std::string::npos);
  EXPECT_NE(said.find("The services keep running."), std::string::npos) << said;
  stopAndExpectNothingListening();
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
    const std::vector<std::string> argv = withoutDisplay(runSh(runDir, {"--join", join}));
    int status = 0;
    const std::string said = runToEnd(argv, &status);
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find("--join takes HOST or HOST:PORT"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(listeners(), "");
  }
  // A host that is well-formed but does not answer: a warning, and the site
  // runs without a session server.
  const std::vector<std::string> argv = withoutDisplay(runSh(runDir, {"--join", "127.0.0.1:1"}));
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
  const std::vector<std::string> argv = withoutDisplay(runSh(runDir));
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
  EXPECT_TRUE(norvtest::pollUntil([&] {
    later = iconNameOf(plot);
    return later != first && later.rfind("Tpmeter test: running for ", 0) == 0;
  }, kWaitMs)) << first << " / " << later;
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
  EXPECT_TRUE(waitForOutput(panel, "runscribe: Each point: the mean of 2 to 9 runs of 1 s, so one every 2 to 9 s",
                            panelSaid, kWaitMs))
      << panelSaid;
  const std::string log = workDir + "/site-test.log";
  ASSERT_TRUE(norvtest::pollUntil([&] { return !pointsIn(log).empty(); }, 60000)) << runToEnd({"/bin/cat", runDir + "/test-daemon.log"});
  const auto points = pointsIn(log);
  EXPECT_EQ(points[0].first, 0.0);
  EXPECT_GT(points[0].second, 0.0) << "Mbit/s";
  EXPECT_TRUE(norvtest::pollUntil([&] { return bluePixels(plot) > 40; }, kWaitMs)) << "no point drawn";

  // Show Graph hides the plot and shows it again.
  click(window, kShowGraphX, kShowGraphY);
  EXPECT_TRUE(noWindowNamed(kPlotName));
  click(window, kShowGraphX, kShowGraphY);
  plot = windowNamed(kPlotName);
  ASSERT_FALSE(plot.empty());
  EXPECT_TRUE(norvtest::pollUntil([&] { return bluePixels(plot) > 40; }, kWaitMs)) << "the points are drawn again";
  click(window, kKillX, kKillY);
  panel.terminate();

  // Closing the launcher ends the job; the services stay up until 'stop'.
  ASSERT_TRUE(norvtest::closeWindow(launcher));
  EXPECT_EQ(job.wait(kWaitMs), 0);
  expectEveryServiceRunning();
  stopAndExpectNothingListening();
}

// Pid files that outlived their services, whose pids now belong to an
// unrelated process (a sleep of this test, started later than the service
// was): 'stop' leaves that process running, whether it leads a process
// group of its own or not, and forgets the files.
TEST_F(MainJob, StopLeavesAloneAProcessThatStalePidFilesName) {
  for (bool leader : {false, true}) {
    SCOPED_TRACE(leader ? "the process leads a group of its own" : "the process is in this test's group");
    norvtest::ChildProcess sleeper;
    std::vector<std::string> argv = {"/bin/sleep", "600"};
    if (leader) argv.insert(argv.begin(), "/usr/bin/setsid");
    ASSERT_TRUE(sleeper.start(argv, false));
    const std::string pid = std::to_string(sleeper.pid());
    ASSERT_TRUE(norvtest::pollUntil([&] { return readFile("/proc/" + pid + "/comm") == "sleep\n"; }, 5000));
    const Process p = processOf(sleeper.pid());
    ASSERT_EQ(p.group == p.pid, leader);
    for (const char* name : kServiceNames)
      std::ofstream(runDir + "/" + name + ".pid") << pid << " " << p.startTime - 1 << "\n";

    int status = -1;
    const std::string said = runToEnd(runSh(runDir, {"stop"}), &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(sleeper.running()) << said;
    EXPECT_EQ(said.find("stopped"), std::string::npos) << said;
    for (const char* name : kServiceNames) EXPECT_FALSE(fs::exists(runDir + "/" + name + ".pid")) << name;
    sleeper.kill();
  }
}

// A start cut short, by a reader that has seen enough (its output piped
// into `head -3`) or by Ctrl-C in its terminal while it starts the
// services, leaves the services it started running. None of them keeps the
// run directory's lock: 'status' answers at once and 'stop' ends them all.
TEST_F(MainJob, AStartCutShortLeavesStatusAndStopWorking) {
  for (bool ctrlC : {false, true}) {
    SCOPED_TRACE(ctrlC ? "Ctrl-C while it starts the services" : "its output piped into head -3");
    const std::vector<std::string> job = withoutDisplay(runSh(runDir));
    if (ctrlC) {
      // In a session of its own, as a job of its terminal: Ctrl-C reaches its
      // process group.
      norvtest::ChildProcess start;
      std::vector<std::string> argv = job;
      argv.insert(argv.begin(), "/usr/bin/setsid");
      ASSERT_TRUE(startWithOutput(start, argv));
      std::string said;
      ASSERT_TRUE(waitForOutput(start, "per-host key/value server (keyhub): tcp", said, kWaitMs)) << said;
      ASSERT_EQ(processOf(start.pid()).group, start.pid());
      // The shell lets a Ctrl-C pass when the command it waits for ended
      // normally as it came; the user presses again.
      int ended = -1;
      EXPECT_TRUE(norvtest::pollUntil([&] {
        ::kill(-start.pid(), SIGINT);
        ended = start.wait(200);
        return ended >= 0;
      }, kWaitMs));
      EXPECT_EQ(ended, 128 + SIGINT);
      for (std::string line; start.readLine(&line, kWaitMs);) said += line + "\n";
      ASSERT_EQ(said.find("The services above are running"), std::string::npos) << "not cut short\n" << said;
    } else {
      std::vector<std::string> argv = {"/bin/sh", "-c", "\"$@\" | head -3", "sh"};
      argv.insert(argv.end(), job.begin(), job.end());
      const std::string said = runToEnd(argv);
      ASSERT_NE(said.find("Starting the Norv services"), std::string::npos) << said;
      ASSERT_EQ(said.find("The services above are running"), std::string::npos) << "not cut short\n" << said;
    }
    std::vector<pid_t> started;
    for (const char* name : kServiceNames)
      if (servicePid(runDir, name) > 0) started.push_back(servicePid(runDir, name));
    ASSERT_FALSE(started.empty());

    // runToEnd gives up (status -1) on a command that has not ended after
    // its output was silent for 30 s.
    int status = -1;
    const std::string shown = runToEnd(runSh(runDir, {"status"}), &status);
    EXPECT_EQ(status, 1) << "some services run\n" << shown;
    EXPECT_NE(shown.find("running  pid " + std::to_string(started.front())), std::string::npos) << shown;
    const std::string stopped = runToEnd(runSh(runDir, {"stop"}), &status);
    EXPECT_EQ(status, 0) << stopped;
    EXPECT_NE(stopped.find("stopped per-host key/value server (keyhub)"), std::string::npos) << stopped;
    for (pid_t pid : started) {
      EXPECT_FALSE(alive(pid)) << pid;
      EXPECT_EQ(sessionMembers(pid).size(), 0u) << pid;
    }
    EXPECT_EQ(listeners(), "");
  }
}

// A run directory whose lock something else keeps (a run.sh suspended
// while it started the services, or services of an older run.sh): 'status'
// and 'stop' wait for it only so long, then say who holds it, and answer
// again once it is free.
TEST_F(MainJob, StatusAndStopWaitForAHeldRunDirectoryOnlySoLong) {
  norvtest::ChildProcess holder;
  ASSERT_TRUE(holder.start({"/bin/sh", "-c", "exec 9>\"$0\" && flock 9 && exec sleep 600", runDir + "/.lock"}, false));
  ASSERT_TRUE(norvtest::pollUntil([&] {
    int status = -1;
    runToEnd({"/usr/bin/flock", "-n", runDir + "/.lock", "true"}, &status);
    return status == 1;
  }, kWaitMs));
  const struct {
    const char* action;
    int status;
  } actions[] = {{"status", 4}, {"stop", 1}};
  for (const auto& a : actions) {
    SCOPED_TRACE(a.action);
    int status = -1;
    const std::string said = runToEnd(runSh(runDir, {a.action}), &status);
    EXPECT_EQ(status, a.status) << said;
    EXPECT_NE(said.find("run.sh: the run directory " + runDir + " is busy"), std::string::npos) << said;
    EXPECT_NE(said.find("Processes that have it open: " + std::to_string(holder.pid()) + " (sleep).\n"),
              std::string::npos)
        << said;
  }
  holder.kill();
  int status = -1;
  const std::string said = runToEnd(runSh(runDir, {"status"}), &status);
  EXPECT_EQ(status, 3) << said;
}

// The line that run.sh --session prints for the colleagues lets the
// session host reach the daemons of a colleague who joins with it (the
// viewer copies of the colleague's windows there need them): its --allow
// takes the session host, once.
TEST_F(MainJob, TheJoinLineAllowsTheSessionHost) {
  const std::string session = "10.1.2.3";
  ASSERT_EQ(runToEnd({"/usr/sbin/ip", "address", "add", session + "/32", "dev", "lo"}), "");
  const struct {
    std::vector<std::string> allow;
    std::string joinAllow;
  } cases[] = {
      {{"10.1.2.4"}, "--allow 10.1.2.4 --allow 10.1.2.3"},
      {{"10.1.2.0/24"}, "--allow 10.1.2.0/24"},
      {{"10.9.0.0/16", "10.1.2.3"}, "--allow 10.9.0.0/16 --allow 10.1.2.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joinAllow);
    std::vector<std::string> options = {"--session", session};
    for (const std::string& peer : c.allow) options.insert(options.end(), {"--allow", peer});
    const std::string said = runToEnd(withoutDisplay(runSh(runDir, options)));
    EXPECT_NE(said.find("  Colleagues join with: bash scripts/run.sh --join " + session + " " + c.joinAllow + "\n"),
              std::string::npos)
        << said;
    stopAndExpectNothingListening();
  }
}

// 'stop' while services have busy children: a script test that the test
// daemon runs (a process group of its own in the daemon's session) and a
// query daemon's worker waiting for an agent that never answers. Every
// process of every service's session ends, and the worker ends together
// with its daemon (TERM reaches the whole group at once) rather than
// outliving it or waiting for a later KILL.
TEST_F(MainJob, StopEndsEveryProcessOfTheServicesAlsoTheirBusyChildren) {
  const std::vector<std::string> argv = withoutDisplay(runSh(runDir, {"--allow-scripts"}));
  const std::string started = runToEnd(argv);
  ASSERT_NE(started.find("The services above are running and stay up"), std::string::npos) << started;
  std::vector<pid_t> sessions;
  for (const char* name : kServiceNames) sessions.push_back(servicePid(runDir, name));
  for (pid_t session : sessions) ASSERT_GT(session, 0) << started;
  const pid_t testDaemon = servicePid(runDir, "test-daemon"), mibdaemon = servicePid(runDir, "snmp-daemon");

  // The script test.
  TESSRAnet_tcpReflectorClient_c logger;
  ASSERT_EQ(logger.connectToServer("127.0.0.1", Norv_collab_test_c::TEST_DAEMON_PORT),
            TESSRAnet_tcpReflectorClient_c::OK);
  const std::vector<char> test = Norv_collab_test_c::packTestMessage(Norv_collab_test_c::IS_A_SCRIPT, "sleeper");
  const std::string command = norvtest::Wire().nulText("sleep 600").bytes;
  for (std::string message : {std::string(test.begin(), test.end()), command}) {
    int size = static_cast<int>(message.size());
    ASSERT_EQ(logger.write(&message[0], &size), TESSRAnet_tcpReflectorClient_c::OK);
  }
  auto scriptProcess = [&] {
    for (pid_t member : sessionMembers(testDaemon))
      if (processOf(member).group != testDaemon) return member;
    return -1;
  };
  ASSERT_TRUE(norvtest::pollUntil([&] { return scriptProcess() > 0; }, kWaitMs)) << readFile(runDir + "/test-daemon.log");

  // The busy worker: a GET to a UDP port where nothing answers (in this
  // network namespace nothing listens on the discard port); the library
  // waits out its time-out and retries, some seconds.
  const std::string request =
      norvtest::Wire().lengthText("127.0.0.1:9").lengthText("public").lengthText("1.3.6.1.2.1.1.1.0").bytes;
  std::thread caller([request] {
    TESSRAnet_rpcCaller_c rpc;
    rpc.init("SNMP_GET", "127.0.0.1", TESSRAnet_rpcManager_c::DEFAULT_PORT);
    char* reply = nullptr;
    int size = 0;
    rpc.call(request.data(), static_cast<int>(request.size()), &reply, &size);
    delete[] reply;
  });
  // The call ends with the worker (or its time-out), however the test ends.
  struct Joined {
    std::thread& thread;
    ~Joined() { thread.join(); }
  } joined{caller};
  pid_t worker = -1;
  ASSERT_TRUE(norvtest::pollUntil([&] {
    for (pid_t member : sessionMembers(mibdaemon))
      if (member != mibdaemon) worker = member;
    return worker > 0;
  }, kWaitMs));

  std::vector<pid_t> before;
  for (pid_t session : sessions)
    for (pid_t member : sessionMembers(session)) before.push_back(member);
  norvtest::ChildProcess stop;
  ASSERT_TRUE(startWithOutput(stop, runSh(runDir, {"stop"})));
  // When the query daemon and its worker were first seen gone.
  std::optional<Clock::time_point> daemonEnded, workerEnded;
  for (bool stopping = true; stopping;) {
    stopping = stop.running();
    const auto now = Clock::now();
    if (!daemonEnded && !alive(mibdaemon)) daemonEnded = now;
    if (!workerEnded && !alive(worker)) workerEnded = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string said, line;
  while (stop.readLine(&line, 1000)) said += line + "\n";
  EXPECT_EQ(stop.wait(0), 0) << said;
  EXPECT_TRUE(daemonEnded) << said;
  EXPECT_TRUE(workerEnded) << "the worker outlived 'stop'\n" << said;
  if (daemonEnded && workerEnded) {
    EXPECT_LT(*workerEnded - *daemonEnded, std::chrono::milliseconds(2500)) << "the worker outlived its daemon";
  }
  for (pid_t pid : before)
    EXPECT_FALSE(alive(pid)) << pid << ": " << readFile("/proc/" + std::to_string(pid) + "/comm");
  for (pid_t session : sessions) EXPECT_EQ(sessionMembers(session).size(), 0u) << session;
}

// ---- graph programs of the SNMP query window ------------------------------

// The entry of ifNumber (an INTEGER) in the installed variable list.
constexpr int kIfNumber = 9;
constexpr char kQueryTitle[] = "^Norv SNMP Query$";
constexpr char kGraphTitle[] = "^Norv Graph View$";
// A graph program ends within this of the end of its window.
constexpr int kGraphEndMs = 10000;

// The live graph programs of this network namespace (other tests' run
// elsewhere on the machine).
std::vector<pid_t> graphPrograms() {
  std::vector<pid_t> found;
  std::error_code error;
  const fs::path ownNetwork = fs::read_symlink("/proc/self/ns/net", error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readFile("/proc/" + name + "/comm") != "mibgraph\n") continue;
    std::error_code gone;
    const fs::path network = fs::read_symlink("/proc/" + name + "/ns/net", gone);
    if (!gone && network == ownNetwork && alive(std::stoi(name))) found.push_back(std::stoi(name));
  }
  return found;
}

// A line of the window steps of tests/harness/xdrive.sh; its exit status.
int drive(const std::string& line) {
  int status = -1;
  runToEnd({"/bin/bash", "-c", "source '" + norvtest::sourceDir() + "/tests/harness/xdrive.sh' && " + line}, &status);
  return status;
}

// The main job with its launcher open.
class QueryWindowGraphs : public MainJob {
 protected:
  void SetUp() override {
    MainJob::SetUp();
    ASSERT_TRUE(startWithOutput(job, runSh(runDir)));
    std::string said;
    ASSERT_TRUE(waitForOutput(job, "Opening the launcher", said, kWaitMs)) << said;
    launcher = windowNamed("^Norv$");
    ASSERT_FALSE(launcher.empty()) << said;
    launcherPid = std::atoi(runToEnd({"/usr/bin/xdotool", "getwindowpid", launcher}).c_str());
    ASSERT_GT(launcherPid, 0);
    drive("xdotool windowmove " + launcher + " 1140 0");
  }
  void TearDown() override {
    if (launcherPid > 0) ::kill(launcherPid, SIGKILL);
    MainJob::TearDown();
    for (pid_t pid : graphPrograms()) ::kill(pid, SIGKILL);
  }

  // Opens an SNMP query window from the launcher and monitors ifNumber of
  // the site's agent in it; the window, "" on failure.
  std::string monitorIfNumber() {
    if (drive("xd_launcher_button " + launcher + " 3") != 0) return "";
    const std::string query = windowNamed(kQueryTitle);
    if (query.empty()) return "";
    const std::string steps = "q=" + query + " && xd_type_into $q $XD_QUERY_HOST localhost && " +
                              "xd_type_into $q $XD_QUERY_COMMUNITY '" + communityOf(runDir) +
                              "' && xd_pick_entry $q " + std::to_string(kIfNumber) +
                              " && xd_click $q $XD_QUERY_MONITOR";
    if (drive(steps) != 0) return "";
    // The graph view shows once the program has its parameters.
    if (windowNamed(kGraphTitle).empty()) return "";
    return query;
  }

  std::string windowsLog() const { return readFile(runDir + "/windows.log"); }

  norvtest::ChildProcess job;
  std::string launcher;
  pid_t launcherPid = -1;
};

TEST_F(QueryWindowGraphs, ClosingTheQueryWindowEndsItsGraphProgram) {
  const std::string query = monitorIfNumber();
  ASSERT_FALSE(query.empty()) << windowsLog();
  ASSERT_EQ(graphPrograms().size(), 1u) << windowsLog();

  const long long closed = norvtest::monotonicMs();
  ASSERT_TRUE(norvtest::closeWindow(query));
  EXPECT_TRUE(norvtest::pollUntil([] { return graphPrograms().empty(); }, kGraphEndMs)) << windowsLog();
  std::printf("query window closed to its graph program's end: %.1f s\n", (norvtest::monotonicMs() - closed) / 1000.0);
  EXPECT_TRUE(noWindowNamed(kGraphTitle));
  // The launcher goes on, and opens a new SNMP query window.
  EXPECT_TRUE(job.running());
  EXPECT_EQ(drive("xd_launcher_button " + launcher + " 3"), 0);
  EXPECT_FALSE(windowNamed(kQueryTitle).empty());
}

TEST_F(QueryWindowGraphs, AKilledLauncherLeavesNoGraphProgramAndStopLeavesNone) {
  ASSERT_FALSE(monitorIfNumber().empty()) << windowsLog();
  ASSERT_EQ(graphPrograms().size(), 1u) << windowsLog();

  const long long killed = norvtest::monotonicMs();
  ASSERT_EQ(::kill(launcherPid, SIGKILL), 0);
  EXPECT_TRUE(norvtest::pollUntil([] { return graphPrograms().empty(); }, kGraphEndMs)) << windowsLog();
  std::printf("launcher killed to its graph program's end: %.1f s\n", (norvtest::monotonicMs() - killed) / 1000.0);
  EXPECT_GE(job.wait(kWaitMs), 0) << "run.sh ends with its launcher";
  stopAndExpectNothingListening();
  EXPECT_TRUE(graphPrograms().empty());
}

}  // namespace
