// A bandwidth test across two hosts (network namespaces, each with its own
// host name, per-host keyhub, X display, benchdaemon and installation): the
// owner's window on host A shares it, the viewer on host B takes control,
// starts a test and kills it. The test runs on A's daemon ("localhost" as
// the owner reads test machine 1) against a tpserver on B; the kill must end
// that measurement at once, and leave no test process on either host. A
// viewer that joins after the kill listens to no test, and to the next one
// once.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Norv_tpmeter_c.h"
#include "norv_child_process.h"
#include "norv_test_paths.h"
#include "norv_two_hosts.h"
#include "testwin_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvtest::ChildProcess;
using norvtest::TwoHosts;

// The processes whose parent is `pid`, and theirs.
std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parentOf;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t child = std::atoi(entry->d_name);
      if (child <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state != 'Z')
        parentOf.emplace_back(child, parent);
    }
    closedir(proc);
  }
  std::vector<pid_t> found{pid};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& p : parentOf)
      if (p.second == found[i]) found.push_back(p.first);
  found.erase(found.begin());
  return found;
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<std::string> withHostName(std::vector<std::string> args, const std::string& name) {
  args.insert(args.end(), {"--utsname", name});
  return args;
}

// A program on a host whose first output line holding `marker` has come.
bool startOn(ChildProcess& child, const std::vector<std::string>& argv, const std::string& marker) {
  if (!child.start(argv)) return false;
  std::string line;
  while (child.readLine(&line, 10000))
    if (line.find(marker) != std::string::npos) return true;
  return false;
}

// An installation of a host: the real logger reaching its host's daemon on
// the real port, the bandwidth test plug-in for the logger and the daemon.
void furnish(const testbase::TempHome& home) {
  home.useRealLogger(Norv_tpmeter_c::TEST_DAEMON_PORT);
  std::filesystem::create_symlink(norvtest::buildHome() + "/DSO/Tpmeter.so", home.file("DSO/Tpmeter.so"));
}

TEST(TwoHosts, AViewerInControlStartsAndKillsAndTheOwnersDaemonEndsTheMeasurement) {
  if (!TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";
  testbase::TempHome homeA, homeB;
  furnish(homeA);
  furnish(homeB);

  ChildProcess perHostA, perHostB, session, tpserver, daemonA, daemonB;
  const std::string keyhub = norvtest::program("keyhub"), listening = "listening on";
  ASSERT_TRUE(startOn(perHostA, hosts.in(hosts.nsA, {keyhub, "--port", "13727"}), listening));
  ASSERT_TRUE(startOn(perHostB, hosts.in(hosts.nsB, {keyhub, "--port", "13727"}), listening));
  ASSERT_TRUE(
      startOn(session,
              hosts.in(hosts.nsA, {keyhub, "--port", "8778", "--bind", hosts.addressA(), "--allow", hosts.addressB()}),
              listening));
  ASSERT_TRUE(startOn(tpserver,
                      hosts.in(hosts.nsB, {norvtest::program("tpserver"), "--port",
                                           std::to_string(Norv_tpmeter_c::TPSERVER_DEFAULT_PORT), "--bind",
                                           hosts.addressB()}),
                      std::to_string(Norv_tpmeter_c::TPSERVER_DEFAULT_PORT)));
  const std::string daemonListens = "Test daemon listening on port";
  ASSERT_TRUE(startOn(daemonA, hosts.in(hosts.nsA, {norvtest::program("benchdaemon"), "--home", homeA.path()}),
                      daemonListens));
  ASSERT_TRUE(startOn(daemonB, hosts.in(hosts.nsB, {norvtest::program("benchdaemon"), "--home", homeB.path()}),
                      daemonListens));
  struct Stop {
    ChildProcess& a;
    ChildProcess& b;
    ~Stop() {
      a.terminate();
      b.terminate();
    }
  } stopDaemons{daemonA, daemonB};

  DrivenProgram owner;
  ASSERT_FALSE(
      testwin::startDriver(owner, hosts.window(hosts.nsA, withHostName(testwin::driverArgs(13727, homeA), "hosta")))
          .empty())
      << owner.log();
  std::string o = stateWhen(owner, [](const std::string& s) { return field(s, "path") == "hosta_tpmeter_test_0"; });
  ASSERT_EQ(field(o, "path"), "hosta_tpmeter_test_0");
  for (const std::string& ns : {hosts.nsA, hosts.nsB}) {
    DrivenProgram announce;
    ASSERT_TRUE(announce.start(hosts.in(ns, {COLLAB_TESTWIN, "--announce", hosts.addressA(), "8778"})));
    EXPECT_FALSE(announce.waitFor("@@ANNOUNCED", 10000).empty());
    EXPECT_EQ(announce.finish(5000), 0);
  }
  owner.command("type machine1 localhost");
  owner.command("type machine2 " + hosts.addressB());
  owner.command("type duration 30");  // runs of 30 s: the kill comes in the middle of one
  stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  DrivenProgram viewer;
  const auto viewerArgs = testwin::driverArgs(13727, homeB, "viewer", "hosta_tpmeter_test_0");
  ASSERT_FALSE(testwin::startDriver(viewer, hosts.window(hosts.nsB, withHostName(viewerArgs, "hostb"))).empty())
      << viewer.log();
  std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "duration") == "30"; });
  ASSERT_EQ(field(v, "machine2"), hosts.addressB());

  owner.send("answer yes");
  viewer.command("control");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "control") == "1"; });
  ASSERT_EQ(field(v, "control"), "1");

  viewer.command("start");
  std::string line;
  const std::string marker = "Measuring in process ";
  pid_t measuring = -1;
  while (measuring < 0 && daemonA.readLine(&line, 20000))
    if (line.find(marker) != std::string::npos) measuring = std::atoi(line.c_str() + line.find(marker) + marker.size());
  ASSERT_GT(measuring, 0) << "the owner's daemon runs no test";
  // The measurement is under way once the tpserver on B serves it.
  ASSERT_TRUE(norvtest::pollUntil([&] { return !descendantsOf(tpserver.pid()).empty(); }, 10000));

  const auto killed = Clock::now();
  EXPECT_EQ(field(viewer.command("kill"), "killkey"), "STOP");
  ASSERT_TRUE(norvtest::pollUntil([&] { return processGone(measuring); }, 30000));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
  EXPECT_LT(took.count(), 3000);
  std::printf("the kill ended the measurement after %lld ms\n", static_cast<long long>(took.count()));

  // No test process is left: A's daemon runs nothing, the tpserver on B
  // serves nothing, and B's daemon never got a test or a kill.
  const pid_t daemonOfA = descendantsOf(daemonA.pid()).front();
  EXPECT_TRUE(norvtest::pollUntil([&] { return descendantsOf(daemonOfA).empty(); }, 5000));
  EXPECT_TRUE(norvtest::pollUntil([&] { return descendantsOf(tpserver.pid()).empty(); }, 5000));
  EXPECT_EQ(descendantsOf(daemonB.pid()).size(), 1u);
  while (daemonB.readLine(&line, 1)) {
    EXPECT_EQ(line.find("Measuring"), std::string::npos) << line;
    EXPECT_EQ(line.find("The test has ended"), std::string::npos) << line;
  }
  EXPECT_TRUE(norvtest::pollUntil(
      [&] { return testbase::loggerOutput(homeA).find("test daemon: The test was killed.") != std::string::npos; },
      5000))
      << testbase::loggerOutput(homeA);

  // A second viewer on B joins after the kill: it starts no logger. Its
  // catch-up has ended once it holds the stored Kill, the last of its keys.
  testbase::TempHome homeC;
  furnish(homeC);
  DrivenProgram late;
  const auto lateArgs = testwin::driverArgs(13727, homeC, "viewer", "hosta_tpmeter_test_0");
  ASSERT_FALSE(testwin::startDriver(late, hosts.window(hosts.nsB, withHostName(lateArgs, "hostb"))).empty())
      << late.log();
  std::string l = stateWhen(late, [](const std::string& s) { return field(s, "killkey") == "STOP"; });
  EXPECT_EQ(field(l, "duration"), "30");
  EXPECT_EQ(field(l, "started"), "0");
  EXPECT_EQ(field(l, "logger"), "0");
  EXPECT_EQ(testwin::timesTriggered(late), 0);

  // The viewer in control starts a test again: the late viewer listens to
  // it, once, through a logger of its own.
  viewer.command("start");
  measuring = -1;
  while (measuring < 0 && daemonA.readLine(&line, 20000))
    if (line.find(marker) != std::string::npos) measuring = std::atoi(line.c_str() + line.find(marker) + marker.size());
  ASSERT_GT(measuring, 0) << "the owner's daemon runs no second test";
  l = stateWhen(late, [](const std::string& s) { return field(s, "logger") == "1"; });
  EXPECT_EQ(field(l, "started"), "1");
  EXPECT_EQ(field(l, "startkey"), "GO");
  EXPECT_EQ(field(l, "killkey"), "");
  EXPECT_EQ(field(viewer.command("kill"), "killkey"), "STOP");
  EXPECT_TRUE(norvtest::pollUntil([&] { return processGone(measuring); }, 5000));
  l = stateWhen(late, [](const std::string& s) { return field(s, "killkey") == "STOP"; });
  EXPECT_EQ(testwin::timesTriggered(late), 1);
  EXPECT_EQ(late.log().find("@@MESSAGE"), std::string::npos) << "the late viewer was told nothing";

  owner.send("quit");
  viewer.send("quit");
  late.send("quit");
  EXPECT_EQ(owner.finish(10000), 0);
  EXPECT_EQ(viewer.finish(10000), 0);
  EXPECT_EQ(late.finish(10000), 0);
}

}  // namespace
