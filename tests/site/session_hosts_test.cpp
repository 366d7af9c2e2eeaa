// The README's session commands on two hosts made of network namespaces,
// each with its own host name and X display: host A runs the main job as
// the session host of B (run.sh --session ADDR --allow B), host B joins it
// (run.sh --join ADDR). An SNMP query window that A shares opens as a
// viewer copy on B once B's connection window has connected.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_shell.h"
#include "norv_test_paths.h"

namespace {

using norvtest::TwoHosts;
using sitetest::HostShell;
using sitetest::kWaitMs;
using sitetest::startSite;
namespace fs = std::filesystem;

TEST(SessionAcrossHosts, AWindowSharedOnTheSessionHostOpensAsAViewerCopyOnTheJoiningHost) {
  if (!TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";
  const std::string work = sitetest::makeTempDir("site-hosts");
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
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

}  // namespace
