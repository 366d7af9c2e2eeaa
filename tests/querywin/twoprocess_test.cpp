// Owner and viewer copies of the SNMP query window as two processes on one
// real session keyhub, each with its own installation tree and graph
// program; the owner queries Debian's snmpd through the real mibdaemon.
// The viewer mirrors the inputs and the answers; each "_monitor" of the
// owner runs Toggle Monitoring once in the viewer (also one it missed
// before it joined), with the shared agent and community; nothing echoes.

#include <chrono>
#include <thread>

#include "querywin_env.h"

namespace {

using namespace querytest;
using S = Norv_sharedInterface_c;

void installWindowFiles(const snmptest::TempHome& home) {
  home.writeConfig(".snmpdaemon", "127.0.0.1\n");
  home.writeConfig(".mibobjects", lines({"sysDescr", "passCounter", "passString"}));
  home.writeConfig(".data", dataFile({{"sysDescr", ".1.3.6.1.2.1.1.1.0", "DisplayString", "what the agent is"},
                                      {"passCounter", snmptest::kPassCounterOid, "Counter", "a counter"},
                                      {"passString", snmptest::kPassStringOid, "DisplayString", "a text"}}));
  installFakeGraph(home);
}

TEST(TwoCopies, ViewerMirrorsTheQueryAndRunsEachToggleOfTheOwnerOnceWithItsOwnGraphProgram) {
  snmptest::TempHome agentHome, ownerHome, viewerHome;
  snmptest::Agent agent;
  ASSERT_TRUE(agent.start(agentHome));
  norvtest::ChildProcess daemon;
  const int daemonPort = snmptest::startMibdaemon(daemon, agentHome);
  ASSERT_GT(daemonPort, 0);
  installWindowFiles(ownerHome);
  installWindowFiles(viewerHome);
  KeyServer perHost, session;
  ASSERT_TRUE(perHost.start());
  ASSERT_TRUE(session.start());

  DrivenProgram owner;
  ASSERT_TRUE(owner.start({QUERYWIN_DRIVEN, "--role", "owner", "--hostport", std::to_string(perHost.port), "--home",
                           ownerHome.path(), "--daemonport", std::to_string(daemonPort)}));
  ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
  std::string o = stateWhen(owner, [](const std::string& s) { return field(s, "numbered") == "1"; });
  const std::string path = field(o, "path");
  ASSERT_NE(path.find("_snmp_query_"), std::string::npos);

  // Queried and monitored before any viewer watches.
  owner.command("host " + agent.address());
  owner.command("community " + std::string(snmptest::kCommunity));
  o = owner.command("pick 2");
  ASSERT_NE(field(o, "result").find("Counter32: 4294967000"), std::string::npos) << o;
  o = owner.command("monitor 1");
  EXPECT_EQ(field(o, "flags"), "2,");
  ASSERT_TRUE(norvtest::pollUntil([&] { return handedOver(ownerHome.path()) == 1; }, kWaitMs));

  DrivenProgram viewer;
  ASSERT_TRUE(viewer.start({QUERYWIN_DRIVEN, "--role", "viewer", "--hostport", std::to_string(perHost.port),
                            "--home", viewerHome.path(), "--path", path}));
  ASSERT_FALSE(viewer.waitFor("@@READY", 10000).empty());
  announceSession(perHost.port, session.port);
  o = stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  // The viewer catches up: the fields, the answer, and the monitoring it
  // missed, started once on its own host for the agent the owner named.
  std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "flags") == "2,"; });
  EXPECT_EQ(field(v, "path"), path);
  EXPECT_EQ(field(v, "host"), agent.address());
  EXPECT_EQ(field(v, "community"), snmptest::kCommunity);
  EXPECT_EQ(field(v, "mibvar"), "2");
  EXPECT_EQ(field(v, "result"), field(o, "result"));
  EXPECT_EQ(field(v, "descript"), "a counter");
  EXPECT_EQ(field(v, "monitor"), "1");
  EXPECT_EQ(field(v, "groupactive"), "0");
  ASSERT_TRUE(norvtest::pollUntil([&] { return handedOver(viewerHome.path()) == 1; }, kWaitMs));
  GraphRun run = graphRuns(viewerHome.path())[0];
  EXPECT_EQ(run.fields["var"], "passCounter");
  EXPECT_EQ(run.fields["host"], agent.address());
  EXPECT_EQ(run.fields["community"], snmptest::kCommunity);
  EXPECT_EQ(run.fields["path"], path);

  // A new query is mirrored; a toggle off and on again runs once on each
  // side: a kill for the first graph program, one new program each.
  o = owner.command("pick 3");
  // The description is put last.
  v = stateWhen(viewer, [&](const std::string& s) {
    return field(s, "result") == field(o, "result") && field(s, "descript") == "a text";
  });
  EXPECT_EQ(field(v, "result"), field(o, "result"));
  EXPECT_NE(field(v, "result").find("hello world"), std::string::npos);
  EXPECT_EQ(field(v, "mibvar"), "3");
  EXPECT_EQ(field(v, "descript"), "a text");
  owner.command("pick 2");
  stateWhen(viewer, [](const std::string& s) { return field(s, "mibvar") == "2"; });
  owner.command("monitor 0");
  // Each graph program records the kill itself, some time after its window
  // sent it: wait for both.
  ASSERT_TRUE(norvtest::pollUntil([&] { return killed(viewerHome.path()) == 1 && killed(ownerHome.path()) == 1; }, kWaitMs));
  owner.command("monitor 1");
  ASSERT_TRUE(norvtest::pollUntil([&] { return handedOver(viewerHome.path()) == 2 && handedOver(ownerHome.path()) == 2; }, kWaitMs));

  // Control: the window's own texts on both sides. A control message
  // travels behind everything its sender put before it, so once each side
  // has heard the other's, nothing of the toggles can still be on its way.
  viewer.command("control");
  EXPECT_NE(viewer.log().find("@@MESSAGE The control request has been sent for authentification. Please wait for "
                              "the response"),
            std::string::npos);
  EXPECT_FALSE(owner.waitFor("@@ASK A remote user has requested control", 10000).empty());
  owner.command("control");
  EXPECT_NE(owner.log().find("@@MESSAGE You have taken back control: A Message has  been sent to inform others"),
            std::string::npos);
  EXPECT_FALSE(viewer.waitFor("@@MESSAGE The owner of this interface has taken back control", 10000).empty());

  // Nothing came back to the owner, and nothing ran twice.
  EXPECT_EQ(graphRuns(ownerHome.path()).size(), 2u);
  EXPECT_EQ(graphRuns(viewerHome.path()).size(), 2u);
  EXPECT_EQ(field(viewer.command("state"), "flags"), "2,");

  owner.send("quit");
  viewer.send("quit");
  EXPECT_EQ(owner.finish(5000), 0);
  EXPECT_EQ(viewer.finish(5000), 0);

  // The community travels to the viewer, but neither copy ever prints it
  // (only the test's own state lines show it).
  for (DrivenProgram* p : {&owner, &viewer}) {
    std::istringstream all(p->log());
    std::string line;
    while (std::getline(all, line)) {
      if (line.rfind("@@STATE", 0) == 0 || line.rfind("@@READY", 0) == 0) continue;
      EXPECT_EQ(line.find(snmptest::kCommunity), std::string::npos) << line;
    }
  }
}

}  // namespace
