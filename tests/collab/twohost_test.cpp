// Owner and viewer on two hosts: two network namespaces joined by a veth
// pair, each with its own host name, per-host keyhub and X display; the
// session keyhub runs on the owner's host. The windows use the real ports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driven_program.h"
#include "norv_test_paths.h"
#include "norv_two_hosts.h"

namespace {

using norvtest::TwoHosts;

// Runs the owner and viewer windows under separate host names and network namespaces, and checks
// that earlier form state and live edits reach the viewer through one session keyhub. The order
// matters: per-host hubs, session hub, owner, announcements, then viewer. A hub counts as started
// only once its "listening on" line has come within 5 seconds, so no client connects too early.
bool startKeyhub(DrivenProgram& hub, const TwoHosts& hosts, const std::string& ns, const std::string& port,
                 const std::string& bind, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {norvtest::program("keyhub"), "--port", port, "--bind", bind};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return hub.start(hosts.in(ns, argv)) && !hub.waitFor("listening on", 5000).empty();
}

TEST(TwoHosts, OwnerOnOneHostViewerOnAnother) {
  if (!TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";

  DrivenProgram perHostA, perHostB, session;
  ASSERT_TRUE(startKeyhub(perHostA, hosts, hosts.nsA, "13727", "127.0.0.1"));
  ASSERT_TRUE(startKeyhub(perHostB, hosts, hosts.nsB, "13727", "127.0.0.1"));
  // This hub binds host A's veth address, not loopback, so that host B can reach it.
  ASSERT_TRUE(startKeyhub(session, hosts, hosts.nsA, "8778", hosts.addressA(), {"--allow", hosts.addressB()}));

  DrivenProgram owner;
  ASSERT_TRUE(owner.start(hosts.window(hosts.nsA, {COLLAB_TESTWIN, "--utsname", "hosta", "--role", "owner"})));
  ASSERT_FALSE(owner.waitFor("@@READY", 15000).empty()) << owner.log();
  std::string o = stateWhen(owner, [](const std::string& s) { return field(s, "path") == "hosta_testwin_0"; });
  ASSERT_EQ(field(o, "path"), "hosta_testwin_0");
  // These edits are made before a viewer exists, so the viewer can get them only by catching up.
  owner.command("type1 from host a");
  owner.command("choice 3");

  // The announcement runs inside each namespace, since a hub on loopback is out of reach from the
  // other one.
  for (const std::string& ns : {hosts.nsA, hosts.nsB}) {
    DrivenProgram announce;
    ASSERT_TRUE(announce.start(hosts.in(ns, {COLLAB_TESTWIN, "--announce", hosts.addressA(), "8778"})));
    EXPECT_FALSE(announce.waitFor("@@ANNOUNCED", 10000).empty());
    EXPECT_EQ(announce.finish(5000), 0);
  }
  o = stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  DrivenProgram viewer;
  ASSERT_TRUE(viewer.start(hosts.window(
      hosts.nsB, {COLLAB_TESTWIN, "--utsname", "hostb", "--role", "viewer", "--path", "hosta_testwin_0"})));
  ASSERT_FALSE(viewer.waitFor("@@READY", 15000).empty()) << viewer.log();
  std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "first") == "from host a"; });
  EXPECT_EQ(field(v, "first"), "from host a");
  EXPECT_EQ(field(v, "choice"), "3");
  EXPECT_EQ(field(v, "server"), hosts.addressA());

  // The do-self key is sent last, so its count at the viewer is the sign to check the text.
  owner.command("type2 live edit");
  owner.command("doself");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "doself") == "1"; });
  EXPECT_EQ(field(v, "second"), "live edit");
  EXPECT_EQ(field(v, "doself"), "1");
  // The owner's count must stay at 1; a key echoed by the viewer would raise it.
  EXPECT_EQ(field(owner.command("state"), "doself"), "1");

  owner.send("quit");
  viewer.send("quit");
  EXPECT_EQ(owner.finish(10000), 0);
  EXPECT_EQ(viewer.finish(10000), 0);
}

}  // namespace
