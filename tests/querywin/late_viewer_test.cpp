// A late viewer of the SNMP query window, and a viewer that joins again
// after the session server was restarted, shows what the owner shows
// (fields, list entry, answer, description, check mark) and runs graph
// programs for exactly the variables the owner's shown state monitors.
// Owner and viewers are processes with their own installation trees and
// recording graph programs; the owner queries Debian's snmpd through the
// real mibdaemon.

#include "norv_owner_in_session.h"
#include "querywin_env.h"

namespace {

using namespace querytest;

constexpr char kCounter[] = "passCounter";
constexpr char kInOctets[] = "ifInOctets.1";

void installWindowFiles(const snmptest::TempHome& home) {
  home.writeConfig(".snmpdaemon", "127.0.0.1\n");
  home.writeConfig(".mibobjects", lines({"sysDescr", kCounter, "passString", kInOctets, "sysUpTime"}));
  home.writeConfig(".data", dataFile({{"sysDescr", ".1.3.6.1.2.1.1.1.0", "DisplayString", "what the agent is"},
                                      {kCounter, snmptest::kPassCounterOid, "Counter", "a counter"},
                                      {"passString", snmptest::kPassStringOid, "DisplayString", "a text"},
                                      {kInOctets, ".1.3.6.1.2.1.2.2.1.10.1", "Counter", "octets in"},
                                      {"sysUpTime", ".1.3.6.1.2.1.1.3.0", "INTEGER", "up time"}}));
  installFakeGraph(home);
}

class LateQueryViewer : public norvtest::OwnerInSession {
 protected:
  // The state fields that show widgets.
  LateQueryViewer() : OwnerInSession({"host", "community", "picked", "result", "descript", "monitor"}) {}

  void SetUp() override {
    ASSERT_TRUE(agent.start(agentHome));
    daemonPort = snmptest::startMibdaemon(daemon, agentHome);
    ASSERT_GT(daemonPort, 0);
    installWindowFiles(ownerHome);
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_TRUE(owner.start({QUERYWIN_DRIVEN, "--role", "owner", "--hostport", std::to_string(perHost.port), "--home",
                             ownerHome.path(), "--daemonport", std::to_string(daemonPort)}));
    ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
    ASSERT_NO_FATAL_FAILURE(takeOwnersPath());
    ASSERT_NO_FATAL_FAILURE(joinAndShare());
  }

  bool startViewer(DrivenProgram& viewer, const snmptest::TempHome& home) {
    installWindowFiles(home);
    return viewer.start({QUERYWIN_DRIVEN, "--role", "viewer", "--hostport", std::to_string(perHost.port), "--home",
                         home.path(), "--path", path}) &&
           !viewer.waitFor("@@READY", 10000).empty();
  }

  // Both sides poll exactly these variables.
  void expectPolling(const snmptest::TempHome& viewerHome, const std::vector<std::string>& vars) {
    EXPECT_TRUE(norvtest::pollUntil([&] {
      return pollingGraphs(ownerHome.path()) == vars && pollingGraphs(viewerHome.path()) == vars;
    }, kWaitMs)) << "owner " << ::testing::PrintToString(pollingGraphs(ownerHome.path())) << ", viewer "
        << ::testing::PrintToString(pollingGraphs(viewerHome.path()));
  }

  snmptest::TempHome agentHome, ownerHome;
  snmptest::Agent agent;
  norvtest::ChildProcess daemon;
  int daemonPort = 0;
};

TEST_F(LateQueryViewer, ShowsTheOwnersStateAndPollsExactlyTheVariableTheOwnerMonitors) {
  edit({"host " + agent.address(), "community " + std::string(snmptest::kCommunity), "pick 2", "monitor 1",
        "pick 3",
        // Refused: nothing is put and the list goes back to entry 3.
        "community ", "pick 1", "community " + std::string(snmptest::kCommunity),
        // A second counter: monitored; then the first one is switched off.
        "pick 4", "monitor 1", "pick 2", "monitor 0", "pick 4"});
  const std::string o = owner.command("state");
  ASSERT_EQ(field(o, "picked"), "4,");
  ASSERT_EQ(field(o, "monitor"), "1");
  ASSERT_EQ(field(o, "flags"), "4,");

  snmptest::TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  const std::string v = equalToOwner(viewer);
  EXPECT_EQ(widgetsOf(v), widgetsOf(o));
  EXPECT_EQ(field(v, "flags"), "4,");
  expectPolling(viewerHome, {kInOctets});
  const GraphRun run = graphRuns(viewerHome.path())[0];
  EXPECT_EQ(run.fields.at("host"), agent.address());
  EXPECT_EQ(run.fields.at("community"), snmptest::kCommunity);

  // Switched off and on elsewhere, live: the viewer follows exactly.
  edit({"monitor 0", "pick 2", "monitor 1"});
  EXPECT_EQ(widgetsOf(equalToOwner(viewer)), widgetsOf(owner.command("state")));
  expectPolling(viewerHome, {kCounter});
  // A refused pick leaves both on the same entry.
  edit({"community ", "pick 5", "community " + std::string(snmptest::kCommunity)});
  const std::string refused = owner.command("state");
  EXPECT_EQ(field(refused, "picked"), "2,");
  EXPECT_EQ(widgetsOf(equalToOwner(viewer)), widgetsOf(refused));

  EXPECT_TRUE(quitAll({&owner, &viewer}));
}

TEST_F(LateQueryViewer, AfterASessionServerRestartAndAReShareNoGraphProgramRunsTwice) {
  edit({"host " + agent.address(), "community " + std::string(snmptest::kCommunity), "pick 2", "monitor 1"});
  snmptest::TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  equalToOwner(viewer);
  expectPolling(viewerHome, {kCounter});

  // The server comes back empty. Meanwhile the owner looks at other
  // entries and comes back to the monitored one.
  ASSERT_TRUE(session.restart());
  stateWhen(owner, [](const std::string& s) { return field(s, "connected") == "14"; });
  stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "14"; });
  edit({"pick 3", "community ", "pick 4", "community " + std::string(snmptest::kCommunity), "pick 5", "pick 2"});
  ASSERT_EQ(field(owner.command("share"), "share"), "5");
  announceSession(perHost.port, session.port);
  const std::string o = owner.command("state");
  EXPECT_EQ(widgetsOf(equalToOwner(viewer)), widgetsOf(o));
  EXPECT_EQ(field(o, "picked"), "2,");

  // A viewer that joins only now catches up the same way.
  snmptest::TempHome secondHome;
  DrivenProgram second;
  ASSERT_TRUE(startViewer(second, secondHome));
  EXPECT_EQ(widgetsOf(equalToOwner(second)), widgetsOf(o));
  expectPolling(secondHome, {kCounter});

  // Once each copy has heard the other's control message, everything the
  // re-share and the catch-up brought has been handled: one graph program
  // per copy, never a second one for the same variable.
  EXPECT_TRUE(controlBarrier(owner, {&viewer, &second}));
  expectPolling(viewerHome, {kCounter});
  EXPECT_EQ(graphRuns(ownerHome.path()).size(), 1u);
  EXPECT_EQ(graphRuns(viewerHome.path()).size(), 1u);
  EXPECT_EQ(graphRuns(secondHome.path()).size(), 1u);

  EXPECT_TRUE(quitAll({&owner, &viewer, &second}));
}

// The owner monitors two counters and then shows a third variable;
// a viewer that joins now runs exactly the owner's two graph programs (it
// ran none: the session only knew the mark of the shown entry). One that
// joins again after the session server came back follows what changed
// meanwhile: a graph program for the newly monitored variable, none any
// more for the one switched off.
TEST_F(LateQueryViewer, LateAndRejoiningViewersRunAGraphProgramForEachMonitoredVariableAndNoOther) {
  edit({"host " + agent.address(), "community " + std::string(snmptest::kCommunity), "pick 2", "monitor 1",
        "pick 4", "monitor 1", "pick 5"});
  const std::string o = owner.command("state");
  ASSERT_EQ(field(o, "flags"), "2,4,");
  ASSERT_EQ(field(o, "monitor"), "0");

  snmptest::TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  EXPECT_EQ(widgetsOf(equalToOwner(viewer)), widgetsOf(o));
  expectPolling(viewerHome, {kInOctets, kCounter});
  EXPECT_EQ(field(viewer.command("state"), "flags"), "2,4,");

  // While the session server is away the owner switches one off and
  // another on; the viewer hears of it only when it joins again.
  ASSERT_TRUE(session.restart());
  stateWhen(owner, [](const std::string& s) { return field(s, "connected") == "14"; });
  stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "14"; });
  edit({"pick 2", "monitor 0", "pick 5", "monitor 1", "pick 1"});
  ASSERT_EQ(field(owner.command("share"), "share"), "5");
  announceSession(perHost.port, session.port);
  EXPECT_EQ(widgetsOf(equalToOwner(viewer)), widgetsOf(owner.command("state")));
  expectPolling(viewerHome, {kInOctets, "sysUpTime"});
  EXPECT_EQ(field(viewer.command("state"), "flags"), "4,5,");
  EXPECT_EQ(killed(viewerHome.path()), 1) << "the graph program of the variable switched off ended";

  EXPECT_TRUE(quitAll({&owner, &viewer}));
}

}  // namespace
