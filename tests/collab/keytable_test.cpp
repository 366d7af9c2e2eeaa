// The widget-key table: how received values reach widgets, the KEYLIST
// record and its catch-up, against a real key/value server.

#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Norv_collab_eventDB_c.h"
#include "Norv_sharedInterface_c.h"
#include "collab_env.h"

namespace {

// Both clients take this as their own path, so what tx puts under it is addressed to rx's key
// table. The longer deliver() takes a path of its own, so a test can also put under another one,
// which must leave the widgets alone.
constexpr char kPath[] = "hostA_testwin_0";
using Table = Norv_eventHandler_c;

// Shared by all tests of the file, so SetUp sets it back to zero once the widgets are built. The
// selfButton has its own callback and is not counted here.
int widgetCallbacks = 0;
void countCallback(Fl_Widget*, void*) { ++widgetCallbacks; }

// Counts notices for one key name. The path is not compared, so the same key under another path
// counts too. The cast in update() is unchecked: attach this only to a TESSRAdb_client_c.
class Observed : public TESSRAmisc_observer_c {
 public:
  explicit Observed(std::string k) : key(std::move(k)) {}
  void update(TESSRAmisc_subject_c* s) override {
    auto* c = static_cast<TESSRAdb_client_c*>(s);
    if (key == c->getNotifyKeyname()) ++count;
  }
  std::string key;
  int count = 0;
};

// A sender that puts through the server and a receiver whose key table
// holds one widget of every kind.
class KeyTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // A new Fl_Window becomes FLTK's current group, so the widgets made up to window->end() become
    // its children and are deleted with it. That is why they are kept as plain pointers.
    window = std::make_unique<Fl_Window>(400, 400);
    input = new Fl_Input(10, 10, 100, 20);
    output = new Fl_Output(10, 40, 100, 20);
    radios = new Fl_Group(10, 70, 200, 30);
    radio1 = new Fl_Round_Button(10, 70, 50, 20);
    radio1->type(FL_RADIO_BUTTON);
    radio2 = new Fl_Round_Button(70, 70, 50, 20);
    radio2->type(FL_RADIO_BUTTON);
    // Closing the inner group here makes the two radio buttons siblings with no other widget
    // between them. setonly() clears only radio buttons of the same parent, which the "_radio"
    // case depends on.
    radios->end();
    check = new Fl_Check_Button(10, 100, 50, 20);
    browser = new Fl_Browser(10, 130, 100, 60);
    browser->type(FL_MULTI_BROWSER);
    for (const char* line : {"one", "two", "three", "four"}) browser->add(line);
    choice = new Fl_Choice(10, 200, 100, 20);
    choice->add("a|b|c");
    selfButton = new Fl_Button(10, 230, 50, 20);
    plainButton = new Fl_Button(70, 230, 50, 20);
    window->end();
    for (Fl_Widget* w : {static_cast<Fl_Widget*>(input), static_cast<Fl_Widget*>(output),
                         static_cast<Fl_Widget*>(radio1), static_cast<Fl_Widget*>(radio2),
                         static_cast<Fl_Widget*>(check), static_cast<Fl_Widget*>(browser),
                         static_cast<Fl_Widget*>(choice), static_cast<Fl_Widget*>(plainButton)})
      w->callback(countCallback);
    selfButton->callback(selfCallback, this);
    widgetCallbacks = 0;

    rx = std::make_unique<Norv_collab_eventDBclient_c>(0);
    rx->setPath(kPath);
    // The slots must be set before the first manage() call: registering in a table without slots
    // ends the program, as the last test checks. Eight of the twenty are used.
    rx->setNoWidgets(20);
    rx->manage("_in", input, Table::INPUT_TYPE, 0, this, nullptr);
    rx->manage("_out", output, Table::OUTPUT_TYPE, 0, this, nullptr);
    // Only radio1 has a key. radio2 is there to show that setting the one clears the other.
    rx->manage("_radio", radio1, Table::RADIO_BUTTON_TYPE, 0, this, nullptr);
    rx->manage("_check", check, Table::CHECK_BUTTON_TYPE, 0, this, nullptr);
    rx->manage("_browser", browser, Table::BROWSER_TYPE, 0, this, nullptr);
    rx->manage("_choice", choice, Table::CHOICE_TYPE, 0, this, nullptr);
    rx->manage("_button", plainButton, Table::NORMAL_BUTTON_TYPE, 0, this, nullptr);
    // This row alone passes 1 before the data pointer and gives a key callback: a value must then
    // run the widget's callback first and keyCallback second.
    rx->manage("_self", selfButton, Table::NORMAL_BUTTON_TYPE, 1, this, keyCallback);
    rx->attachListener();
    ASSERT_EQ(rx->initConnection("127.0.0.1", server.port), TESSRAdb_client_c::OK);

    tx = std::make_unique<Norv_collab_eventDBclient_c>(0);
    tx->setPath(kPath);
    tx->setNoWidgets(20);
    for (const char* key : {"_in", "_out", "_check", "_choice"})
      tx->manage(key, nullptr, Table::SELF, 0, nullptr, nullptr);
    ASSERT_EQ(tx->initConnection("127.0.0.1", server.port), TESSRAdb_client_c::OK);
    tx->shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
  }

  // This and keyCallback append to the same string, so the text records which ran first and not
  // merely that both ran.
  static void selfCallback(Fl_Widget*, void* data) {
    auto* t = static_cast<KeyTableTest*>(data);
    ++t->selfRuns;
    t->order += "widget;";
  }
  static void keyCallback(char*, void* data) { static_cast<KeyTableTest*>(data)->order += "key;"; }

  // Puts (path, key, value) through the server and waits until the
  // receiver has handled it (a marker put after it has arrived).
  void deliver(const char* path, const char* key, const char* value, int len) {
    tx->put(path, key, value, len);
    // The number rises with each call, so a marker left from an earlier delivery cannot end the
    // wait: the second call waits for "2" while "1" may still be held. The key "_marker" is not
    // registered, so it moves no widget.
    std::string mark = std::to_string(++marks);
    tx->put(kPath, "_marker", mark.c_str(), static_cast<int>(mark.size()) + 1);
    ASSERT_TRUE(pumpUntil([&] {
      rx->process();
      int size = 0;
      // get() hands over an array that must be freed, and gives null until a marker has come.
      // Comparing it as a C string works because the terminating zero was sent along.
      std::unique_ptr<char[]> v(rx->get(kPath, "_marker", &size));
      return v && mark == v.get();
    }));
  }
  void deliver(const char* key, const char* value) {
    deliver(kPath, key, value, static_cast<int>(std::strlen(value)) + 1);
  }

  // Decodes the packed record back into names, each followed by a comma. After a 4-byte count,
  // each key has a 4-byte length, high byte first, and its text: "_in" alone has its length at
  // offset 4, its text at 8, and ends at 11.
  std::string listedKeys() {
    char* data = nullptr;
    int size = 0;
    rx->getListener()->packKeyList(data, size);
    std::string out;
    int pos = 4;
    // The reported size bounds the walk, not the count. An empty list is 4 bytes long, so the loop
    // does not run and the result is empty.
    while (pos + 4 <= size) {
      // Only the low two length bytes are read, enough for names below 65536 bytes. The casts keep
      // a byte of 128 or more from turning negative.
      int len = (static_cast<unsigned char>(data[pos + 2]) << 8) | static_cast<unsigned char>(data[pos + 3]);
      out += std::string(data + pos + 4, len) + ",";
      pos += 4 + len;
    }
    delete[] data;
    return out;
  }

  // Members are destroyed in reverse order, so tx and rx go first, then the window whose widgets
  // rx's table points to, and the server last. Keep the clients declared after both.
  KeyServer server;
  std::unique_ptr<Fl_Window> window;
  Fl_Input* input;
  Fl_Output* output;
  Fl_Group* radios;
  Fl_Round_Button* radio1;
  Fl_Round_Button* radio2;
  Fl_Check_Button* check;
  Fl_Browser* browser;
  Fl_Choice* choice;
  Fl_Button* selfButton;
  Fl_Button* plainButton;
  std::unique_ptr<Norv_collab_eventDBclient_c> rx, tx;
  int marks = 0;
  int selfRuns = 0;
  std::string order;
};

std::string selectedLines(Fl_Browser* b) {
  std::string out;
  for (int i = 1; i <= b->size(); ++i)
    if (b->selected(i)) out += std::to_string(i);
  return out;
}

TEST_F(KeyTableTest, ReceivedValuesSetWidgetsByKindWithoutRunningTheirCallbacks) {
  // before() puts the widget into a state that differs from the expected one where a missed value
  // would otherwise go unnoticed; state() reads it back as text after the delivery.
  struct Case {
    const char* key;
    const char* value;
    std::function<void()> before;
    std::function<std::string()> state;
    const char* expected;
  };
  const Case cases[] = {
      {"_in", "abc", [] {}, [&] { return std::string(input->value()); }, "abc"},
      {"_out", "shown", [] {}, [&] { return std::string(output->value()); }, "shown"},
      {"_radio", "anything", [&] { radio2->setonly(); },
       [&] { return std::to_string(radio1->value()) + std::to_string(radio2->value()); }, "10"},
      {"_check", "_set", [&] { check->value(0); }, [&] { return std::to_string(check->value()); }, "1"},
      {"_check", "_unset", [&] { check->value(1); }, [&] { return std::to_string(check->value()); }, "0"},
      {"_check", "x", [&] { check->value(1); }, [&] { return std::to_string(check->value()); }, "0"},
      {"_browser", "3", [&] { browser->select(1); }, [&] { return selectedLines(browser); }, "3"},
      {"_browser", "0", [&] { browser->deselect(); }, [&] { return selectedLines(browser); }, ""},
      {"_browser", "99", [&] { browser->deselect(); }, [&] { return selectedLines(browser); }, ""},
      {"_browser", "abc", [&] { browser->deselect(); }, [&] { return selectedLines(browser); }, ""},
      {"_choice", "2", [&] { choice->value(0); }, [&] { return std::to_string(choice->value()); }, "2"},
      {"_choice", "-1", [&] { choice->value(1); }, [&] { return std::to_string(choice->value()); }, "1"},
      {"_choice", "99", [&] { choice->value(1); }, [&] { return std::to_string(choice->value()); }, "1"},
      {"_button", "whatever", [] {}, [&] { return std::to_string(plainButton->value()); }, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " <- " + c.value);
    c.before();
    deliver(c.key, c.value);
    EXPECT_EQ(c.state(), c.expected);
  }
  EXPECT_EQ(widgetCallbacks, 0);
  // The order is that of registration, not arrival. "_check" came three times but is listed once,
  // and "_self" is missing because no value came for it.
  EXPECT_EQ(listedKeys(), "_in,_out,_radio,_check,_browser,_choice,_button,");
}

TEST_F(KeyTableTest, EmptyValuesUnregisteredKeysAndForeignPathsChangeNothing) {
  input->value("keep");
  check->value(1);
  // The short deliver() adds the terminating zero and so never sends fewer than one byte; a truly
  // empty value needs the explicit length 0.
  deliver(kPath, "_in", "", 0);                    // empty value
  deliver(kPath, "_check", "", 0);
  deliver(kPath, "_self", "", 0);
  deliver("otherhost_testwin_3", "_in", "foreign", 8);  // another window's path
  deliver("_unregistered", "value");
  EXPECT_STREQ(input->value(), "keep");
  EXPECT_EQ(check->value(), 1);
  EXPECT_EQ(selfRuns, 0);
  EXPECT_EQ(order, "");
  EXPECT_EQ(listedKeys(), "");
}

TEST_F(KeyTableTest, DoSelfKeyRunsTheWidgetCallbackOnEveryValueBeforeTheKeyCallback) {
  // The same value is sent twice on purpose: a table that skipped unchanged values would run the
  // callbacks once.
  deliver("_self", "GO");
  deliver("_self", "GO");
  EXPECT_EQ(selfRuns, 2);
  EXPECT_EQ(order, "widget;key;widget;key;");
}

TEST_F(KeyTableTest, KeyListCatchUpRunsOnceInAViewerAndNeverInAnOwner) {
  // The owner's values are on the server before anyone asks.
  tx->put(kPath, "_in", "from owner", 11);
  Observed answers("_in");
  rx->attach(&answers);

  // Owner (the table's initial access): KEYLIST notices run no catch-up.
  deliver("_out", "x");  // a first write: its KEYLIST follows
  EXPECT_EQ(rx->getListener()->isCatchUpDone(), 0);
  // Taken after a delivery, so a notice caused by the first put of "_in" has already been counted.
  // A later rise must come from the catch-up.
  const int before = answers.count;

  rx->setAccess(Norv_sharedInterface_c::REMOTE_ACCESS);
  deliver("_check", "_set");  // first write: a KEYLIST follows; catch-up
  ASSERT_TRUE(pumpUntil([&] {
    rx->process();
    return answers.count > before;
  }));
  EXPECT_EQ(rx->getListener()->isCatchUpDone(), 1);
  EXPECT_STREQ(input->value(), "from owner");

  // A later KEYLIST asks for nothing again.
  const int after = answers.count;
  deliver("_choice", "1");
  // Absence cannot be waited for, so the test gives a wrong second request a fixed time to be
  // answered.
  pumpFor(0.2);
  rx->process();
  EXPECT_EQ(answers.count, after);
  // The observer is local and dies before rx, which must not keep a pointer to it.
  rx->detach(&answers);
}

TEST(KeyListRecord, ExactBytesListMarkedKeysInTableOrderWithAPadByte) {
  Norv_eventHandler_c table;
  table.setNoWidgets(20);
  table.manage("KEYLIST", nullptr, Table::SELF, 0, nullptr, nullptr);
  table.manage("a", nullptr, Table::SELF, 0, nullptr, nullptr);
  table.manage("bb", nullptr, Table::SELF, 0, nullptr, nullptr);
  table.manage("unmarked", nullptr, Table::SELF, 0, nullptr, nullptr);
  // A repeated name takes a second slot, and one keyEntryMade("a") marks both, so "a" is listed
  // twice and the count is 3.
  table.manage("a", nullptr, Table::SELF, 0, nullptr, nullptr);
  table.keyEntryMade("bb");
  table.keyEntryMade("a");
  char* data = nullptr;
  int size = 0;
  table.packKeyList(data, size);
  const char expected[] = {0, 0, 0, 3, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'b', 0, 0, 0, 1, 'a', 0};
  ASSERT_EQ(size, 20);
  // size is 4 + 5 + 6 + 5 = 20, and the pad byte lies just past it, hence size + 1. Comparing
  // strings of explicit length keeps the zeros inside the record from ending the comparison.
  EXPECT_EQ(std::string(data, size + 1), std::string(expected, sizeof expected));
  delete[] data;

  Norv_eventHandler_c empty;
  empty.setNoWidgets(4);
  empty.packKeyList(data, size);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(data, 5), std::string("\0\0\0\0\0", 5));
  delete[] data;
}

TEST(KeyTableRegistration, NullKeyFailsFullTableFailsAndNoSlotsEndsTheProgram) {
  Norv_eventHandler_c table;
  table.setNoWidgets(2);
  // The refused null key takes no slot: "a" and "b" still fit into the two there are, and "c" is
  // the first to find the table full.
  EXPECT_EQ(table.manage(nullptr, nullptr, Table::SELF, 0, nullptr, nullptr), Table::FAILED);
  EXPECT_EQ(table.manage("a", nullptr, Table::SELF, 0, nullptr, nullptr), Table::OK);
  EXPECT_EQ(table.manage("b", nullptr, Table::SELF, 0, nullptr, nullptr), Table::OK);
  EXPECT_EQ(table.manage("c", nullptr, Table::SELF, 0, nullptr, nullptr), Table::FAILED);
  // The statement runs in a child process, so the exit does not end the test program.
  EXPECT_EXIT(
      {
        Norv_eventHandler_c none;
        none.manage("a", nullptr, Table::SELF, 0, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
