// The README's session commands on two hosts made of network namespaces,
// each with its own host name and X display: host A runs the main job as
// the session host of B (run.sh --session ADDR --allow B), host B joins it
// (run.sh --join ADDR). An SNMP query window that A shares opens as a
// viewer copy on B once B's connection window has connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_shell.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"

namespace {

using norvtest::TwoHosts;
using sitetest::HostShell;
using sitetest::kWaitMs;
using sitetest::startSite;

TEST(SessionAcrossHosts, AWindowSharedOnTheSessionHostOpensAsAViewerCopyOnTheJoiningHost) {
  if (!TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";
  const norvtest::TempDir workDir("norv-site-hosts");
  const std::string& work = workDir.path;
  const std::string runA = work + "/a", runB = work + "/b";
  const std::string addressA = hosts.addressA();

  HostShell a, b;
  ASSERT_TRUE(a.start(hosts, hosts.nsA, "hosta"));
  ASSERT_TRUE(b.start(hosts, hosts.nsB, "hostb"));

  // Host A: the session host of B.
  const std::string launcherA = startSite(a, runA, "--session " + addressA + " --allow " + hosts.addressB());
  ASSERT_FALSE(launcherA.empty()) << sitetest::readFile(runA + "/job.out");
  const std::string saidA = sitetest::readFile(runA + "/job.out");
  EXPECT_NE(saidA.find("session server (keyhub): tcp " + addressA + ":8778"), std::string::npos) << saidA;
  EXPECT_NE(saidA.find("Colleagues join with: bash scripts/run.sh --join " + addressA), std::string::npos) << saidA;
  ASSERT_FALSE(a.value("xd_connect " + launcherA + " " + addressA).empty()) << a.log();
  ASSERT_EQ(a.run("xd_launcher_button " + launcherA + " 3"), 0);
  const std::string query = a.value("xd_window '^Norv SNMP Query$'");
  ASSERT_FALSE(query.empty()) << a.log();
  // Share View is active once the window has heard of the connection from
  // its per-host server, which it asks as it opens: typing comes first.
  ASSERT_EQ(a.run("xd_type_into " + query + " $XD_QUERY_HOST localhost"), 0);
  ASSERT_EQ(a.run("xd_click " + query + " $XD_QUERY_SHARE"), 0);

  // Host B joins: its own per-host server, no session server; its
  // connection window connects to A and starts the viewer copy.
  const std::string launcherB = startSite(b, runB, "--join " + addressA);
  ASSERT_FALSE(launcherB.empty()) << sitetest::readFile(runB + "/job.out");
  const std::string saidB = sitetest::readFile(runB + "/job.out");
  EXPECT_NE(saidB.find("Connection window: Server Name " + addressA + ", Port 8778"), std::string::npos) << saidB;
  EXPECT_EQ(saidB.find("warning"), std::string::npos) << saidB;
  ASSERT_FALSE(b.value("xd_connect " + launcherB + " " + addressA).empty()) << b.log();
  const std::string viewer = b.value("xd_window '^Norv SNMP Query$' 60");
  ASSERT_FALSE(viewer.empty()) << b.log();
  EXPECT_EQ(b.value("cat /proc/$(xdotool getwindowpid " + viewer + ")/comm"), "mibpeer");

  const std::string statusB = b.value(sitetest::runShLine(runB, "status") + " | tr -s ' ' | tr '\\n' '|'");
  EXPECT_NE(statusB.find("per-host key/value server (keyhub) running"), std::string::npos) << statusB;
  EXPECT_NE(statusB.find("session server (keyhub) none here, joins " + addressA + ":8778"), std::string::npos)
      << statusB;

  for (HostShell* host : {&a, &b}) {
    const std::string& runDir = host == &a ? runA : runB;
    EXPECT_EQ(host->run(sitetest::runShLine(runDir, "stop") + " >/dev/null"), 0);
    EXPECT_EQ(host->value("ss -H -tln | wc -l"), "0");
    if (host == &b) host->run("kill $(xdotool getwindowpid " + viewer + ")");
    host->run("kill $(xdotool getwindowpid " + (host == &a ? launcherA : launcherB) + ") && wait");
    EXPECT_EQ(host->finish(), 0);
  }
}

// The values of the points a logger appended to its log file, in order.
std::vector<std::string> pointValues(const std::string& file) {
  std::vector<std::string> values;
  std::istringstream lines(sitetest::readFile(file));
  std::string x, y;
  while (lines >> x >> y) values.push_back(y);
  return values;
}

// True when `tail` is the end of `all`.
bool endsWith(const std::vector<std::string>& all, const std::vector<std::string>& tail) {
  return tail.size() <= all.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

// Two colleagues as the README has them start: A the session host with
// --allow B, B joining with --allow A. A's bandwidth test with the fields as
// they open (test machines "localhost") runs on A; B's viewer copy listens
// at A's test daemon, so its logger gets the very points A's does.
// What A's user names as log files reaches B's files only as a .log file of
// B's working directory, and only ever grows there: B's viewers of the
// bandwidth test and of the performance monitor refuse ".bashrc" where it
// arrives, with a message box, and never empty an existing "x.log".
TEST(SessionAcrossHosts, ViewersSeeTheOwnersBandwidthPointsAndAPeersLogNameTouchesNoOtherFile) {
  if (!TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  TwoHosts hosts;
  if (!hosts.create() || !hosts.nameHosts("hosta", "hostb")) GTEST_SKIP() << "network namespaces are not available";
  const norvtest::TempDir workDir("norv-site-viewers");
  const std::string& work = workDir.path;
  const std::string runA = work + "/a", runB = work + "/b";
  HostShell a, b;
  ASSERT_TRUE(a.start(hosts, hosts.nsA, "hosta"));
  ASSERT_TRUE(b.start(hosts, hosts.nsB, "hostb"));
  const std::string launcherA =
      startSite(a, runA, "--session " + hosts.addressA() + " --allow " + hosts.addressB());
  ASSERT_FALSE(launcherA.empty()) << sitetest::readFile(runA + "/job.out");
  ASSERT_FALSE(a.value("xd_connect " + launcherA + " " + hosts.addressA()).empty()) << a.log();
  const std::string launcherB = startSite(b, runB, "--join " + hosts.addressA() + " --allow " + hosts.addressA());
  ASSERT_FALSE(launcherB.empty()) << sitetest::readFile(runB + "/job.out");
  ASSERT_FALSE(b.value("xd_connect " + launcherB + " " + hosts.addressA()).empty()) << b.log();
  auto pidOf = [](HostShell& host, const std::string& window) { return host.value("xdotool getwindowpid " + window); };
  auto windowsOf = [](HostShell& host, const std::string& pid) {
    return host.value("xdotool search --pid " + pid + " | wc -l");
  };
  // What a host's programs said (their output goes to files in the run
  // directory) holds `text`, within the time.
  auto said = [](HostShell& host, const std::string& runDir, const std::string& text) {
    return norvtest::pollUntil([&] { return !host.value("grep -rlF '" + text + "' '" + runDir + "'").empty(); }, kWaitMs);
  };
  const std::string refused = "\".bashrc\" came from another copy and was refused";

  // The owner on A: its points go to pts.log; its own plot stays hidden so
  // that it covers none of its buttons.
  a.run("'" + norvtest::buildHome() + "/benchpanel' >panel.out 2>&1 &");
  const std::string panel = a.value("xd_window '^Bandwidth Test$'");
  ASSERT_FALSE(panel.empty()) << a.log();
  ASSERT_EQ(a.run("xd_type_into " + panel + " $XD_PANEL_LOG_FILE pts.log"), 0);
  ASSERT_EQ(a.run("xd_click " + panel + " 150 422"), 0);  // Show Graph off
  ASSERT_EQ(a.run("xd_click " + panel + " 300 422"), 0);  // Share View
  const std::string viewer = b.value("xd_window '^Remote Bandwidth Test$' 60");
  ASSERT_FALSE(viewer.empty()) << b.log() << sitetest::readFile(runB + "/job.out");
  const std::string viewerPid = pidOf(b, viewer);
  const std::string viewerDir = b.value("readlink /proc/" + viewerPid + "/cwd");
  ASSERT_FALSE(viewerDir.empty());
  { std::ofstream(viewerDir + "/.bashrc") << "alias ll='ls -l'\n"; }

  ASSERT_EQ(a.run("xd_click " + panel + " $XD_PANEL_START"), 0);
  const std::string ownerPoints = runA + "/pts.log", viewerPoints = viewerDir + "/pts.log";
  EXPECT_TRUE(norvtest::pollUntil([&] { return pointValues(ownerPoints).size() >= 3 && pointValues(viewerPoints).size() >= 2; }, 90000))
      << "owner: " << sitetest::readFile(ownerPoints) << "viewer: " << sitetest::readFile(viewerPoints)
      << sitetest::readFile(runB + "/job.out");
  ASSERT_EQ(a.run("xd_click " + panel + " 280 377"), 0);  // Kill
  const std::string killed = "test daemon: The test was killed.";
  EXPECT_TRUE(said(a, runA, killed) && said(b, runB, killed));
  const std::vector<std::string> owners = pointValues(ownerPoints), viewers = pointValues(viewerPoints);
  EXPECT_FALSE(viewers.empty());
  EXPECT_GE(viewers.size() + 1, owners.size()) << "the viewer missed more than the first point";
  EXPECT_TRUE(endsWith(owners, viewers)) << "owner: " << sitetest::readFile(ownerPoints)
                                         << "viewer: " << sitetest::readFile(viewerPoints);

  // ".bashrc" from the owner: the viewer's logger gets no log file, and the
  // viewer says what it refused.
  ASSERT_EQ(a.run("xd_type_into " + panel + " $XD_PANEL_LOG_FILE .bashrc"), 0);
  ASSERT_EQ(a.run("xd_click " + panel + " $XD_PANEL_START"), 0);
  EXPECT_TRUE(said(b, runB, refused + ": such a name")) << sitetest::readFile(runB + "/job.out");
  EXPECT_TRUE(said(b, runB, "The test runs without a log file."));
  EXPECT_TRUE(norvtest::pollUntil([&] { return windowsOf(b, viewerPid) == "2"; }, kWaitMs)) << "no message box";
  ASSERT_EQ(a.run("xd_click " + panel + " 280 377"), 0);  // Kill

  // The performance monitor: shared by A, its viewer copy opens on B.
  ASSERT_EQ(a.run("xd_launcher_button " + launcherA + " 1"), 0);
  const std::string monitor = a.value("xd_window '^Norv Application Performance Monitoring'");
  ASSERT_FALSE(monitor.empty()) << a.log();
  ASSERT_EQ(a.run("xdotool windowmove " + monitor + " 500 0"), 0);
  ASSERT_EQ(a.run("xd_type_into " + monitor + " 212 125 .bashrc"), 0);
  ASSERT_EQ(a.run("xd_click " + monitor + " 290 315"), 0);  // Share View
  std::string flowViewer;
  ASSERT_TRUE(norvtest::pollUntil([&] {
    flowViewer = b.value("xdotool search --onlyvisible --name '^Norv Application Performance Monitoring' | head -n 1");
    return !flowViewer.empty();
  }, 60000)) << sitetest::readFile(runB + "/job.out");
  const std::string flowPid = pidOf(b, flowViewer);
  const std::string flowDir = b.value("readlink /proc/" + flowPid + "/cwd");
  ASSERT_FALSE(flowDir.empty());
  { std::ofstream(flowDir + "/x.log") << "earlier flows\n"; }
  std::filesystem::remove(flowDir + "/norv.config");

  ASSERT_EQ(a.run("xd_click " + monitor + " 197 315"), 0);  // Visualize
  EXPECT_TRUE(said(b, runB, "Nothing was written and the visualiser was not started."))
      << sitetest::readFile(runB + "/job.out");
  EXPECT_TRUE(norvtest::pollUntil([&] { return windowsOf(b, flowPid) == "2"; }, kWaitMs)) << "no message box";
  EXPECT_FALSE(std::filesystem::exists(flowDir + "/norv.config"));

  ASSERT_EQ(a.run("xd_type_into " + monitor + " 212 125 x.log"), 0);
  ASSERT_EQ(a.run("xd_click " + monitor + " 197 315"), 0);  // Visualize
  EXPECT_TRUE(norvtest::pollUntil([&] {
    return sitetest::readFile(flowDir + "/norv.config").find("\nLOG_FILE x.log\n") != std::string::npos;
  }, kWaitMs));
  EXPECT_EQ(sitetest::readFile(flowDir + "/x.log"), "earlier flows\n");
  EXPECT_EQ(sitetest::readFile(viewerDir + "/.bashrc"), "alias ll='ls -l'\n");
  EXPECT_EQ(sitetest::readFile(flowDir + "/.bashrc"), "alias ll='ls -l'\n");

  for (HostShell* host : {&a, &b}) {
    const std::string& runDir = host == &a ? runA : runB;
    EXPECT_EQ(host->run(sitetest::runShLine(runDir, "stop") + " >/dev/null"), 0);
    if (host == &b) host->run("kill " + viewerPid + " " + flowPid);
    if (host == &a) host->run("kill $(xdotool getwindowpid " + panel + ")");
    host->run("kill $(xdotool getwindowpid " + (host == &a ? launcherA : launcherB) + ") && wait");
    EXPECT_EQ(host->finish(), 0);
  }
}

}  // namespace
