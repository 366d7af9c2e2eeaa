// The SNMP query window in one process (a real per-host keyhub, Xvfb): its
// layout and keys in both roles, picking a variable while no daemon
// answers, the variable list, Toggle Monitoring with a recording graph
// program, and Submit.

#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Window.H>

#include <cstring>

#include "norv_child_process.h"
#include "norv_x_window.h"
#include "querywin_env.h"

// Last: Xlib defines names (None, Bool, Status) that the test framework uses.
#include <FL/x.H>
#undef None
#undef Bool
#undef Status

namespace {

using namespace querytest;
using Table = Norv_eventHandler_c;

// The list: entry 4 has no object identifier, entry 6 is not in the table,
// entries 34 and 35 lie beyond the 33 that can be queried.
std::vector<std::string> listNames() {
  std::vector<std::string> names = {"sysDescr", "ifInOctets.1", "ifNumber", "noOid", "ifOutOctets.1",
                                    "missing",  "ifInErrors.1"};
  for (int k = 8; k <= 35; ++k) names.push_back("var" + std::to_string(k));
  return names;
}

std::vector<Record> tableRecords() {
  std::vector<Record> records = {{"sysDescr", ".1.3.6.1.2.1.1.1.0", "DisplayString", "about sysDescr"},
                                 {"ifInOctets.1", ".1.3.6.1.2.1.2.2.1.10.1", "Counter", "about ifInOctets.1"},
                                 {"ifNumber", ".1.3.6.1.2.1.2.1.0", "INTEGER", "about ifNumber"},
                                 {"noOid", "", "Counter", "about noOid"},
                                 {"ifOutOctets.1", ".1.3.6.1.2.1.2.2.1.16.1", "Counter", "about ifOutOctets.1"},
                                 {"ifInErrors.1", ".1.3.6.1.2.1.2.2.1.14.1", "Counter", "about ifInErrors.1"}};
  for (int k = 8; k <= 35; ++k)
    records.push_back({"var" + std::to_string(k), ".1.3.6.1.4.1.1." + std::to_string(k), "Counter", "v"});
  return records;
}

const std::string kNoDaemon =
    std::string("\nThe Norv snmp daemon does not seem to be running on ") + kDaemonHost + ". Please check";
constexpr char kWaiting[] = "\nSNMP query made.. waiting for response\n";

class WindowTest : public QueryWindowTest {
 protected:
  void SetUp() override {
    QueryWindowTest::SetUp();
    home.writeConfig(".mibobjects", lines(listNames()));
    home.writeConfig(".data", dataFile(tableRecords()));
    // Calls to the daemon host reach a port where nothing listens.
    TESSRAtest_mapHostPort(kDaemonHost, TESSRAnet_rpcManager_c::DEFAULT_PORT, "127.0.0.1", freePort());
  }
  Q* openWithFields() {
    Q* w = open();
    typeInto(w->host, "agent.test");
    typeInto(w->community, "s3cretComm");
    return w;
  }
};

struct WidgetRow {
  const char* name;
  int x, y, w, h;
  const char* label;
};

const WidgetRow kWidgetTable[] = {
    {"host", 105, 35, 175, 30, "Host Name"},
    {"community", 105, 65, 175, 30, "Community"},
    {"list", 75, 130, 200, 250, "MIB Objects"},
    {"description", 335, 40, 210, 100, "Description"},
    {"results", 335, 200, 210, 230, "SNMP Get Results"},
    {"set value", 105, 405, 100, 30, "Set Value"},
    {"submit", 215, 405, 60, 30, "Submit"},
    {"monitor", 65, 460, 150, 30, "Toggle Monitoring"},
    {"share", 440, 460, 100, 30, "Share View"},
};

TEST_F(WindowTest, BothRolesOpenWithTheirTitleWidgetTableStatesAndList) {
  for (int role : {Q::IN_CONTROL, Q::NOT_IN_CONTROL}) {
    const bool owner = role == Q::IN_CONTROL;
    SCOPED_TRACE(owner ? "owner" : "viewer");
    Q* w = open(role);
    ASSERT_NE(w->window, nullptr);
    EXPECT_STREQ(w->window->label(), "Norv SNMP Query");
    EXPECT_EQ(w->window->w(), 590);
    EXPECT_EQ(w->window->h(), 550);
    EXPECT_EQ(w->window->resizable(), w->window);
    EXPECT_TRUE(w->window->shown());

    ASSERT_EQ(w->window->children(), 2);
    EXPECT_EQ(w->window->child(0), w->controlGroup);
    EXPECT_EQ(w->window->child(1), w->controlButton);
    EXPECT_EQ(w->controlGroup->x(), 15);
    EXPECT_EQ(w->controlGroup->y(), 15);
    EXPECT_EQ(w->controlGroup->w(), 560);
    EXPECT_EQ(w->controlGroup->h(), 480);
    EXPECT_EQ(w->controlGroup->box(), FL_THIN_DOWN_FRAME);

    const std::vector<Fl_Widget*> widgets = {w->host,      w->community, w->MIBbrowser,   w->OID_descript, w->resultText,
                                             w->newValue,  w->submitButton, w->monitor, w->shareView};
    ASSERT_EQ(w->controlGroup->children(), owner ? 9 : 8);
    for (size_t i = 0; i < widgets.size(); ++i) {
      const WidgetRow& row = kWidgetTable[i];
      SCOPED_TRACE(row.name);
      if (!owner && std::strcmp(row.name, "share") == 0) {
        EXPECT_EQ(widgets[i], nullptr);
        continue;
      }
      ASSERT_NE(widgets[i], nullptr);
      EXPECT_EQ(w->controlGroup->child(static_cast<int>(i)), widgets[i]);
      EXPECT_EQ(widgets[i]->x(), row.x);
      EXPECT_EQ(widgets[i]->y(), row.y);
      EXPECT_EQ(widgets[i]->w(), row.w);
      EXPECT_EQ(widgets[i]->h(), row.h);
      EXPECT_STREQ(widgets[i]->label(), row.label);
    }
    EXPECT_EQ(w->controlButton->x(), 250);
    EXPECT_EQ(w->controlButton->y(), 510);
    EXPECT_EQ(w->controlButton->w(), 130);
    EXPECT_EQ(w->controlButton->h(), 30);
    EXPECT_STREQ(w->controlButton->label(), owner ? "Override Control" : "Request Control");

    // Kinds and behaviour of the widgets.
    EXPECT_NE(dynamic_cast<Fl_Secret_Input*>(w->community), nullptr);
    EXPECT_EQ(w->host->when(), FL_WHEN_RELEASE);
    EXPECT_EQ(w->community->when(), FL_WHEN_RELEASE);
    EXPECT_EQ(w->MIBbrowser->type(), FL_MULTI_BROWSER);
    for (Fl_Widget* labelAbove : std::vector<Fl_Widget*>{w->MIBbrowser, w->OID_descript, w->resultText})
      EXPECT_EQ(labelAbove->align(), FL_ALIGN_TOP);
    EXPECT_EQ(w->newValue->callback(), Fl_Widget::default_callback);
    EXPECT_FALSE(w->monitor->active());
    EXPECT_EQ(w->controlGroup->active() != 0, owner);
    EXPECT_EQ(w->controlButton->active() != 0, !owner);
    if (owner) {
      EXPECT_FALSE(w->shareView->active());
    }

    // Every line of the list file is an entry; the slots hold the names.
    const std::vector<std::string> names = listNames();
    ASSERT_EQ(w->MIBbrowser->size(), static_cast<int>(names.size()));
    for (int k = 1; k <= w->MIBbrowser->size(); ++k) EXPECT_EQ(w->MIBbrowser->text(k), names[k - 1]);
    for (int k = 0; k < Q::NO_MIB_VARIABLES; ++k) EXPECT_EQ(w->mibVariables[k], names[k]);
    for (int k = 0; k < Q::NO_MIB_VARIABLES; ++k) EXPECT_EQ(w->ifMonitored[k], 0);
  }
}

TEST_F(WindowTest, KeysAreRegisteredInOrderAndBothClientsFollowTheNumberedPath) {
  Q* owner = open();
  Q* viewer = open(Q::NOT_IN_CONTROL);
  for (Q* w : {owner, viewer}) {
    std::vector<std::pair<std::string, int>> expected = {
        {"KEYLIST", Table::SELF},           {"_host", Table::INPUT_TYPE},     {"_community", Table::INPUT_TYPE},
        {"_mib_var", Table::BROWSER_TYPE},  {"_descript", Table::OUTPUT_TYPE}, {"_result", Table::OUTPUT_TYPE},
        {"_new_value", Table::INPUT_TYPE},  {"_monitor", Table::CHECK_BUTTON_TYPE}, {"_monitored", Table::SELF},
        {"_control", Table::CONTROL_TYPE}};
    if (w == owner) expected.insert(expected.begin() + 1, {"_snmp_query_list", Table::SELF});
    Table* table = w->eventClient->getListener();
    std::vector<std::pair<std::string, int>> keys;
    for (int i = 0; i < table->getNumberOfKeys(); ++i) keys.emplace_back(table->getKeyName(i), table->getKind(i));
    EXPECT_EQ(keys, expected) << (w == owner ? "owner" : "viewer");
  }
  ASSERT_TRUE(pumpUntil([&] { return owner->internalClient->getLocalListener()->isInitialized() != 0; }));
  const std::string path = std::string(kHostName) + "_snmp_query_" + std::to_string(owner->id);
  EXPECT_EQ(owner->pathName, path);
  EXPECT_EQ(owner->eventClient->getPath(), path);
  EXPECT_EQ(owner->query.getPathName(), path);

  char shared[] = "other-host_snmp_query_7";
  viewer->setPath(shared);
  EXPECT_STREQ(viewer->pathName, shared);
  EXPECT_STREQ(viewer->eventClient->getPath(), shared);
  EXPECT_STREQ(viewer->query.getPathName(), shared);
}

struct PickCase {
  const char* what;
  const char* host;
  const char* community;
  int entry;
  std::string results;      // the results box afterwards
  std::string description;  // the description box afterwards
  int monitorActive;        // -1: as before (inactive)
  bool putsFields;          // "_host", "_community" and "_mib_var" put
};

TEST_F(WindowTest, PickingAVariableWhileNoDaemonAnswers) {
  const std::vector<PickCase> cases = {
      {"empty community", "agent.test", "", 2, "before", "before", 0, false},
      {"empty host", "", "s3cretComm", 2, "before", "before", 0, false},
      {"entry beyond the 33", "agent.test", "s3cretComm", 34, "", "", 0, false},
      // Nothing of the previous pick stays beside the new one: the table's
      // description (none) and monitoring state of the new pick are shown.
      {"not in the table", "agent.test", "s3cretComm", 6, "\nThe variable does not exist in the local lookup", "", 0,
       true},
      {"no object identifier", "agent.test", "s3cretComm", 4, kWaiting, "about noOid", 1, true},
      {"DisplayString", "agent.test", "s3cretComm", 1, kNoDaemon, "about sysDescr", 0, true},
      {"Counter", "agent.test", "s3cretComm", 2, kNoDaemon, "about ifInOctets.1", 1, true},
      {"INTEGER", "agent.test", "s3cretComm", 3, kNoDaemon, "about ifNumber", 1, true},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.what);
    windows.clear();
    dialogs.clear();
    Q* w = open();
    typeInto(w->host, c.host);
    typeInto(w->community, c.community);
    w->resultText->value("before");
    w->OID_descript->value("before");
    pick(w, c.entry);
    EXPECT_EQ(w->resultText->value(), c.results);
    EXPECT_EQ(w->OID_descript->value(), c.description);
    EXPECT_EQ(w->monitor->active() != 0, c.monitorActive == 1);
    const bool refused = !*c.host || !*c.community;
    EXPECT_EQ(dialogs.messages, refused ? std::vector<std::string>{"Please enter both the hostname and community"}
                                        : std::vector<std::string>{});
    if (refused) {
      EXPECT_EQ(selectedEntries(w->MIBbrowser), "") << "a refused pick leaves no entry picked";
    }
    EXPECT_EQ(stored(w, Q::MIB_VAR), c.putsFields ? std::to_string(c.entry) + '\0' : "<absent>");
    if (c.putsFields) {
      EXPECT_EQ(stored(w, Q::HOST), std::string(c.host) + '\0');
      EXPECT_EQ(stored(w, Q::COMMUNITY), std::string(c.community) + '\0');
    }
    // A failed call never leaves an answer to mirror.
    EXPECT_EQ(stored(w, Q::RESULT), "<absent>");
    EXPECT_EQ(stored(w, Q::DESCRIPT),
              c.description == "before" || c.description.empty() ? "<absent>" : c.description + '\0');
  }
  // The record decides, not the last variable picked: a DisplayString after
  // a Counter deactivates the box again, and the description follows.
  Q* w = openWithFields();
  pick(w, 2);
  EXPECT_TRUE(w->monitor->active());
  pick(w, 1);
  EXPECT_FALSE(w->monitor->active());
  EXPECT_STREQ(w->OID_descript->value(), "about sysDescr");
}

TEST_F(WindowTest, MonitoringStartsAGraphProgramPerStartAndTheCheckMarkFollowsThePickedVariable) {
  Q* w = openWithFields();
  pick(w, 5);
  ASSERT_TRUE(w->monitor->active());
  setMonitor(w, 1);
  EXPECT_EQ(w->ifMonitored[4], 1);
  EXPECT_EQ(stored(w, Q::MONITOR), std::string("_set") + '\0');
  ASSERT_TRUE(pumpUntil([&] { return handedOver(home.path()) == 1; }));
  const GraphRun run = graphRuns(home.path())[0];
  EXPECT_EQ(run.fields.at("var"), "ifOutOctets.1");
  EXPECT_EQ(run.fields.at("title"), "SNMP Monitor: variable-> ifOutOctets.1");
  EXPECT_EQ(run.fields.at("host"), "agent.test");
  EXPECT_EQ(run.fields.at("community"), "s3cretComm");
  EXPECT_EQ(run.fields.at("path"), w->pathName);

  // Entry 7 is not monitored; back on 5 the mark is there again. Each pick
  // puts the mark of its entry, and starts nothing again.
  pick(w, 7);
  EXPECT_TRUE(w->monitor->active());
  EXPECT_EQ(w->monitor->value(), 0);
  EXPECT_EQ(stored(w, Q::MONITOR), std::string("_unset") + '\0');
  pick(w, 5);
  EXPECT_EQ(w->monitor->value(), 1);
  EXPECT_EQ(stored(w, Q::MONITOR), std::string("_set") + '\0');
  pick(w, 1);
  EXPECT_FALSE(w->monitor->active());
  EXPECT_EQ(w->monitor->value(), 0) << "a DisplayString is never monitored";
  pick(w, 5);

  setMonitor(w, 0);
  EXPECT_EQ(w->ifMonitored[4], 0);
  EXPECT_EQ(stored(w, Q::MONITOR), std::string("_unset") + '\0');
  ASSERT_TRUE(pumpUntil([&] { return killed(home.path()) == 1; }));
  EXPECT_TRUE(dialogs.messages.empty());

  // A copy whose list shows no entry (a viewer that has not caught up)
  // starts nothing.
  Q* fresh = openWithFields();
  setMonitor(fresh, 1);
  EXPECT_EQ(stored(fresh, Q::MONITOR), "<absent>");
  pumpFor(0.3);
  EXPECT_EQ(graphRuns(home.path()).size(), 1u);
}

TEST_F(WindowTest, ARefusedPickPutsNothingAndTheListGoesBackToTheEntryTheSessionShows) {
  Q* w = openWithFields();
  pick(w, 2);
  typeInto(w->community, "");
  pick(w, 5);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Please enter both the hostname and community"});
  EXPECT_EQ(selectedEntries(w->MIBbrowser), "2,");
  EXPECT_EQ(w->MIBbrowser->value(), 2);
  EXPECT_EQ(stored(w, Q::MIB_VAR), std::string("2") + '\0');
}

TEST_F(WindowTest, AGraphProgramThatCannotStartLeavesTheBoxClearAndPutsNothing) {
  fs::remove(home.file("mibgraph"));
  Q* w = openWithFields();
  pick(w, 2);
  setMonitor(w, 1);
  EXPECT_EQ(w->monitor->value(), 0);
  EXPECT_EQ(w->ifMonitored[1], 0);
  EXPECT_EQ(stored(w, Q::MONITOR), std::string("_unset") + '\0') << "only the pick's mark";
  norvFlushDialogs();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  // Once the program is there, the same click works.
  installFakeGraph(home);
  setMonitor(w, 1);
  EXPECT_EQ(w->ifMonitored[1], 1);
  EXPECT_TRUE(pumpUntil([&] { return handedOver(home.path()) == 1; }));
}

// A stream of puts of the mark from a peer, while this copy cannot start its
// graph program, raises one box at a time (a viewer had queued 547 that its
// user had to close one by one); a refusal after that box was seen is told
// again.
TEST_F(WindowTest, RefusedStartsOneAfterAnotherQueueOneBoxAtATime) {
  fs::remove(home.file("mibgraph"));
  Q* w = openWithFields();
  pick(w, 2);
  const int before = norvPendingDialogs();
  // As the key table runs the box's callback for each received put.
  for (int put = 0; put < 20; ++put) setMonitor(w, 1);
  EXPECT_EQ(w->ifMonitored[1], 0);
  EXPECT_EQ(norvPendingDialogs() - before, 1);
  norvFlushDialogs();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].find("graph program could not be started"), std::string::npos) << dialogs.messages[0];
  setMonitor(w, 1);
  norvFlushDialogs();
  EXPECT_EQ(dialogs.messages.size(), 2u);
}

// Closing the window (as a window manager asks, or with Escape) sends each
// of its graph programs the kill command, as switching its monitoring off
// does; the window then marks nothing monitored, puts nothing for the
// session, and starts no graph program for a monitored list that arrives
// later: nobody could see or stop one. (The programs kept polling, and a
// new window could not reach them.)
TEST_F(WindowTest, ClosingTheWindowKillsItsGraphProgramsAndStartsNoMore) {
  const struct {
    const char* name;
    std::vector<std::string> xdotool;
  } closes[] = {{"close request", {}}, {"Escape", {"windowfocus", "", "key", "Escape"}}};
  for (const auto& c : closes) {
    SCOPED_TRACE(c.name);
    Q* w = openWithFields();
    // Numbered: its path no longer changes.
    ASSERT_TRUE(pumpUntil([&] { return w->internalClient->getLocalListener()->isInitialized() != 0; }));
    for (int entry : {2, 5}) {
      pick(w, entry);
      setMonitor(w, 1);
    }
    ASSERT_TRUE(pumpUntil([&] { return pollingGraphs(home.path()).size() == 2; }));
    const std::string monitorBefore = stored(w, Q::MONITOR), monitoredBefore = stored(w, Q::MONITORED);
    pumpFor(0.2);  // shown on the display before it is closed
    const std::string id = std::to_string(fl_xid(w->window));
    if (c.xdotool.empty()) {
      ASSERT_TRUE(norvtest::closeWindow(id));
    } else {
      std::vector<std::string> argv = {"/usr/bin/xdotool"};
      for (const std::string& arg : c.xdotool) argv.push_back(arg.empty() ? id : arg);
      norvtest::ChildProcess xdotool;
      ASSERT_TRUE(xdotool.start(argv));
      ASSERT_TRUE(pumpUntil([&] { return !xdotool.running(); }));
    }
    ASSERT_TRUE(pumpUntil([&] { return !w->window->shown(); }));
    EXPECT_TRUE(pumpUntil([&] { return killed(home.path()) == 2; }));
    EXPECT_TRUE(pollingGraphs(home.path()).empty());
    for (int k = 0; k < Q::NO_MIB_VARIABLES; ++k) EXPECT_EQ(w->ifMonitored[k], 0) << "entry " << k + 1;
    EXPECT_EQ(w->monitor->value(), 0);
    EXPECT_EQ(stored(w, Q::MONITOR), monitorBefore);
    EXPECT_EQ(stored(w, Q::MONITORED), monitoredBefore);

    char list[] = "2 5";
    Q::monitoredCallback(list, w);
    pumpFor(0.3);
    EXPECT_EQ(graphRuns(home.path()).size(), 2u);
    windows.clear();
    fs::remove_all(home.file("graphs"));
    fs::create_directories(home.file("graphs"));
  }
}

TEST_F(WindowTest, SubmitPutsTheValueAndSaysSetIsDisabled) {
  Q* w = openWithFields();
  w->newValue->value("42");
  Q::submitCallback(w->submitButton, w);
  EXPECT_EQ(stored(w, Q::NEW_VALUE), std::string("42") + '\0');
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Set access currently disabled"});
}

TEST_F(WindowTest, ListEntriesAndNameSlotsStayAlignedWhateverTheFileHolds) {
  const std::string longName(70, 'x');
  // A blank line, a line of two words, an overlong word and a CRLF line.
  home.writeConfig(".mibobjects", "sysDescr\n\nifInOctets.1 extra words\n" + longName + "\nifNumber\r\n");
  Q* w = openWithFields();
  ASSERT_EQ(w->MIBbrowser->size(), 5);
  EXPECT_STREQ(w->mibVariables[0], "sysDescr");
  EXPECT_STREQ(w->mibVariables[1], "");
  EXPECT_STREQ(w->mibVariables[2], "ifInOctets.1");
  EXPECT_EQ(w->mibVariables[3], longName.substr(0, 63));
  EXPECT_STREQ(w->mibVariables[4], "ifNumber");
  EXPECT_STREQ(w->mibVariables[5], "");
  pick(w, 5);
  EXPECT_STREQ(w->OID_descript->value(), "about ifNumber");
  pick(w, 2);
  EXPECT_STREQ(w->resultText->value(), "\nThe variable does not exist in the local lookup");
}

TEST_F(WindowTest, AMissingVariableListEndsTheProcess) {
  fs::remove(home.file("CONFIG/.mibobjects"));
  windows.push_back(std::make_unique<Q>(Q::IN_CONTROL));
  Q* w = windows.back().get();
  EXPECT_EXIT(w->drawWindow(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
