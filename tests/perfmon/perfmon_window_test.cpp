// The performance-monitor window on its own (one process, a real per-host
// keyhub, Xvfb): its layout in both roles, its keys, the configuration file
// Visualize writes, the visualiser it starts, what it refuses and how it
// fails.

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Window.H>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Norv_collab_eventDB_c.h"
#include "perfmon_env.h"

namespace {

using namespace perfmontest;
using Table = Norv_eventHandler_c;

// One expected widget of the window. A null label means the table does not check the text: the
// group has none to compare, and the control button's depends on the role and is tested apart.
struct WidgetRow {
  const char* name;
  int x, y, w, h;
  const char* label;
};

// Row i describes entry i of widgetsOf(), so the two lists must keep the same order and length.
// The group has to stay first and the control button last, because the parent check skips those
// two by position alone.
const WidgetRow kWidgetTable[] = {
    {"control group", 15, 15, 370, 330, nullptr},
    {"daemon host", 150, 40, 125, 30, "Perf daemon IP"},
    {"daemon port", 150, 75, 125, 30, "Perf daemon port"},
    {"log file", 150, 110, 125, 30, "Log file \n(to write out)"},
    {"number of flows", 150, 145, 125, 30, "Number of flows"},
    {"X", 50, 195, 120, 30, "X"},
    {"Y", 50, 235, 120, 30, "Y"},
    {"Z", 230, 195, 120, 30, "Z"},
    {"Color", 230, 235, 120, 30, "Color"},
    {"Visualize", 155, 300, 85, 30, "Visualize"},
    {"Share View", 265, 300, 100, 30, "Share View"},
    {"control button", 140, 355, 130, 30, nullptr},
};

// The window's widgets in the order of kWidgetTable. In a viewer copy shareView is null, but it
// keeps its slot so that the control button behind it still meets its own row.
std::vector<Fl_Widget*> widgetsOf(P* w) {
  return {w->controlGroup, w->perfDaemonIP, w->perfDaemonPort, w->logfile, w->noFlows, w->xAxis,
          w->yAxis,        w->zAxis,        w->color,          w->monitor, w->shareView, w->controlButton};
}

// The labels of a choice in menu order. FLTK's size() also counts the terminating entry, so five
// items give 6 and the loop stops at 5; an entry without a label becomes an empty string.
std::vector<std::string> itemsOf(Fl_Choice* c) {
  std::vector<std::string> out;
  for (int i = 0; i < c->size() - 1; ++i) out.push_back(c->menu()[i].label() ? c->menu()[i].label() : "");
  return out;
}

using WindowTest = PerfmonTest;

// Each role's window is owned by the loop body, so the owner's is destroyed before the viewer's is
// built. Most expectations are the same for both; the role decides only Share View, the button
// text and what is active.
TEST_F(WindowTest, BothRolesOpenWithTheirTitleWidgetTableInitialValuesAndStates) {
  for (int role : {P::IN_CONTROL, P::NOT_IN_CONTROL}) {
    SCOPED_TRACE(role == P::IN_CONTROL ? "owner" : "viewer");
    const bool owner = role == P::IN_CONTROL;
    auto w = std::make_unique<P>(role);
    w->drawWindow();
    ASSERT_NE(w->window, nullptr);
    EXPECT_STREQ(w->window->label(), "Norv Application Performance Monitoring ");
    EXPECT_EQ(w->window->w(), 400);
    EXPECT_EQ(w->window->h(), 400);
    EXPECT_TRUE(w->window->shown());

    std::vector<Fl_Widget*> widgets = widgetsOf(w.get());
    for (size_t i = 0; i < widgets.size(); ++i) {
      const WidgetRow& row = kWidgetTable[i];
      SCOPED_TRACE(row.name);
      if (!owner && std::strcmp(row.name, "Share View") == 0) {
        EXPECT_EQ(widgets[i], nullptr);  // a viewer copy has none
        continue;
      }
      ASSERT_NE(widgets[i], nullptr);
      EXPECT_EQ(widgets[i]->x(), row.x);
      EXPECT_EQ(widgets[i]->y(), row.y);
      EXPECT_EQ(widgets[i]->w(), row.w);
      EXPECT_EQ(widgets[i]->h(), row.h);
      if (row.label) {
        EXPECT_STREQ(widgets[i]->label(), row.label);
      }
      // Every working widget lies inside the control group; the control
      // button does not.
      if (i > 0 && i < widgets.size() - 1) {
        EXPECT_EQ(widgets[i]->parent(), w->controlGroup);
      }
    }
    EXPECT_EQ(w->controlButton->parent(), w->window);
    EXPECT_STREQ(w->controlButton->label(), owner ? "Override Control" : "Request Control");
    EXPECT_EQ(w->controlGroup->box(), FL_THIN_DOWN_FRAME);
    // The two states are opposites: the owner can edit the group and has no use for the control
    // button, while a viewer has the group greyed out and only the button to press.
    EXPECT_EQ(w->controlGroup->active() != 0, owner);
    EXPECT_EQ(w->controlButton->active() != 0, !owner);
    if (owner) {
      EXPECT_FALSE(w->shareView->active());
      EXPECT_EQ(w->shareView->value(), 0);
    }

    // Integer text only in the two number fields.
    EXPECT_EQ(w->perfDaemonPort->input_type(), FL_INT_INPUT);
    EXPECT_EQ(w->noFlows->input_type(), FL_INT_INPUT);
    EXPECT_STREQ(w->perfDaemonIP->value(), NORV_PERF_DAEMON_HOST);
    EXPECT_STREQ(w->perfDaemonPort->value(), "9500");
    EXPECT_STREQ(w->logfile->value(), "Norv.log");
    EXPECT_STREQ(w->noFlows->value(), "100");
    const std::vector<std::string> items = {"Latency", "Bandwidth", "Jitter", "Time", "Stream_Info"};
    for (Fl_Choice* c : {w->xAxis, w->yAxis, w->zAxis, w->color}) EXPECT_EQ(itemsOf(c), items);
    // Indexes into the item list above: 3 is Time, 1 Bandwidth, 4 Stream_Info and 2 Jitter. An
    // unedited window therefore writes "TIME Time(sec) 10 5" for X and "JITTER Jitter 1 1" for the
    // color.
    EXPECT_EQ(w->xAxis->value(), 3);
    EXPECT_EQ(w->yAxis->value(), 1);
    EXPECT_EQ(w->zAxis->value(), 4);
    EXPECT_EQ(w->color->value(), 2);
    // Each choice has its own item list.
    EXPECT_NE(w->xAxis->menu(), w->yAxis->menu());
  }
}

// Compares the whole key table, names, kinds and order together, so a key added, dropped or moved
// in either role fails here. It then checks how each role comes by its path.
TEST_F(WindowTest, KeysAreRegisteredInTableOrderWithMonitorLastAndTheOwnerPathIsNumbered) {
  // The capture starts before the owner opens, so its id line cannot be printed too early to be
  // seen.
  testing::internal::CaptureStderr();
  P* owner = open();
  P* viewer = open(P::NOT_IN_CONTROL);
  const std::vector<std::pair<std::string, int>> common = {
      {"_host", Table::INPUT_TYPE},      {"_port", Table::INPUT_TYPE},     {"_log", Table::INPUT_TYPE},
      {"_size", Table::INPUT_TYPE},      {"_x_axis", Table::CHOICE_TYPE},  {"_y_axis", Table::CHOICE_TYPE},
      {"_z_axis", Table::CHOICE_TYPE},   {"_color", Table::CHOICE_TYPE},   {"_control", Table::CONTROL_TYPE},
      {"_monitor", Table::SELF}};
  for (P* w : {owner, viewer}) {
    std::vector<std::pair<std::string, int>> expected = common;
    // The insertions depend on their order: KEYLIST goes to the front first, and only then is
    // index 1 the place right behind it for the owner's extra key. The owner ends with 12 keys,
    // the viewer with 11.
    expected.insert(expected.begin(), {"KEYLIST", Table::SELF});
    if (w == owner) expected.insert(expected.begin() + 1, {"_perfmon_list", Table::SELF});
    Table* table = w->eventClient->getListener();
    std::vector<std::pair<std::string, int>> keys;
    for (int i = 0; i < table->getNumberOfKeys(); ++i) keys.emplace_back(table->getKeyName(i), table->getKind(i));
    EXPECT_EQ(keys, expected) << (w == owner ? "owner" : "viewer");
  }
  // The owner copy is numbered by the per-host counter; a viewer copy keeps
  // its default until its program gives it the shared path.
  const bool numbered =
      pumpUntil([&] { return owner->internalClient->getLocalListener()->isInitialized() != 0; });
  // The capture is ended before the assertion below, since a failed ASSERT returns at once and
  // would leave stderr redirected for the tests that follow.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(numbered);
  EXPECT_NE(err.find("\nPerf monitor Id # " + std::to_string(owner->id) + "\n"), std::string::npos) << err;
  // The path is the host name, "_perfmon_" and the id, so an owner numbered 5 has a path ending in
  // "_perfmon_5". The viewer still ends in 0 because no number was given to it.
  EXPECT_EQ(std::string(owner->pathName), std::string(kHostName) + "_perfmon_" + std::to_string(owner->id));
  EXPECT_EQ(std::string(viewer->pathName), std::string(kHostName) + "_perfmon_0");
  char shared[] = "other-host_perfmon_7";
  viewer->setPath(shared);
  // The path has to change in the window and in its event client alike; if only one took it, the
  // window would show one path and exchange values under another.
  EXPECT_STREQ(viewer->pathName, shared);
  EXPECT_STREQ(viewer->eventClient->getPath(), shared);
}

// Every confirmed edit is stored as text with its terminating NUL, so "42" takes 3 bytes. A choice
// stores the index of its item, not the label: Bandwidth is "1".
TEST_F(WindowTest, EditsPutTheirTextOrItemIndexWithItsNul) {
  P* w = open();
  type(w->perfDaemonIP, "daemon.example");
  type(w->perfDaemonPort, "9600");
  type(w->logfile, "flows.log");
  type(w->noFlows, "42");
  pick(w->xAxis, 0);
  pick(w->yAxis, 2);
  // Picking the item already shown must still put its value. Without that, the stored key would
  // stay absent although the user made a choice.
  pick(w->zAxis, 4);  // the item already shown
  pick(w->color, 1);
  EXPECT_EQ(stored(w, P::PERFDAEMON_HOST), std::string("daemon.example", 15));
  EXPECT_EQ(stored(w, P::PERFDAEMON_PORT), std::string("9600", 5));
  EXPECT_EQ(stored(w, P::LOGFILE), std::string("flows.log", 10));
  EXPECT_EQ(stored(w, P::SIZE), std::string("42", 3));
  EXPECT_EQ(stored(w, P::X_AXIS), std::string("0", 2));
  EXPECT_EQ(stored(w, P::Y_AXIS), std::string("2", 2));
  EXPECT_EQ(stored(w, P::Z_AXIS), std::string("4", 2));
  EXPECT_EQ(stored(w, P::COLOR), std::string("1", 2));
  // Editing alone never presses Visualize: the monitor key stays absent and no visualiser has run.
  EXPECT_EQ(stored(w, P::MONITOR), "<absent>");
  EXPECT_EQ(runs().size(), 0u);
}

// One press of Visualize: the field texts, the items to pick and the complete file expected,
// compared byte for byte.
struct ConfigCase {
  const char* name;
  const char* host;
  const char* log;
  const char* size;
  int x, y, z, c;  // -1: as the window opens
  std::string expected;
};

// Each case opens its own window in the same working directory and the same home, so what one case
// leaves behind is visible to the next unless it is removed.
TEST_F(WindowTest, VisualizeWritesExactlyTheConfigurationFileEmptiesTheLogAndStartsOneVisualiser) {
  const std::vector<ConfigCase> cases = {
      {"as opened", "perf-host", "Norv.log", "100", -1, -1, -1, -1, kInitialConfig},
      {"every axis changed", "10.1.2.3", "flows.log", "250", 0, 2, 1, 4,
       configFor("10.1.2.3", "flows.log", "250", "AVG_LAT Latency 10 10", "JITTER Jitter 1 1",
                 "AVG_RBW Bandwidth 8 5", "STREAM_INFO StreamInfo 12 7")},
      {"empty fields give the key and a blank", "", "", "", 3, 3, 3, 3,
       configFor("", "", "", "TIME Time(sec) 10 5", "TIME Time(sec) 10 5", "TIME Time(sec) 10 5",
                 "TIME Time(sec) 10 5")},
      {"blanks and odd text are written unchanged", "perf host", "my flows.log", "007", 4, 0, 2, 0,
       configFor("perf host", "my flows.log", "007", "STREAM_INFO StreamInfo 12 7", "AVG_LAT Latency 10 10",
                 "JITTER Jitter 1 1", "AVG_LAT Latency 10 10")},
  };
  // The record of visualiser runs grows over all cases, so the expected number is counted here and
  // not reset: 1 after the first case, 4 after the last.
  size_t started = 0;
  for (const ConfigCase& k : cases) {
    SCOPED_TRACE(k.name);
    P* w = open();
    type(w->perfDaemonIP, k.host);
    type(w->logfile, k.log);
    type(w->noFlows, k.size);
    // Both arrays are in the order x, y, z, color, so one index joins an item with its choice. A
    // -1 leaves the choice untouched, which also means nothing is put for it.
    const int items[] = {k.x, k.y, k.z, k.c};
    Fl_Choice* choices[] = {w->xAxis, w->yAxis, w->zAxis, w->color};
    for (int i = 0; i < 4; ++i)
      if (items[i] >= 0) pick(choices[i], items[i]);
    // The old lines make the emptying visible; without them a log that was merely created would
    // look the same. An empty name is skipped because it would name the directory itself.
    if (*k.log) writeFile(work(k.log), "old log lines\n");

    visualize(w);
    EXPECT_EQ(config(), k.expected);
    if (*k.log) {
      EXPECT_EQ(readFile(work(k.log)), "");
    }
    EXPECT_EQ(stored(w, P::MONITOR), "_go");  // 3 bytes, no NUL
    std::vector<std::vector<std::string>> all = runs();
    ASSERT_EQ(all.size(), ++started);
    // The visualiser gets the bare file name as its only argument, so it must be started in the
    // working directory to find the file.
    EXPECT_EQ(all.back(), std::vector<std::string>{"norv.config"});
    EXPECT_TRUE(dialogs.messages.empty());
    // Removed so that the next case cannot pass on this case's file.
    fs::remove(work(P::CONFIG_FILE));
  }
  // The empty log field created no file: only the logs named above exist.
  std::vector<std::string> files;
  // A directory is listed in no fixed order, hence the sort; it compares bytes, so the capital N
  // of "Norv.log" comes before the small letters. The configuration file is missing from the list
  // because each case removed it.
  for (const auto& e : fs::directory_iterator(tree.work)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Norv.log", "flows.log", "my flows.log"}));
}

// A second press does not wait for the first visualiser or replace it. It writes the file anew
// with the changed Z axis, and empties the log again even though it has gained text since.
TEST_F(WindowTest, VisualizeTwiceStartsTwoVisualisersAndLeavesTheSecondFile) {
  P* w = open();
  visualize(w);
  writeFile(work("Norv.log"), "written by the first visualiser\n");
  pick(w->zAxis, 0);
  visualize(w);
  EXPECT_EQ(config(), configFor("perf-host", "Norv.log", "100", "TIME Time(sec) 10 5", "AVG_RBW Bandwidth 8 5",
                                "AVG_LAT Latency 10 10", "JITTER Jitter 1 1"));
  EXPECT_EQ(readFile(work("Norv.log")), "");
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(WindowTest, TextTypedWithoutConfirmingIsPutBeforeVisualizeAndWritten) {
  P* w = open();
  w->perfDaemonIP->value("typed.host");  // no callback: the user did not confirm it
  visualize(w);
  EXPECT_EQ(stored(w, P::PERFDAEMON_HOST), std::string("typed.host", 11));
  // The leading line breaks tie the match to the start of a line after a blank one, so the host
  // text found elsewhere would not count.
  EXPECT_NE(config().find("\n\nPERF_DAEMON_IP typed.host\n"), std::string::npos);
  // Only the first field that differs from what was put goes out.
  EXPECT_EQ(stored(w, P::PERFDAEMON_PORT), "<absent>");
}

// No control character reaches the visualiser's file, whoever typed it: a
// line break would add keys of its own. Nothing is sent, written or
// started, and the user is told why.
TEST_F(WindowTest, FieldsWithControlCharactersAreRefusedWithoutWritingSendingOrStarting) {
  struct Case {
    const char* host;
    std::string log;
    const char* size;
    const char* message;  // part of the message shown
  };
  // A line feed, a carriage return, DEL and a tab are tried, and the message must name the field
  // by its label. In the first two cases the text after the break would read as a LOG_FILE line of
  // its own.
  const std::vector<Case> cases = {
      {"perf-host", "a\nLOG_FILE ../outside.log", "100", "\"Log file\" holds control characters"},
      {"h\nLOG_FILE /etc/passwd", "Norv.log", "100", "\"Perf daemon IP\" holds control characters"},
      {"perf-host\r", "Norv.log", "100", "\"Perf daemon IP\" holds control characters"},
      {"perf\x7fhost", "Norv.log", "100", "\"Perf daemon IP\" holds control characters"},
      {"perf-host", "Norv.log", "1\t0", "\"Number of flows\" holds control characters"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.log + " / " + k.host + " / " + k.size);
    // Written again for each case, so that a case which emptied the log cannot hide behind an
    // earlier one.
    writeFile(work("Norv.log"), "kept\n");
    dialogs.clear();
    P* w = open();
    // value() sets the text without the callback, so nothing has been put when Visualize is
    // pressed. That is what lets the test see that refused text is not sent either. It also
    // bypasses the keyboard filter of the number field, which would not take a tab.
    w->perfDaemonIP->value(k.host);
    w->logfile->value(k.log.c_str());
    w->noFlows->value(k.size);
    visualize(w);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find(k.message), std::string::npos) << dialogs.messages[0];
    EXPECT_NE(dialogs.messages[0].find("the visualiser was not started"), std::string::npos);
    EXPECT_EQ(config(), "<absent>");
    // Called directly, the writer refuses as well and returns 0, so the check does not depend on
    // coming through the button.
    EXPECT_EQ(w->writeConfigFile(), 0);
    EXPECT_EQ(config(), "<absent>");
    EXPECT_EQ(readFile(work("Norv.log")), "kept\n");
    EXPECT_EQ(stored(w, P::MONITOR), "<absent>");
    EXPECT_EQ(stored(w, P::LOGFILE), "<absent>");
    EXPECT_EQ(runs().size(), 0u);
  }
}

// The user's own log file name, typed and confirmed or not, is a plain file
// name of the working directory, as in the bandwidth window: that file is
// emptied, the configuration file written and the visualiser started.
// Names from other copies are checked further (viewer test).
TEST_F(WindowTest, APlainLogFileNameTypedHereIsEmptiedAndVisualizeRuns) {
  int started = 0;
  // The name takes two ways into the store: type() confirms it and puts it at once, value() only
  // shows it and leaves the put to Visualize. The outcome must be the same.
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "typed only");
    writeFile(work("mine.txt"), "old\n");
    dialogs.clear();
    P* w = open();
    if (confirmed) {
      type(w->logfile, "mine.txt");
    } else {
      w->logfile->value("mine.txt");
    }
    visualize(w);
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0];
    EXPECT_EQ(config(), configFor("perf-host", "mine.txt", "100", "TIME Time(sec) 10 5", "AVG_RBW Bandwidth 8 5",
                                  "STREAM_INFO StreamInfo 12 7", "JITTER Jitter 1 1"));
    EXPECT_EQ(runs().size(), static_cast<size_t>(++started));
    EXPECT_EQ(readFile(work("mine.txt")), "");
    // "mine.txt" does not end in ".log", so it would be refused if it had come from another copy.
    // A result of 1 after the put shows that the name is still taken as typed here.
    EXPECT_EQ(w->writeConfigFile(), 1) << "still the user's own once put";
    fs::remove(work(P::CONFIG_FILE));
  }
}

// Any other name the user gives (another folder, above the working
// directory, an absolute path, a link) emptied whatever file it reached.
// It is refused naming the field: nothing is emptied, written, sent or
// started.
TEST_F(WindowTest, AnyOtherLogFileNameTypedHereIsRefusedNamingTheFieldAndNothingIsWritten) {
  const std::string outside = tree.root + "/outside.log";
  fs::create_directory(work("sub"));
  // The link is made before its target exists, which a symbolic link allows; the loop then creates
  // the target with fresh text for every case.
  fs::create_symlink(outside, work("link.log"));
  struct Case {
    std::string log;
    bool confirmed;
    const char* message;  // part of the message shown
  };
  const char* notPlain = "The field \"Log file\" must hold a plain file name in the working directory";
  const char* link = "The field \"Log file\" names a symbolic link";
  // One folder is missing and the other exists, yet both give the same message: the form of the
  // name is refused, not a failed open. "link.log" has a plain form and so needs the separate link
  // message.
  const std::vector<Case> cases = {
      {"nosuchdir/x.log", false, notPlain}, {"sub/x.log", false, notPlain}, {"sub/y.log", true, notPlain},
      {"../outside.log", false, notPlain},  {outside, true, notPlain},       {"..", false, notPlain},
      {".", true, notPlain},                {"link.log", false, link},      {"link.log", true, link},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.log);
    writeFile(outside, "old\n");
    dialogs.clear();
    P* w = open();
    if (k.confirmed) {
      type(w->logfile, k.log);
    } else {
      w->logfile->value(k.log.c_str());
    }
    visualize(w);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find(k.message), std::string::npos) << dialogs.messages[0];
    // This compares pointers, not text. It works because the cases store the notPlain variable
    // itself; a literal with the same words written into a case might not match and would skip the
    // check.
    if (k.message == notPlain) {
      EXPECT_NE(dialogs.messages[0].find("\"" + k.log + "\" is not"), std::string::npos) << dialogs.messages[0];
    }
    EXPECT_NE(dialogs.messages[0].find("the visualiser was not started"), std::string::npos);
    EXPECT_EQ(config(), "<absent>");
    EXPECT_EQ(w->writeConfigFile(), 0);
    EXPECT_EQ(config(), "<absent>");
    EXPECT_EQ(readFile(outside), "old\n");
    EXPECT_FALSE(fs::exists(work("sub/x.log")) || fs::exists(work("sub/y.log")));
    // Only the monitor key is checked here. The log key may well be stored, since a confirmed name
    // was put by type() before Visualize refused it.
    EXPECT_EQ(stored(w, P::MONITOR), "<absent>");
    EXPECT_EQ(runs().size(), 0u);
  }
}

TEST_F(WindowTest, AnUnopenableLogIsLeftAloneAndTheFileIsStillWrittenAndTheVisualiserStarted) {
  P* w = open();
  // A directory has a plain name, so it passes the name check, but it cannot be opened for
  // writing. Failing to empty the log is not a refusal: the file is written and no message
  // appears.
  fs::create_directory(work("logdir"));
  type(w->logfile, "logdir");
  visualize(w);
  EXPECT_TRUE(fs::is_directory(work("logdir")));
  EXPECT_NE(config().find("\n\nLOG_FILE logdir\n"), std::string::npos);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WindowTest, AConfigurationFileThatCannotBeCreatedIsReportedAndTheVisualiserStillStarts) {
  P* w = open();
  // A directory in the place of the configuration file makes its creation fail, whatever the
  // user's permissions.
  fs::create_directory(work(P::CONFIG_FILE));
  testing::internal::CaptureStdout();
  visualize(w);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nUnable to open config file"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(work(P::CONFIG_FILE)));
  // The result is 0, as for a refused field, yet here the visualiser was still started. The return
  // value alone therefore does not tell the two cases apart.
  EXPECT_EQ(w->writeConfigFile(), 0);
  std::vector<std::vector<std::string>> all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], std::vector<std::string>{"norv.config"});
}

TEST_F(WindowTest, AMissingVisualiserIsReportedAndLeavesTheWindowUsable) {
  P* w = open();
  // Takes away the program the window starts; the copy further down puts it back at the same path.
  fs::remove(tree.home + "/plovadir/plovadir");
  visualize(w);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  // rfind() with position 0 looks only at the beginning, so the reason that follows the colon is
  // left open.
  EXPECT_EQ(dialogs.messages[0].rfind("Could not start the visualiser: ", 0), 0u) << dialogs.messages[0];
  // The configuration file is written before the start is tried, so it is complete even though no
  // visualiser ran.
  EXPECT_EQ(config(), kInitialConfig);
  // Once it is there again, the next press starts it.
  fs::copy_file(FAKE_VIEWER, tree.home + "/plovadir/plovadir");
  visualize(w);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(WindowTest, ControlButtonTextsOfBothCopies) {
  P* owner = open();
  P* viewer = open(P::NOT_IN_CONTROL);
  // The callback is called directly with its widget and window, as FLTK would on a click. The
  // viewer only asks, so it is left waiting and does not gain control here.
  P::controlCallback(viewer->controlButton, viewer);
  EXPECT_EQ(viewer->waitingForControl, 1);
  owner->controlState = P::NOT_IN_CONTROL;  // as after granting the token away
  owner->controlButton->activate();
  P::controlCallback(owner->controlButton, owner);
  norvFlushDialogs();
  EXPECT_EQ(dialogs.messages,
            (std::vector<std::string>{
                "The control request has been sent for authentification. Please wait for the response",
                "You have taken back control: A Message has  been sent to inform others"}));
  // Taking back control needs no answer: the owner is in control as soon as its callback returns.
  EXPECT_EQ(owner->controlState, P::IN_CONTROL);
  // Control messages carry their NUL, so the 17 characters of "_override_control" are stored as 18
  // bytes, unlike the "_go" of the monitor key, which has none.
  EXPECT_EQ(stored(owner, P::CONTROL), std::string("_override_control", 18));
  EXPECT_EQ(stored(viewer, P::CONTROL), std::string("_control_request", 17));
}

}  // namespace
