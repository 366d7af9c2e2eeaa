// The bandwidth-test window in this process, on a real per-host keyhub:
// its widget table for owner and viewer, its keys, the window numbers, what
// the inputs put and hand to the test object, Kill before Start and the
// graph toggle.

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Norv_activeTestUI_c.h"
#include "Norv_collab_eventDB_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "TESSRAtest_hooks.h"
#include "Norv_installation.h"
#include "testwin_env.h"

namespace {

using UI = Norv_activeTestUI_c;
using Table = Norv_eventHandler_c;

// Each test runs in a fixture object of its own, with a fresh KeyServer and DialogRecorder, so
// nothing stored or shown in one test is seen by the next. The windows are meant to find perHost
// through the default port, which is why SetUp maps that port before a test can open one.
class TestWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is started first because its port is read in the next statement. If the assertion
    // fails, gtest skips the test body.
    ASSERT_TRUE(perHost.start());
    TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHost.port);
  }
  // The windows are locals of the test bodies, so they are already destroyed here; perHost and
  // dialogs go later, with the fixture object.
  void TearDown() override { TESSRAtest_clearAll(); }
  // A window whose per-host client has been numbered (or, for a viewer,
  // has settled).
  std::unique_ptr<UI> open(int role) {
    auto w = std::make_unique<UI>(role);
    w->drawWindow();
    // Runs the event loop for a fixed time and checks no condition. A test that depends on a
    // particular number still has to wait for it, as the numbering test does with pumpUntil.
    pumpFor(0.3);
    return w;
  }
  // The value stored under `key` at the window's path, with its NUL; "-"
  // when the key has none.
  static std::string stored(UI& w, const char* key, int* size = nullptr) {
    int n = 0;
    // The array returned by get belongs to this function and is freed with delete[]; its length
    // comes back in n.
    std::unique_ptr<char[]> value(w.eventClient->get(w.pathName, key, &n));
    // Written before the value is judged, so the caller's variable is overwritten for a missing
    // key too.
    if (size) *size = n;
    // The string is built from the length and does not stop at the first NUL: a stored "30" comes
    // back as three characters, and an empty text as a single NUL, which keeps it distinct from
    // "-".
    return value && n > 0 ? std::string(value.get(), static_cast<size_t>(n)) : "-";
  }
  KeyServer perHost;
  DialogRecorder dialogs;
};

// One expected widget that looks the same for owner and viewer. The accessor is a plain function
// pointer, which a lambda without captures converts to, so the table can exist before any window
// does.
struct Row {
  const char* what;
  Fl_Widget* (*widget)(const UI&);
  int x, y, w, h;
  const char* label;
  const char* text;  // an input's initial text; null for other widgets
};

// Positions are relative to the window and not to the enclosing group, as FLTK counts them. The
// two host names are fetched once, when this table is initialised before main. Share View and the
// control button are missing here because they depend on the role.
const Row kRows[] = {
    {"title", [](const UI& u) -> Fl_Widget* { return u.theTitle; }, 140, 30, 175, 25, "Test Title", "Tpmeter test"},
    {"machine 1", [](const UI& u) -> Fl_Widget* { return u.testMachine1; }, 140, 70, 175, 25,
     "Test Machine 1\n(sender)", norvDefaultSenderHost()},
    {"machine 2", [](const UI& u) -> Fl_Widget* { return u.testMachine2; }, 140, 110, 175, 25,
     "Test Machine 2\n(receiver)", norvDefaultReceiverHost()},
    {"socket", [](const UI& u) -> Fl_Widget* { return u.sockBuffSize; }, 140, 150, 175, 25, "Socket Buffer\nSize",
     "57344"},
    {"packet", [](const UI& u) -> Fl_Widget* { return u.pktSize; }, 140, 190, 175, 25, "Packet Size", "8192"},
    {"duration", [](const UI& u) -> Fl_Widget* { return u.duration; }, 140, 230, 175, 25, "Test duration", "1"},
    {"log file", [](const UI& u) -> Fl_Widget* { return u.logfile; }, 140, 270, 175, 25, "Log file", ""},
    {"TCP", [](const UI& u) -> Fl_Widget* { return u.tcpStream; }, 160, 320, 20, 20, "TCP", nullptr},
    {"UDP", [](const UI& u) -> Fl_Widget* { return u.udpStream; }, 240, 320, 20, 20, "UDP", nullptr},
    {"Start", [](const UI& u) -> Fl_Widget* { return u.startButton; }, 140, 365, 60, 25, "Start", nullptr},
    {"Kill", [](const UI& u) -> Fl_Widget* { return u.killButton; }, 250, 365, 60, 25, "Kill", nullptr},
    {"Show Graph", [](const UI& u) -> Fl_Widget* { return u.showGraph; }, 140, 410, 100, 25, "Show Graph", nullptr},
};

// A null label skips the label comparison, as for the two frames, and gtest prints it as (null) in
// a failure message. The label also identifies the widget in the output, since one table loop
// makes many of these calls.
void expectGeometry(const Fl_Widget* w, int x, int y, int width, int height, const char* label) {
  ASSERT_NE(w, nullptr) << label;
  EXPECT_EQ(w->x(), x) << label;
  EXPECT_EQ(w->y(), y) << label;
  EXPECT_EQ(w->w(), width) << label;
  EXPECT_EQ(w->h(), height) << label;
  if (label) {
    ASSERT_NE(w->label(), nullptr);
    EXPECT_STREQ(w->label(), label);
  }
}

// Every child of `group` that is a frameless box, as "label@x,y".
std::vector<std::string> framelessBoxes(Fl_Group* group) {
  // Looks at direct children only and keeps their order in the group, so the caller's comparison
  // also fixes the order in which the boxes were added. A box labelled "bytes" at 315,150 gives
  // "bytes@315,150".
  std::vector<std::string> boxes;
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* c = group->child(i);
    if (dynamic_cast<Fl_Box*>(c) && c->box() == FL_NO_BOX)
      boxes.push_back(std::string(c->label()) + "@" + std::to_string(c->x()) + "," + std::to_string(c->y()));
  }
  return boxes;
}

// Builds the window once per role and compares it with one table plus the differences: titles, the
// active state of the group and the control button, Share View, and the owner's extra key.
TEST_F(TestWindow, OwnerAndViewerHaveTheWidgetTableTheirTitlesAndKeys) {
  for (int role : {UI::IN_CONTROL, UI::NOT_IN_CONTROL}) {
    SCOPED_TRACE(role == UI::IN_CONTROL ? "owner" : "viewer");
    const bool owner = role == UI::IN_CONTROL;
    auto w = open(role);
    EXPECT_EQ(w->window->w(), 425);
    EXPECT_EQ(w->window->h(), 520);
    EXPECT_TRUE(w->window->shown());
    EXPECT_STREQ(w->window->label(), owner ? "Bandwidth Test" : "Remote Bandwidth Test");
    expectGeometry(w->controlGroup, 20, 15, 385, 425, nullptr);
    EXPECT_EQ(w->controlGroup->box(), FL_THIN_DOWN_FRAME);
    EXPECT_EQ(w->controlGroup->parent(), w->window);
    // A viewer's whole group is inactive, which in FLTK also stops input to the widgets inside it.
    // The control button is a child of the window itself, so it can stay active for the viewer.
    EXPECT_EQ(w->controlGroup->active(), owner ? 1 : 0);

    for (const Row& row : kRows) {
      Fl_Widget* widget = row.widget(*w);
      expectGeometry(widget, row.x, row.y, row.w, row.h, row.label);
      if (row.text) {
        // The cast relies on the table: text is set for the Fl_Input rows alone, so a row for
        // another widget must keep it null.
        EXPECT_STREQ(static_cast<Fl_Input*>(widget)->value(), row.text) << row.what;
        EXPECT_EQ(widget->parent(), w->controlGroup) << row.what;
      }
    }
    // The radio buttons: exclusive inside their own framed group, red when set.
    Fl_Group* radios = w->tcpStream->parent();
    expectGeometry(radios, 140, 310, 175, 35, nullptr);
    EXPECT_EQ(radios->box(), FL_THIN_UP_FRAME);
    EXPECT_EQ(radios->parent(), w->controlGroup);
    EXPECT_EQ(w->udpStream->parent(), radios);
    for (Fl_Button* b : {w->tcpStream, w->udpStream}) {
      EXPECT_EQ(b->type(), FL_RADIO_BUTTON);
      EXPECT_EQ(b->selection_color(), FL_RED);
      // The alignment is a set of flags; masking it leaves other flags free to change.
      EXPECT_EQ(b->align() & FL_ALIGN_RIGHT, FL_ALIGN_RIGHT);
    }
    EXPECT_EQ(w->tcpStream->value(), 1);
    EXPECT_EQ(w->udpStream->value(), 0);
    EXPECT_NE(dynamic_cast<Fl_Check_Button*>(w->showGraph), nullptr);
    EXPECT_EQ(w->showGraph->value(), 1);
    EXPECT_EQ(framelessBoxes(w->controlGroup),
              (std::vector<std::string>{"bytes@315,150", "bytes@315,190", "secs@315,230", "Test Stream\nType@45,320"}));

    if (owner) {
      expectGeometry(w->shareView, 275, 410, 100, 25, "Share View");
      EXPECT_EQ(w->shareView->parent(), w->controlGroup);
      EXPECT_EQ(w->shareView->active(), 0);
      EXPECT_EQ(w->shareView->value(), 0);
    } else {
      // A viewer's pointer is null, so code that serves both roles has to test it before use.
      EXPECT_EQ(w->shareView, nullptr);
    }
    expectGeometry(w->controlButton, 160, 475, 130, 25, owner ? "Override Control" : "Request Control");
    EXPECT_EQ(w->controlButton->parent(), w->window);
    // The opposite of the group's state: the button starts disabled for the owner and enabled for
    // the viewer.
    EXPECT_EQ(w->controlButton->active(), owner ? 0 : 1);

    // Compared as an ordered list, so a key registered in another position fails as well as a
    // missing one. The owner has 14 keys and the viewer 13, the difference being the test list in
    // second place.
    std::vector<std::pair<std::string, int>> keys;
    Table* table = w->eventClient->getListener();
    for (int i = 0; i < table->getNumberOfKeys(); ++i) keys.emplace_back(table->getKeyName(i), table->getKind(i));
    std::vector<std::pair<std::string, int>> expected = {{"KEYLIST", Table::SELF}};
    if (owner) expected.emplace_back("_tpmeter_test_list", Table::SELF);
    for (const char* key : {"_test_machine1", "_test_machine2", "_sock_buffer_size", "_pkt_size", "_test_duration",
                            "_log_file"})
      expected.emplace_back(key, Table::INPUT_TYPE);
    // Names are compared exactly as spelt; "udp_stream" has no leading underscore, unlike its
    // neighbours.
    expected.insert(expected.end(), {{"_tcp_stream", Table::RADIO_BUTTON_TYPE},
                                     {"udp_stream", Table::RADIO_BUTTON_TYPE},
                                     {"_start", Table::SELF},
                                     {"_kill", Table::SELF},
                                     {"_graph_on", Table::CHECK_BUTTON_TYPE},
                                     {"_control", Table::CONTROL_TYPE}});
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(w->activeTest.getTestingMode(), owner ? 1 : 2) << "the role is the test object's mode";
  }
}

TEST_F(TestWindow, OwnersAreNumberedAndTheTestObjectFollowsThePath) {
  const std::string host = norvHostName();
  auto first = open(UI::IN_CONTROL);
  auto second = open(UI::IN_CONTROL);
  // The second number is waited for, because the fixed pause in open() does not promise it. Both
  // windows stay open for the whole test, so the second cannot take number 0.
  ASSERT_TRUE(pumpUntil([&] { return second->id == 1; }));
  EXPECT_EQ(first->id, 0);
  EXPECT_STREQ(first->pathName, (host + "_tpmeter_test_0").c_str());
  EXPECT_STREQ(second->pathName, (host + "_tpmeter_test_1").c_str());
  EXPECT_STREQ(second->activeTest.getPathName(), second->pathName);
  EXPECT_STREQ(second->eventClient->getPath(), second->pathName);

  // A viewer copy takes the path its program gives it.
  auto viewer = open(UI::NOT_IN_CONTROL);
  char path[] = "mars_tpmeter_test_3";
  viewer->setPath(path);
  EXPECT_STREQ(viewer->pathName, "mars_tpmeter_test_3");
  EXPECT_STREQ(viewer->activeTest.getPathName(), "mars_tpmeter_test_3");
  EXPECT_STREQ(viewer->eventClient->getPath(), "mars_tpmeter_test_3");
  // Setting the path does not touch the number: it stays 0 although the path ends in 3.
  EXPECT_EQ(viewer->id, 0);
}

TEST_F(TestWindow, ConfirmedInputsPutTheirTextAndReachTheTestObject) {
  auto w = open(UI::IN_CONTROL);
  // The edits run in order on one window. The last three overwrite the shared values of three
  // earlier ones, while the test object must keep the numbers it accepted before.
  struct Edit {
    Fl_Input* input;
    const char* text;
    const char* key;
  } edits[] = {
      {w->testMachine1, "venus", UI::TEST_MACHINE1}, {w->testMachine2, "mars", UI::TEST_MACHINE2},
      {w->sockBuffSize, "65536", UI::SOCK_BUFFER_SIZE}, {w->pktSize, "1472", UI::PACKET_SIZE},
      {w->duration, "30", UI::TEST_DURATION},          {w->logfile, "", UI::LOG_FILE},
      // Numbers no test can run with are shared as typed, and do not reach
      // the test object (Start refuses them).
      {w->sockBuffSize, "64k", UI::SOCK_BUFFER_SIZE},   {w->pktSize, "  -12x", UI::PACKET_SIZE},
      {w->duration, "abc", UI::TEST_DURATION},
  };
  for (const Edit& e : edits) {
    // Setting an input's value from code does not run its callback in FLTK, so the confirmation is
    // played by calling it.
    e.input->value(e.text);
    e.input->do_callback();
    int size = 0;
    // The expected text gets its NUL by hand because stored() keeps it. For the empty log file
    // this is one NUL and a size of 1, which shows that the key was put.
    EXPECT_EQ(stored(*w, e.key, &size), std::string(e.text) + '\0') << e.key;
    EXPECT_EQ(size, static_cast<int>(std::strlen(e.text)) + 1) << e.key;
  }
  // The last numbers a test can run with.
  std::vector<std::string> words;
  std::string error;
  ASSERT_TRUE(w->activeTest.buildArguments(words, error)) << error;
  // The stream type was not touched: the test object's default until Start.
  EXPECT_EQ(words, testwin::words("30", "mars", "UDP_STREAM", "1472", "65536"));

  // setonly() switches this button on and the others of its group off without running a callback,
  // hence the separate call.
  w->udpStream->setonly();
  w->udpStream->do_callback();
  int size = 0;
  EXPECT_EQ(stored(*w, UI::UDP_STREAM, &size), std::string("_set") + '\0');
  // Four characters of "_set" and the NUL.
  EXPECT_EQ(size, 5);
  w->tcpStream->setonly();
  w->tcpStream->do_callback();
  EXPECT_EQ(stored(*w, UI::TCP_STREAM, &size), std::string("_set") + '\0');
  ASSERT_TRUE(w->activeTest.buildArguments(words, error)) << error;
  // Word 10 follows "-t" in the vector and names the stream type.
  EXPECT_EQ(words[10], "TCP_STREAM");
  // The title is never a key.
  w->theTitle->value("mine");
  w->theTitle->do_callback();
  EXPECT_EQ(stored(*w, "_title"), "-");
}

TEST_F(TestWindow, KillBeforeStartOnlyTellsAndShowGraphFlipsLocally) {
  auto w = open(UI::IN_CONTROL);
  w->killButton->do_callback();
  // Dialogs are queued, so they have to be flushed before the recorder's messages are compared.
  norvFlushDialogs();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"The test has to be started first"});
  EXPECT_EQ(stored(*w, UI::KILL), "-") << "nothing is put";
  EXPECT_EQ(w->testStarted, 0);

  // Each pair holds the window's graphView and the test object's graph status after one click. The
  // box starts checked, so the first click hides the graph; three clicks cover both directions and
  // a repeat.
  const int expected[][2] = {{UI::DITCH_GRAPH, Norv_collab_test_c::HIDE_GRAPH},
                             {UI::SHOW_GRAPH, Norv_collab_test_c::SHOW_GRAPH},
                             {UI::DITCH_GRAPH, Norv_collab_test_c::HIDE_GRAPH}};
  for (const auto& e : expected) {
    // Does what a click does: changes the box first and then runs the callback.
    w->showGraph->value(!w->showGraph->value());
    w->showGraph->do_callback();
    EXPECT_EQ(w->graphView, e[0]);
    EXPECT_EQ(w->activeTest.getGraphStatus(), e[1]);
  }
  EXPECT_EQ(stored(*w, UI::GRAPH_ON), "-") << "the graph stays local";
}

}  // namespace
