// An SNMP query window shared across two hosts started as the README says
// (run.sh --session on A, run.sh --join on B, each with --allow for the
// other), network namespaces with their own host names, agents (whose
// sysName is the host's name) and X displays, driven with xdotool:
//  - a viewer in control that queries sysName.0 with Host Name "localhost"
//    gets the owner host's name, and both copies show it;
//  - the viewer's graph program of a counter that the owner monitors polls
//    the owner host's counter, through the owner host's daemon;
//  - a viewer that joins late runs exactly the owner's graph programs, for
//    two monitored variables and a third one shown;
//  - switching a monitor off ends its graph programs on both hosts at once;
//  - a query that holds the window draws its waiting text first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_shell.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"

namespace {

using norvtest::TwoHosts;
using sitetest::HostShell;
using sitetest::kWaitMs;

// Entries of the installed variable list.
constexpr int kSysName = 5, kIfType = 12, kIfInOctets = 19, kIfOutOctets = 25;

// The graph programs of this host (pgrep sees every host of the machine;
// a host's own processes are those of its network).
const char kGraphsOfThisHost[] =
    "norv_graphs() { local p; for p in $(pgrep -x mibgraph); do "
    "[ \"$(readlink /proc/$p/ns/net)\" = \"$(readlink /proc/$$/ns/net)\" ] && echo $p; done; return 0; }";
// Bytes received on the loopback interface, which the host's agent answers
// as ifInOctets.1.
const char kLoopbackInOctets[] = "awk '$1 == \"lo:\" {print $2}' /proc/net/dev";
// 40 MB through a connection over the loopback interface.
const char kLoopbackTraffic[] =
    "perl -MIO::Socket::INET -e '$l = IO::Socket::INET->new(LocalAddr => \"127.0.0.1\", Listen => 1) or die; "
    "if (!fork) { $c = IO::Socket::INET->new(\"127.0.0.1:\" . $l->sockport) or die; "
    "print $c \"x\" x 1048576 for 1 .. 40; exit } $s = $l->accept; 1 while sysread($s, $b, 65536); wait'";

unsigned long number(const std::string& text) { return text.empty() ? 0 : std::stoul(text); }

// Presses the control button of the SNMP query window that the shell
// variable `window` names on `presser`, and confirms the message boxes that
// follow on the hosts `confirmers`, in that order.
void pressControl(HostShell& presser, const std::string& window, const std::vector<HostShell*>& confirmers) {
  for (HostShell* host : confirmers) host->run("before=$(xd_visible_windows)");
  presser.run("xd_click $" + window + " $XD_QUERY_CONTROL");
  for (size_t i = 0; i < confirmers.size(); ++i)
    EXPECT_EQ(confirmers[i]->run("xd_confirm_message \"$before\""), 0) << "message " << i + 1;
}

// Waits until a shell condition holds on a host (up to `seconds`).
bool waitOn(HostShell& host, const std::string& condition, int seconds = 60) {
  return host.run("for _ in $(seq 1 " + std::to_string(seconds * 10) + "); do " + condition +
                      " && break; sleep 0.1; done; " + condition,
                  (seconds + 10) * 1000) == 0;
}

TEST(SnmpAcrossHosts, ViewersQueryAndGraphTheOwnersHostAndALateViewerRunsTheOwnersGraphPrograms) {
  if (!TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";
  ASSERT_TRUE(hosts.nameHosts("hosta", "hostb"));
  const norvtest::TempDir workDir("norv-site-snmp");
  const std::string& work = workDir.path;
  const std::string runA = work + "/a", runB = work + "/b";
  const std::string addressA = hosts.addressA(), addressB = hosts.addressB();

  HostShell a, b;
  ASSERT_TRUE(a.start(hosts, hosts.nsA, "hosta"));
  ASSERT_TRUE(b.start(hosts, hosts.nsB, "hostb"));
  for (HostShell* host : {&a, &b}) ASSERT_EQ(host->run(kGraphsOfThisHost), 0);

  // 40 MB through A's loopback before its agent starts: the agent keeps
  // what it read of the interfaces for a while, so traffic sent once it runs
  // could show in its answers only after the graph program's first polls.
  ASSERT_EQ(a.run(kLoopbackTraffic, 60000), 0);
  const unsigned long ownersBefore = number(a.value(kLoopbackInOctets));

  // A shares its SNMP window with Host Name localhost and its agent's
  // community; B joins and gets the viewer copy.
  const std::string launcherA = sitetest::startSite(a, runA, "--session " + addressA + " --allow " + addressB);
  ASSERT_FALSE(launcherA.empty()) << sitetest::readFile(runA + "/job.out");
  ASSERT_FALSE(a.value("xd_connect " + launcherA + " " + addressA).empty()) << a.log();
  ASSERT_EQ(a.run("xd_launcher_button " + launcherA + " 3"), 0);
  ASSERT_EQ(a.run("query=$(xd_window '^Norv SNMP Query$')"), 0) << a.log();
  ASSERT_EQ(a.run("xd_type_into $query $XD_QUERY_HOST localhost"), 0);
  ASSERT_EQ(a.run("xd_type_into $query $XD_QUERY_COMMUNITY \"$(cat '" + runA + "/snmp/community')\""), 0);
  ASSERT_EQ(a.run("xd_click $query $XD_QUERY_SHARE"), 0);

  const std::string launcherB = sitetest::startSite(b, runB, "--join " + addressA + " --allow " + addressA);
  ASSERT_FALSE(launcherB.empty()) << sitetest::readFile(runB + "/job.out");
  ASSERT_FALSE(b.value("xd_connect " + launcherB + " " + addressA).empty()) << b.log();
  ASSERT_EQ(b.run("viewer=$(xd_window '^Norv SNMP Query$' 60)"), 0) << b.log();
  const std::string path = b.value("tr '\\0' '\\n' </proc/$(xdotool getwindowpid $viewer)/cmdline | sed -n 2p");
  ASSERT_EQ(path.rfind("hosta_snmp_query_", 0), 0u) << path;
  // The viewer copy has joined once it holds its connection to the session
  // server (it opens before it joins).
  EXPECT_TRUE(waitOn(b, "ss -Htnp state established dst " + addressA +
                           ":8778 | grep -q \"pid=$(xdotool getwindowpid $viewer),\""));

  // The viewer in control asks for sysName.0 of "localhost": the owner's
  // host answers, in both copies.
  // The viewer asks (and is told so), the owner's user says yes, the viewer
  // is told it has control.
  pressControl(b, "viewer", {&b, &a, &b});
  ASSERT_EQ(b.run("xd_pick_entry $viewer " + std::to_string(kSysName)), 0);
  const std::string shownB = b.value("xd_read_text $viewer $XD_QUERY_RESULT | tr '\\n' ' '");
  EXPECT_NE(shownB.find("STRING: \"hosta\""), std::string::npos) << "viewer: " << shownB;
  // The owner takes control back; both are told.
  pressControl(a, "query", {&a, &b});
  const std::string shownA = a.value("xd_read_text $query $XD_QUERY_RESULT | tr '\\n' ' '");
  EXPECT_NE(shownA.find("STRING: \"hosta\""), std::string::npos) << "owner: " << shownA;

  // The owner monitors ifInOctets.1, which counted 40 MB before its agent
  // started: the viewer's graph program polls that counter, not its own.
  ASSERT_EQ(a.run("xd_pick_entry $query " + std::to_string(kIfInOctets)), 0);
  ASSERT_EQ(a.run("xd_click $query $XD_QUERY_MONITOR"), 0);
  // The windows' output, their graph programs' among it, goes to windows.log.
  EXPECT_TRUE(waitOn(b, "grep -q 'Prev. Value =' windows.log")) << sitetest::readFile(runB + "/windows.log");
  const unsigned long polledOnB =
      number(b.value("grep -o 'Prev. Value =[0-9]*' windows.log | head -n 1 | grep -o '[0-9]*$'"));
  const unsigned long ownersAfter = number(a.value(kLoopbackInOctets));
  const unsigned long viewersOwn = number(b.value(kLoopbackInOctets));
  std::printf("owner's ifInOctets.1 %lu .. %lu, polled on the viewer's host %lu, the viewer's own %lu\n",
              ownersBefore, ownersAfter, polledOnB, viewersOwn);
  EXPECT_GE(polledOnB, ownersBefore);
  EXPECT_LE(polledOnB, ownersAfter);
  EXPECT_LT(viewersOwn, ownersBefore) << "the two counters cannot be told apart";
  const std::string interfaceOid = ".1.3.6.1.2.1.2.2.1.10.1";
  EXPECT_EQ(sitetest::readFile(runB + "/snmp-daemon.log").find(interfaceOid), std::string::npos)
      << "the viewer's host asked its own daemon";

  // Two counters monitored, a third variable shown: a viewer that joins now
  // runs the same two graph programs as the owner.
  ASSERT_EQ(a.run("xd_pick_entry $query " + std::to_string(kIfOutOctets)), 0);
  ASSERT_EQ(a.run("xd_click $query $XD_QUERY_MONITOR"), 0);
  ASSERT_EQ(a.run("xd_pick_entry $query " + std::to_string(kIfType)), 0);
  EXPECT_TRUE(waitOn(a, "[ $(norv_graphs | wc -l) -eq 2 ]"));
  EXPECT_TRUE(waitOn(b, "[ $(pgrep -c -P $(xdotool getwindowpid $viewer) -x mibgraph) -eq 2 ]"));
  ASSERT_EQ(b.run("'" + norvtest::program("mibpeer") + "' '" + path + "' >late.out 2>&1 & late=$!"), 0);
  EXPECT_TRUE(waitOn(b, "[ $(pgrep -c -P $late -x mibgraph) -eq 2 ]")) << sitetest::readFile(runB + "/late.out");
  b.run("sleep 2");
  EXPECT_EQ(b.value("pgrep -c -P $late -x mibgraph"), "2") << "exactly the owner's graph programs";
  EXPECT_EQ(a.value("norv_graphs | wc -l"), "2");

  // Monitoring of ifOutOctets.1 off: its graph programs end on both hosts
  // (the owner's, and each viewer's) at once, not at their next tick.
  ASSERT_EQ(a.run("xd_pick_entry $query " + std::to_string(kIfOutOctets)), 0);
  b.run("( while [ $(norv_graphs | wc -l) -gt 2 ]; do sleep 0.02; done; date +%s.%N >graphs-ended ) &");
  a.run("( while [ $(norv_graphs | wc -l) -gt 1 ]; do sleep 0.02; done; date +%s.%N >graphs-ended ) &");
  ASSERT_EQ(a.run("date +%s.%N >monitor-off && xd_click $query $XD_QUERY_MONITOR"), 0);
  for (HostShell* host : {&a, &b}) EXPECT_TRUE(waitOn(*host, "[ -s graphs-ended ]", 30));
  const double off = std::stod(a.value("cat monitor-off"));
  const double endedA = std::stod(a.value("cat graphs-ended")) - off;
  const double endedB = std::stod(b.value("cat graphs-ended")) - off;
  std::printf("monitoring off to its graph programs' end: owner's host %.2f s, viewers' host %.2f s\n", endedA, endedB);
  // Well inside a tick even on a loaded machine under the sanitizers (the
  // graph program's own test tells a prompt end from one at the tick
  // whatever the load).
  EXPECT_LT(endedA, 4.0);
  EXPECT_LT(endedB, 4.0);

  // A query that holds the window (an agent that does not answer, 6 s):
  // its waiting text and the new pick's description are drawn at once, not
  // only once the query has ended.
  ASSERT_EQ(a.run("xd_type_into $query $XD_QUERY_HOST localhost:1998"), 0);
  a.run("xdotool windowraise $query && sleep 0.5");
  a.run("shown() { echo $(xd_pixels $query $XD_QUERY_RESULT_BOX) $(xd_pixels $query $XD_QUERY_DESCRIPTION_BOX); }");
  a.run("before=$(shown)");
  a.run("xdotool mousemove --window $query $XD_QUERY_FIRST_ENTRY click 1 && sleep 1 && during=$(shown)");
  a.run("sleep 8 && after=$(shown)");
  EXPECT_EQ(a.value("[ \"$during\" != \"$before\" ] && echo drawn"), "drawn") << "nothing drawn during the query";
  EXPECT_EQ(a.value("[ \"$after\" != \"$during\" ] && echo answered"), "answered")
      << "the query had ended when the window was looked at";

  for (HostShell* host : {&a, &b}) {
    const std::string& runDir = host == &a ? runA : runB;
    EXPECT_EQ(host->run(sitetest::runShLine(runDir, "stop") + " >/dev/null"), 0);
    if (host == &b) host->run("kill $late $(xdotool getwindowpid $viewer)");
    host->run("kill $(norv_graphs) $(xdotool getwindowpid " + (host == &a ? launcherA : launcherB) + ")");
    host->run("wait");
    EXPECT_EQ(host->finish(), 0);
  }
}

}  // namespace
