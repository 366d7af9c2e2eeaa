// Queries from the window through the real mibdaemon to Debian's snmpd on a
// free UDP port: the value and the description are shown and put; an
// agent that does not answer gives the daemon's error text; an agent that
// refuses a query gives its own reason; a daemon that has gone gives the
// window's message and leaves the last answer put.

#include "norv_text_rows.h"
#include "querywin_env.h"

namespace {

using namespace querytest;

class QueryTest : public QueryWindowTest {
 protected:
  void SetUp() override {
    QueryWindowTest::SetUp();
    home.writeConfig(".snmpdaemon", "127.0.0.1\n");
    home.writeConfig(".mibobjects", lines({"sysDescr", "passCounter", "passString", "passLong", "noSuchObject"}));
    home.writeConfig(".data", dataFile({{"sysDescr", ".1.3.6.1.2.1.1.1.0", "DisplayString", "what the agent is"},
                                        {"passCounter", snmptest::kPassCounterOid, "Counter", "a counter"},
                                        {"passString", snmptest::kPassStringOid, "DisplayString", "a text"},
                                        {"passLong", snmptest::kPassLongStringOid, "DisplayString", "long"},
                                        {"noSuchObject", ".1.3.6.1.2.1.99.0", "Counter", "not in the agent"}}));
    ASSERT_TRUE(agent.start(home));
    const int port = snmptest::startMibdaemon(daemon, home);
    ASSERT_GT(port, 0);
    TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, port);
  }

  Q* openOn(const std::string& agentAddress, const std::string& community) {
    Q* w = open();
    typeInto(w->host, agentAddress);
    typeInto(w->community, community);
    return w;
  }

  snmptest::Agent agent;
  norvtest::ChildProcess daemon;
};

TEST_F(QueryTest, AnswersAreShownAndPutWithTheDescription) {
  const struct {
    int entry;
    std::string inAnswer;
    const char* description;
    bool monitorable;
  } cases[] = {
      {2, "Counter32: 4294967000", "a counter", true},
      {1, "NorvTestAgent", "what the agent is", false},
      {3, "hello world", "a text", false},
      // Far longer than a line of the box (the daemon keeps 1023 bytes of
      // it): shown and put whole.
      {4, "\"" + std::string(900, 'x'), "long", false},
  };
  Q* w = openOn(agent.address(), snmptest::kCommunity);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    pick(w, c.entry);
    const std::string shown = w->resultText->value();
    EXPECT_EQ(shown.rfind("\n", 0), 0u) << shown;
    EXPECT_NE(shown.find(c.inAnswer), std::string::npos) << shown;
    EXPECT_EQ(stored(w, Q::RESULT), shown + '\0');
    EXPECT_STREQ(w->OID_descript->value(), c.description);
    EXPECT_EQ(stored(w, Q::DESCRIPT), std::string(c.description) + '\0');
    EXPECT_EQ(w->monitor->active() != 0, c.monitorable);
  }
  EXPECT_TRUE(dialogs.messages.empty());
}

// Texts of many words, as agents answer and descriptions read, wrap at the
// box edge (one long word cannot: it is cut there).
TEST_F(QueryTest, LongAnswersAndDescriptionsWrapInsideTheirBoxes) {
  const std::string description(
      "The long text of a variable whose description runs over many words, far wider than a row of its box.");
  home.writeConfig(".mibobjects", lines({"sentence"}));
  home.writeConfig(".data", dataFile({{"sentence", snmptest::kPassSentenceOid, "DisplayString", description}}));
  Q* w = openOn(agent.address(), snmptest::kCommunity);
  pick(w, 1);
  ASSERT_NE(std::string(w->resultText->value()).find(snmptest::kPassSentence), std::string::npos);
  // Cut off at the edge, each text would fill a single row.
  EXPECT_GE(norvtest::textRowsDrawn(w->resultText), 4);
  EXPECT_GE(norvtest::textRowsDrawn(w->OID_descript), 3);
  const struct {
    Fl_Widget* box;
    int x, y, w, h;
  } boxes[] = {{w->OID_descript, 335, 40, 210, 100}, {w->resultText, 335, 200, 210, 230}};
  for (const auto& b : boxes) {
    EXPECT_EQ(b.box->x(), b.x);
    EXPECT_EQ(b.box->y(), b.y);
    EXPECT_EQ(b.box->w(), b.w);
    EXPECT_EQ(b.box->h(), b.h);
  }
}

TEST_F(QueryTest, AnAgentThatDoesNotAnswerGivesTheDaemonsErrorText) {
  Q* w = openOn(agent.address(), "wrongComm");
  pick(w, 2);
  const std::string shown =
      "\nSnmp-Get Error: The query timed out\nThe agent " + agent.address() + " did not answer within 1 s";
  EXPECT_EQ(w->resultText->value(), shown);
  EXPECT_EQ(stored(w, Q::RESULT), shown + '\0');
  // The table still knows the variable.
  EXPECT_STREQ(w->OID_descript->value(), "a counter");
  EXPECT_TRUE(w->monitor->active());
}

TEST_F(QueryTest, AQueryTheAgentRefusesShowsTheAgentsReason) {
  Q* w = openOn(agent.address(), snmptest::kCommunity);
  pick(w, 5);
  const std::string expected =
      "\nSnmp-Get Error: The variable query failed\nError in packet\n"
      "Reason: (noSuchName) There is no such variable name in this MIB.";
  EXPECT_EQ(w->resultText->value(), expected);
  EXPECT_EQ(stored(w, Q::RESULT), expected + '\0');
  EXPECT_STREQ(w->OID_descript->value(), "not in the agent");
}

TEST_F(QueryTest, ADaemonThatHasGoneGivesItsMessageAndTheLastAnswerStaysPut) {
  Q* w = openOn(agent.address(), snmptest::kCommunity);
  pick(w, 3);
  const std::string answer = stored(w, Q::RESULT);
  ASSERT_NE(answer.find("hello world"), std::string::npos);

  daemon.terminate();
  pick(w, 2);
  EXPECT_STREQ(w->resultText->value(),
               "\nThe Norv snmp daemon does not seem to be running on 127.0.0.1. Please check");
  EXPECT_EQ(stored(w, Q::RESULT), answer);
  EXPECT_EQ(stored(w, Q::MIB_VAR), std::string("2") + '\0');
  EXPECT_STREQ(w->OID_descript->value(), "a counter");
  EXPECT_TRUE(w->monitor->active());
}

// A viewer copy of a window shared from host "hosta" asks a loopback
// agent through hosta's daemon; where hosta cannot be reached it says so.
TEST_F(QueryTest, AViewerThatCannotReachTheOwnersHostSaysSo) {
  windows.push_back(std::make_unique<Q>(Q::NOT_IN_CONTROL));
  Q* w = windows.back().get();
  char path[] = "hosta_snmp_query_1";
  w->setPath(path);
  w->drawWindow();
  TESSRAtest_mapHostPort("hosta", TESSRAnet_rpcManager_c::DEFAULT_PORT, "127.0.0.1", snmptest::closedTcpPort());
  typeInto(w->host, "localhost");
  typeInto(w->community, snmptest::kCommunity);
  pick(w, 1);
  EXPECT_STREQ(w->resultText->value(),
               "\nThe owner's host hosta cannot be reached: its Norv snmp daemon does not answer this host. In a "
               "shared window a Host Name of localhost means the owner's host. Please check");
  EXPECT_STREQ(w->OID_descript->value(), "what the agent is");
}

}  // namespace
