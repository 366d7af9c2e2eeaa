// A query holds the SNMP query window until its answer comes. Before it
// starts, the window draws what it knows of the new pick: the waiting text
// and the variable's description, so that the previous answer and
// description do not stand beside the new pick for the query's duration.
// The window is a program on the test's X display; the test reads what the
// X server shows while the query still runs (the agent does not answer for
// three seconds).

#include <chrono>
#include <thread>

#include "norv_x_window.h"
#include "querywin_env.h"

namespace {

using namespace querytest;
using Clock = std::chrono::steady_clock;

constexpr int kAgentSilenceSeconds = 3;

// The window's boxes, as its layout puts them.
struct Box {
  const char* what;
  int x, y, w, h;
};
const Box kBoxes[] = {{"description", 335, 40, 210, 100}, {"results", 335, 200, 210, 230}};

TEST(PendingQuery, TheWaitingTextAndTheNewDescriptionAreDrawnBeforeTheQueryHoldsTheWindow) {
  snmptest::TempHome agentHome, home;
  snmptest::Agent agent;
  ASSERT_TRUE(agent.start(agentHome));
  norvtest::ChildProcess daemon;
  const int daemonPort = snmptest::startMibdaemon(daemon, agentHome);
  ASSERT_GT(daemonPort, 0);
  snmptest::writeClientSettings(agentHome, kAgentSilenceSeconds, 0);
  home.writeConfig(".snmpdaemon", "127.0.0.1\n");
  home.writeConfig(".mibobjects", lines({"passString", "ifInErrors.1"}));
  home.writeConfig(".data", dataFile({{"passString", snmptest::kPassStringOid, "DisplayString", "a text"},
                                      {"ifInErrors.1", ".1.3.6.1.2.1.2.2.1.14.1", "Counter", "inbound errors"}}));
  installFakeGraph(home);
  KeyServer perHost;
  ASSERT_TRUE(perHost.start());
  DrivenProgram window;
  ASSERT_TRUE(window.start({QUERYWIN_DRIVEN, "--role", "owner", "--hostport", std::to_string(perHost.port), "--home",
                            home.path(), "--daemonport", std::to_string(daemonPort)}));
  ASSERT_FALSE(window.waitFor("@@READY", 10000).empty());
  const std::string id = norvtest::windowNamed("^Norv SNMP Query$", 10000);
  ASSERT_FALSE(id.empty());

  window.command("host " + agent.address());
  window.command("community " + std::string(snmptest::kCommunity));
  const std::string answered = window.command("pick 1");
  ASSERT_NE(field(answered, "result").find("hello world"), std::string::npos) << answered;
  std::vector<std::string> before;
  for (const Box& b : kBoxes) before.push_back(norvtest::windowPixels(id, b.x, b.y, b.w, b.h));

  // An agent that does not answer: the query runs for three seconds.
  const std::string silent = "127.0.0.1:" + std::to_string(snmptest::freeUdpPort());
  window.command("host " + silent);
  window.send("pick 2");
  const auto picked = Clock::now();
  // Read until every box is drawn anew (the window may come to the pick
  // late on a loaded machine; that it was before the answer is checked below).
  std::vector<std::string> during;
  norvtest::pollUntil(
      [&] {
        during.clear();
        for (const Box& b : kBoxes) during.push_back(norvtest::windowPixels(id, b.x, b.y, b.w, b.h));
        for (size_t i = 0; i < before.size(); ++i)
          if (during[i] == before[i]) return false;
        return true;
      },
      20000);
  const double sampledAfter = std::chrono::duration<double>(Clock::now() - picked).count();
  const std::string after = window.waitFor("@@STATE", 20000);
  const double answeredAfter = std::chrono::duration<double>(Clock::now() - picked).count();
  ASSERT_LT(sampledAfter, answeredAfter - 0.5) << "the boxes were read while the query still ran";
  EXPECT_GE(answeredAfter, kAgentSilenceSeconds - 0.5);
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(kBoxes[i].what);
    ASSERT_FALSE(before[i].empty());
    EXPECT_TRUE(during[i] != before[i]) << "still drawn as for the previous pick while the query runs";
  }
  EXPECT_NE(field(after, "result").find("did not answer within 3 s"), std::string::npos) << after;
  EXPECT_EQ(field(after, "descript"), "inbound errors");
  EXPECT_EQ(window.finish(10000), 0);
}

}  // namespace
