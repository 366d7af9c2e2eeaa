// The test configuration window in a private installation tree: layout,
// the test list, saving and reloading configuration files, refused names,
// and Execute through the shell and through a test logger.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Tile.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Norv_configTest_c.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_process.h"
#include "TESSRAtest_hooks.h"
#include "norv_child_process.h"
#include "norv_wire.h"
#include "norv_x_window.h"
#include "testbase_env.h"

// Last: Xlib defines names (None, Bool, Status) that the test framework uses.
#include <FL/x.H>
#undef None
#undef Bool
#undef Status

using norvtest::writeFile;

namespace {

namespace fs = std::filesystem;
using W = Norv_configTest_c;

// Drives the configuration window through its widgets and static callbacks, then compares the
// form, the dialog texts and the files in a temporary installation tree. A typical test writes the
// list file, opens a window, fills the form and calls Execute, then looks at the disk or at a
// logger or daemon process. The fixture collects dialog messages in a list and owns the windows.
// The list and configuration files must be in place before a window opens, because opening reads
// the list and loads the first test.
const char kHeader[] = "\n#Config file automatically created by Norv\n";

// The window with its logger connection in reach: closing it ends a
// capturing logger, which then writes what it received.
struct ConfigWindow : W {
  explicit ConfigWindow(int role = IN_CONTROL) : W(role) {}
  // This destructor body runs before the one of W, so the connection is dropped while the base
  // object is still whole.
  ~ConfigWindow() { dropLogger(); }
  void closeLogger() { dropLogger(); }
};

// Browser lines count from 1, so the loop runs up to and including size().
std::vector<std::string> panelLines(Fl_Select_Browser* b) {
  std::vector<std::string> out;
  for (int i = 1; i <= b->size(); ++i) out.push_back(b->text(i));
  return out;
}

// Reads the window's own name array, which is kept apart from the browser. Tests compare both,
// because panel line n has to match entry n - 1.
std::vector<std::string> menuItems(W* w) {
  std::vector<std::string> out;
  for (int i = 0; i < w->noMenuItems; ++i) out.push_back(w->testMenu[i]);
  return out;
}

// Every file under `dir` with its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Keyed by path, so two snapshots are equal only when the same files exist with the same bytes.
  // Directories and file modes are not part of the comparison.
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) all[e.path().string()] = norvtest::readFile(e.path());
  return all;
}

// The test name is not a field here: fill() takes it separately and expectForm() leaves it to the
// caller. When script is false the Interface button is meant.
struct Form {
  std::string title, machine, log;
  bool script;
  std::string command;
};

// Setting values from code does not run the widgets' callbacks, so nothing is saved or started
// until a test calls one. setonly() also clears the other radio button of the group.
void fill(W* w, const std::string& name, const Form& f) {
  w->testName->value(name.c_str());
  w->title->value(f.title.c_str());
  w->hostName->value(f.machine.c_str());
  w->logfile->value(f.log.c_str());
  (f.script ? w->script : w->interface)->setonly();
  w->commandLine->value(f.command.c_str());
}

// Both radio buttons are checked, so a form with both or neither set fails too.
void expectForm(W* w, const Form& f) {
  EXPECT_EQ(w->title->value(), f.title);
  EXPECT_EQ(w->hostName->value(), f.machine);
  EXPECT_EQ(w->logfile->value(), f.log);
  EXPECT_EQ(w->script->value() != 0, f.script);
  EXPECT_EQ(w->interface->value() != 0, !f.script);
  EXPECT_EQ(w->commandLine->value(), f.command);
}

class ConfigWindowTest : public ::testing::Test {
 protected:
  // The hooks replace the dialogs, so no test waits for a user. The first one captures this
  // fixture, which is why TearDown has to remove it.
  void SetUp() override {
    testbase::mapCounterPortsToFreePorts();
    norvSetDialogHooks([this](const std::string& t) { messages.push_back(t); },
                       [](const std::string&) { return 0; });
  }

  // The order counts. Destroying the windows drops their logger connections, which lets the
  // loggers end, and only then can the wait for child processes finish. Dialogs are flushed while
  // the hooks are still set, and the hooks are removed before the fixture they point to is gone.
  void TearDown() override {
    windows.clear();
    norvtest::pollUntil([] { return norvReapChildren() == 0; }, 10000);
    norvFlushDialogs();
    norvSetDialogHooks(nullptr, nullptr);
    TESSRAtest_clearAll();
  }

  std::string config(const std::string& file) const { return home.file("CONFIG/" + file); }

  // The fixture keeps ownership; the returned pointer is good until windows.clear() or TearDown.
  ConfigWindow* open(int role = W::IN_CONTROL) {
    windows.push_back(std::make_unique<ConfigWindow>(role));
    windows.back()->drawWindow();
    return windows.back().get();
  }

  // The window with the list `menu` and no test selected.
  ConfigWindow* openEmptyForm(const std::string& menu = "") {
    // Even an empty list has to be written first, since a missing file would put a message in the
    // list the tests compare. The Add callback afterwards clears the selection that opening made.
    writeFile(config(".testMenu"), menu);
    ConfigWindow* w = open();
    W::addCallback(w->addTest, w);
    return w;
  }

  // Calls the callback directly, so Execute has returned before the next check and no event loop
  // is needed.
  void execute(W* w) { W::executeCallback(w->execute, w); }

  // Declared first and so destroyed last: members go in reverse order, and the windows and
  // messages are gone before the installation tree.
  testbase::TempHome home;
  std::vector<std::string> messages;
  std::vector<std::unique_ptr<ConfigWindow>> windows;
};

// ---------------------------------------------------------------------------
// The window

struct Placed {
  const char* what;
  Fl_Widget* widget;
  Fl_Widget* parent;
  // FLTK positions count from the enclosing window, not from the enclosing group. The panes are
  // windows, so the test panel at 5, 25 is measured from the left pane, while Script at 120, 185
  // is measured from the right pane although its parent is the radio group.
  int x, y, w, h;
  // A null label means that the label is not compared.
  const char* label;
};

TEST_F(ConfigWindowTest, OwnerWindowHasItsTitleWidgetTableAndFirstTestLoaded) {
  writeFile(config(".testMenu"), "Alpha\nBeta\n");
  // The file has no _LOG_FILE line, so the form is expected to show an empty log file below.
  writeFile(config("Alpha.config"), std::string(kHeader) +
                                        "\n_TITLE First\n\n_TEST_MACHINE m1\n\n_PROGRAM_TYPE Interface\n"
                                        "\n_COMMAND viewer -x\n");
  W* w = open();
  EXPECT_TRUE(messages.empty());
  ASSERT_NE(w->window, nullptr);
  EXPECT_STREQ(w->window->label(), "Norv Config or Add a Test");
  EXPECT_EQ(w->window->w(), 500);
  EXPECT_EQ(w->window->h(), 475);
  EXPECT_TRUE(w->window->shown());
  EXPECT_EQ(w->window->resizable(), w->window);

  Fl_Group* group = w->controlGroup;
  // The tile, panes and caption are reached by child index, so a change in the order of
  // construction breaks these casts first. Each cast is asserted before its result is used.
  auto* tile = dynamic_cast<Fl_Tile*>(group->child(0));
  ASSERT_NE(tile, nullptr);
  ASSERT_EQ(tile->children(), 2);
  auto* left = dynamic_cast<Fl_Window*>(tile->child(0));
  auto* right = dynamic_cast<Fl_Window*>(tile->child(1));
  ASSERT_TRUE(left && right);
  Fl_Group* radios = w->script->parent();
  auto* caption = dynamic_cast<Fl_Box*>(right->child(4));
  ASSERT_NE(caption, nullptr);

  const Placed table[] = {
      {"control group", group, w->window, 20, 15, 460, 380, nullptr},
      {"tile", tile, group, 25, 20, 470, 370, nullptr},
      {"left pane", left, tile, 25, 20, 165, 370, nullptr},
      {"test panel", w->testPanel, left, 5, 25, 130, 295, "Test Panel"},
      {"add", w->addTest, left, 10, 330, 120, 25, "Add a New Test"},
      {"right pane", right, tile, 165, 20, 305, 370, nullptr},
      {"title", w->title, right, 100, 25, 190, 25, "Test Title"},
      {"dso name", w->testName, right, 100, 65, 190, 25, "Test DSO\nName"},
      {"machine", w->hostName, right, 100, 105, 190, 25, "Test\nMachine"},
      {"log file", w->logfile, right, 100, 145, 190, 25, "Log file"},
      {"caption", caption, right, 25, 185, 80, 25, "Start a"},
      {"radio group", radios, right, 100, 175, 190, 35, nullptr},
      {"script", w->script, radios, 120, 185, 20, 20, "Script"},
      {"interface", w->interface, radios, 200, 185, 20, 20, "Interface"},
      {"command", w->commandLine, right, 100, 220, 190, 50, "Command\nline"},
      {"execute", w->execute, right, 100, 285, 75, 25, "Execute"},
      {"kill", w->kill, right, 220, 285, 60, 25, "Kill"},
      {"show graph", w->showGraph, right, 70, 335, 100, 25, "Show Graph"},
      {"share view", w->shareView, right, 185, 335, 100, 25, "Share View"},
      {"control", w->controlButton, w->window, 185, 425, 130, 25,
       "Override Control"},
  };
  for (const Placed& p : table) {
    SCOPED_TRACE(p.what);
    ASSERT_NE(p.widget, nullptr);
    EXPECT_EQ(p.widget->parent(), p.parent);
    EXPECT_EQ(p.widget->x(), p.x);
    EXPECT_EQ(p.widget->y(), p.y);
    EXPECT_EQ(p.widget->w(), p.w);
    EXPECT_EQ(p.widget->h(), p.h);
    if (p.label) {
      EXPECT_STREQ(p.widget->label(), p.label);
    }
  }
  // Right pane children in the order they are built.
  const Fl_Widget* order[] = {w->title, w->testName, w->hostName, w->logfile, caption, radios,
                              w->commandLine, w->execute, w->kill, w->showGraph};
  // Only the first ten children are compared. Share View is missing from this array, so its place
  // among them is not pinned.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(right->child(i), order[i]) << i;
  EXPECT_EQ(group->box(), FL_FLAT_BOX);
  EXPECT_EQ(left->box(), FL_DOWN_BOX);
  EXPECT_EQ(radios->box(), FL_THIN_UP_FRAME);
  EXPECT_NE(dynamic_cast<Fl_Check_Button*>(w->showGraph), nullptr);
  for (Fl_Button* b : {w->script, w->interface}) {
    EXPECT_EQ(b->type(), FL_RADIO_BUTTON);
    EXPECT_EQ(b->selection_color(), FL_RED);
    // The mask picks out one bit, so other alignment flags may be set as well.
    EXPECT_EQ(b->align() & FL_ALIGN_RIGHT, FL_ALIGN_RIGHT);
  }
  EXPECT_EQ(w->testPanel->align() & FL_ALIGN_TOP, FL_ALIGN_TOP);

  // States: Show Graph set, Share View built inactive, the control button
  // inactive in the owner copy; the list and the first test's form.
  EXPECT_EQ(w->showGraph->value(), 1);
  EXPECT_FALSE(w->shareView->active());
  EXPECT_FALSE(w->controlButton->active());
  EXPECT_TRUE(group->active());
  EXPECT_EQ(panelLines(w->testPanel), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(menuItems(w), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(w->testPanel->value(), 1);
  EXPECT_STREQ(w->testName->value(), "Alpha");
  expectForm(w, {"First", "m1", "", false, "viewer -x"});
  EXPECT_STREQ(w->pathName, "config_test");
  EXPECT_EQ(w->getTestingMode(), W::INITIATE_TEST);
  EXPECT_EQ(w->graphView, W::SHOW_GRAPH);
  // The button is not clicked first; the callback alone has to turn graphView from SHOW_GRAPH to
  // DITCH_GRAPH.
  W::graphCallback(w->showGraph, w);
  EXPECT_EQ(w->graphView, W::DITCH_GRAPH);
}

TEST_F(ConfigWindowTest, ViewerLayoutHasNoShareViewAndAnInactiveGroup) {
  writeFile(config(".testMenu"), "");
  W* w = open(W::NOT_IN_CONTROL);
  // The viewer copy never gets this widget, so code shared by both roles must test the pointer
  // before using it.
  EXPECT_EQ(w->shareView, nullptr);
  EXPECT_FALSE(w->controlGroup->active());
  EXPECT_TRUE(w->controlButton->active());
  EXPECT_STREQ(w->controlButton->label(), "Request Control");
  EXPECT_EQ(w->access, W::REMOTE_ACCESS);
  EXPECT_EQ(w->shareState, W::SHARE_STATE_ON);
}

// ---------------------------------------------------------------------------
// The test list

TEST_F(ConfigWindowTest, PanelLineAndListEntryAlwaysNameTheSameTest) {
  // Blank lines, a two-word line, names that are not plain file names and a
  // last line without a line feed shift nothing.
  writeFile(config(".testMenu"), "Alpha\n\ntwo words\n../up\nBeta\n  Gamma  \n-opt\nDelta");
  // Each title carries the name of its test, so the title shown after a selection tells which file
  // was loaded.
  for (const char* t : {"Alpha", "Beta", "Gamma", "Delta"})
    writeFile(config(std::string(t) + ".config"), std::string("_TITLE title of ") + t + "\n");
  W* w = open();
  // Eight lines give four tests: the empty line, "two words", "../up" and "-opt" are dropped, and
  // the blanks around Gamma are trimmed.
  const std::vector<std::string> expected{"Alpha", "Beta", "Gamma", "Delta"};
  EXPECT_EQ(panelLines(w->testPanel), expected);
  EXPECT_EQ(menuItems(w), expected);
  for (int n = 1; n <= 4; ++n) {
    w->testPanel->select(n);
    W::selectCallback(w->testPanel, w);
    EXPECT_EQ(std::string(w->title->value()), "title of " + expected[n - 1]);
    EXPECT_EQ(w->testName->value(), expected[n - 1]);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(ConfigWindowTest, MissingListIsReportedAndTheFirstNewTestCreatesIt) {
  // No list file is written beforehand, which is why this test calls open() and not
  // openEmptyForm().
  W* w = open();
  EXPECT_EQ(messages, std::vector<std::string>{"Could not load the file .testMenu from the the CONFIG directory"});
  EXPECT_EQ(w->testPanel->size(), 0);
  EXPECT_EQ(w->noMenuItems, 0);
  messages.clear();
  fill(w, "First", {"", "", "", false, "true"});
  execute(w);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(norvtest::readFile(config(".testMenu")), "First\n");
  // The whole permission mask is compared with 0644, so one extra or missing bit fails.
  EXPECT_EQ(fs::status(config(".testMenu")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ConfigWindowTest, NewTestIsAppendedSelectedAndSaved) {
  struct Case {
    const char* what;
    std::string before;      // the list when the window opens
    std::string addedLater;  // appended by another window meanwhile
    std::string after;
  };
  const Case cases[] = {
      {"plain", "Alpha\n", "", "Alpha\nGamma\n"},
      {"no final line feed", "Alpha", "", "Alpha\nGamma\n"},
      {"a line another window added stays", "Alpha\n", "Other\n", "Alpha\nOther\nGamma\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opening loads the first listed test, and without this file it would report a missing
    // configuration.
    writeFile(config("Alpha.config"), "_TITLE a\n");
    W* w = openEmptyForm(c.before);
    // The file grows after the window has read it. Saving must therefore add to what is on disk
    // now and not write back the window's own list, or Other would be lost.
    if (!c.addedLater.empty()) writeFile(config(".testMenu"), c.before + c.addedLater);
    fill(w, "Gamma", {"Two words", "hostA", "run.log", false, "true -a 1"});
    execute(w);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(norvtest::readFile(config(".testMenu")), c.after);
    // The panel shows the same two lines in all three cases: Other reaches the file but not this
    // window's panel.
    EXPECT_EQ(panelLines(w->testPanel), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(menuItems(w), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(w->testPanel->value(), 2);
    EXPECT_EQ(norvtest::readFile(config("Gamma.config")),
              std::string(kHeader) + "\n_TITLE Two words\n\n_TEST_MACHINE hostA\n\n_LOG_FILE run.log\n"
                                     "\n_PROGRAM_TYPE Interface\n\n_COMMAND true -a 1\n");
    // The window goes before the next case rewrites the list, and Gamma.config is removed so that
    // each case has to create it anew.
    windows.clear();
    fs::remove(config("Gamma.config"));
  }
}

TEST_F(ConfigWindowTest, ATestNameIsListedOnceAndEditingTheNameOfASelectedTestAddsNothing) {
  writeFile(config("Alpha.config"), "_TITLE a\n");
  W* w = openEmptyForm("Alpha\n");
  fill(w, "Alpha", {"", "", "", false, "true"});
  // Taken after the form is filled and just before Execute, so a difference can only come from
  // Execute.
  const auto before = snapshot(home.path());
  execute(w);
  EXPECT_EQ(messages, std::vector<std::string>{"A test named Alpha is already in the panel. Select it to change it."});
  EXPECT_EQ(snapshot(home.path()), before);
  EXPECT_EQ(w->getTestStarted(), 0);

  // With Alpha selected, an edited name saves under the new name only.
  messages.clear();
  // select() marks the line without running the callback, so the callback is called by hand to
  // load the test.
  w->testPanel->select(1);
  W::selectCallback(w->testPanel, w);
  fill(w, "Renamed", {"", "", "", false, "true"});
  execute(w);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(norvtest::readFile(config(".testMenu")), "Alpha\n");
  EXPECT_TRUE(testbase::fileExists(config("Renamed.config")));
  // The old file keeps its bytes: an edited name acts as a save under another name, neither a
  // rename nor a new list entry.
  EXPECT_EQ(norvtest::readFile(config("Alpha.config")), "_TITLE a\n");
}

// ---------------------------------------------------------------------------
// Configuration files

TEST_F(ConfigWindowTest, SavedFormReadsBackExactly) {
  struct Case {
    const char* what;
    Form form;
    std::string file;  // after the header
    Form readBack;
  };
  // A value must stay on one line, or "h\n_COMMAND rm" as a machine name would add a command line
  // of its own. Each line feed and each carriage return becomes one blank, so "a\r\nb" is read
  // back as "a", two blanks, "b". An empty log file writes no _LOG_FILE line, while an empty title
  // still writes its keyword.
  const Case cases[] = {
      {"every field, a command with arguments",
       {"Two words", "hostA", "run.log", true, "prog -a 1"},
       "\n_TITLE Two words\n\n_TEST_MACHINE hostA\n\n_LOG_FILE run.log\n\n_PROGRAM_TYPE Script\n\n_COMMAND prog -a 1\n",
       {"Two words", "hostA", "run.log", true, "prog -a 1"}},
      {"empty title, machine and log file",
       {"", "", "", false, "viewer --big"},
       "\n_TITLE \n\n_TEST_MACHINE \n\n_PROGRAM_TYPE Interface\n\n_COMMAND viewer --big\n",
       {"", "", "", false, "viewer --big"}},
      {"line feeds become blanks in every value",
       {"line one\nline two", "h\n_COMMAND rm", "a\r\nb", true, "echo a\necho b"},
       "\n_TITLE line one line two\n\n_TEST_MACHINE h _COMMAND rm\n\n_LOG_FILE a  b\n\n_PROGRAM_TYPE Script\n"
       "\n_COMMAND echo a echo b\n",
       {"line one line two", "h _COMMAND rm", "a  b", true, "echo a echo b"}},
      {"blanks at either end are kept",
       {"  padded ", "m", "", true, " x  y "},
       "\n_TITLE   padded \n\n_TEST_MACHINE m\n\n_PROGRAM_TYPE Script\n\n_COMMAND  x  y \n",
       {"  padded ", "m", "", true, " x  y "}},
  };
  writeFile(config(".testMenu"), "");
  W* w = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill(w, "Saved", c.form);
    // Called directly, without Execute, so the list stays empty and nothing is started.
    ASSERT_EQ(w->writeConfigFile("Saved"), 1);
    EXPECT_EQ(norvtest::readFile(config("Saved.config")), std::string(kHeader) + c.file);
    // Every field gets a wrong value and the radio button is set the other way, so a field that
    // the reader leaves alone shows up. This also proves that a file without _LOG_FILE clears the
    // field.
    fill(w, "other", {"stale title", "stale", "stale.log", !c.readBack.script, "stale"});
    // loadConfig() takes a pointer to non-const char, so a string literal cannot be passed.
    char name[] = "Saved";
    w->loadConfig(name);
    expectForm(w, c.readBack);
    EXPECT_STREQ(w->testName->value(), "Saved");
  }
  EXPECT_TRUE(messages.empty());
  // No temporary file is left beside the saved one.
  EXPECT_EQ(snapshot(home.file("CONFIG")).size(), 2u);
}

TEST_F(ConfigWindowTest, ReaderTakesHandWrittenFiles) {
  struct Case {
    const char* name;
    std::string file;
    Form expected;
  };
  // For the test named Tpmeter the title is made from the two default hosts and the _TITLE line in
  // the file is ignored.
  const std::string tpmeterTitle =
      std::string("Tpmeter test-> ") + norvDefaultSenderHost() + " and " + norvDefaultReceiverHost();
  // Comment lines are skipped also when they are indented, and unknown keywords are passed over. A
  // carriage return at the end of a line is not part of the value. Script is expected both for the
  // type "Other" and for a file with no type line.
  const Case cases[] = {
      {"Comments",
       "_TITLE T\n# _COMMAND not this\n  #_TEST_MACHINE nor this\n_UNKNOWN x\n_TEST_MACHINE m\n"
       "_PROGRAM_TYPE Interface\n_COMMAND run it\n",
       {"T", "m", "", false, "run it"}},
      {"CrLf", "_TITLE T\r\n_TEST_MACHINE m\r\n_LOG_FILE l\r\n_PROGRAM_TYPE Other\r\n_COMMAND c d\r\n",
       {"T", "m", "l", true, "c d"}},
      {"Tpmeter", std::string(kHeader) + "\n_TITLE whatever it says\n\n_TEST_MACHINE s\n\n_COMMAND tp\n",
       {tpmeterTitle, "s", "", true, "tp"}},
  };
  writeFile(config(".testMenu"), "");
  W* w = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(config(std::string(c.name) + ".config"), c.file);
    // The old log file name must vanish in the cases whose file has no _LOG_FILE line.
    fill(w, "x", {"", "", "old.log", true, ""});
    std::string name = c.name;
    w->loadConfig(&name[0]);
    expectForm(w, c.expected);
  }
  EXPECT_TRUE(messages.empty());

  // A test without a file: the form stays as it was.
  fill(w, "Kept", {"kept title", "kept", "kept.log", false, "kept cmd"});
  // After a failed load the form, including the test name, must still be what the user typed.
  char missing[] = "Missing";
  w->loadConfig(missing);
  EXPECT_EQ(messages, std::vector<std::string>{"Could not find Missing.config in the CONFIG directory"});
  expectForm(w, {"kept title", "kept", "kept.log", false, "kept cmd"});
  EXPECT_STREQ(w->testName->value(), "Kept");
}

TEST_F(ConfigWindowTest, FailedWriteKeepsTheOldFile) {
  const std::string old = std::string(kHeader) + "\n_TITLE old\n\n_TEST_MACHINE m\n\n_PROGRAM_TYPE Script\n\n_COMMAND c\n";
  writeFile(config(".testMenu"), "Alpha\n");
  writeFile(config("Alpha.config"), old);
  W* w = open();
  // The title of 300 characters alone is larger than the 64 bytes allowed below, so the write is
  // bound to fail part way.
  fill(w, "Alpha", {std::string(300, 't'), "m", "", true, "c"});

  // The new content cannot be written in full.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 64;
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with an error instead, which is the path under test.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int written = w->writeConfigFile("Alpha");
  // The limit holds for the whole process, so it is restored before any check can print or write a
  // file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(written, 0);
  ASSERT_EQ(messages.size(), 1u);
  // Only the beginning of the message is compared; the text after it is left open.
  EXPECT_EQ(messages[0].rfind("Could not write CONFIG/Alpha.config", 0), 0u) << messages[0];
  EXPECT_EQ(norvtest::readFile(config("Alpha.config")), old);
  // The two files are .testMenu and Alpha.config.
  EXPECT_EQ(snapshot(home.file("CONFIG")).size(), 2u);  // no temporary file left

  // The folder cannot take a file at all.
  messages.clear();
  // Moving the folder away makes the open fail for root as well, which taking away write
  // permission would not do.
  fs::rename(home.file("CONFIG"), home.file("CONFIG.away"));
  EXPECT_EQ(w->writeConfigFile("Alpha"), 0);
  EXPECT_EQ(messages, std::vector<std::string>{"Could not open CONFIG/Alpha.config for writing"});
  fs::rename(home.file("CONFIG.away"), home.file("CONFIG"));
  EXPECT_EQ(norvtest::readFile(config("Alpha.config")), old);
}

// ---------------------------------------------------------------------------
// Execute

TEST_F(ConfigWindowTest, IncompleteFormIsRefusedAndNothingIsSavedOrRun) {
  struct Case {
    const char* what;
    std::string name;
    Form form;
    bool strayLine;
    std::string message;
  };
  // Each row leaves out one thing and expects exactly one message. The interface row has no
  // machine either, yet only the command is asked for, since a machine is required for scripts
  // alone. The 512 characters are one more than the limit of 511.
  const Case cases[] = {
      {"script without a name", "", {"", "m", "", true, "c"}, false,
       "The test DSO name is required to call the test\n(Eg: Tpmeter for Tpmeter.so"},
      {"script without a machine", "T", {"", "", "", true, "c"}, false,
       "Please specify the test machine where the test has to be run"},
      {"script without a command", "T", {"", "m", "", true, ""}, false,
       "Please specify the command line for the script "},
      {"interface without a command", "T", {"", "", "", false, ""}, false,
       "Please specify the executable name of your interface in the commandline field"},
      {"a command too long to save", "T", {"", "m", "", true, std::string(512, 'c')}, false,
       "The command line may have at most 511 characters."},
      {"a selection past the list", "T", {"", "m", "", true, "c"}, true,
       "Please select a test from the panel to be executed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    W* w = openEmptyForm("");
    const auto before = snapshot(home.path());
    fill(w, c.name, c.form);
    if (c.strayLine) {
      w->testPanel->add("stray");
      w->testPanel->select(1);
    }
    execute(w);
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
    EXPECT_EQ(snapshot(home.path()), before);
    EXPECT_EQ(w->getTestStarted(), 0);
    // A result of 0 shows that no child process was started.
    EXPECT_EQ(norvReapChildren(), 0);
    windows.clear();
  }
}

TEST_F(ConfigWindowTest, NamesThatAreNotPlainFileNamesWriteNothing) {
  // The process number keeps a file left by another run from being taken for one written here.
  const std::string escape = "escape-" + std::to_string(getpid());
  // The 43 letters are one more than the longest name taken, 42. The control character is written
  // as two joined literals because \x takes in every hex digit that follows, so "\x01b" would be
  // read as one character.
  const std::string names[] = {"a/b", "..", ".", "../../" + escape, "", std::string(43, 'n'),
                               "a\x01" "b", "tab\there", "two words", "-x"};
  W* w = openEmptyForm("");
  const auto before = snapshot(home.path());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    messages.clear();
    fill(w, name, {"", "", "", false, "true"});
    execute(w);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("The test name cannot be used. ", 0), 0u) << messages[0];
    EXPECT_EQ(snapshot(home.path()), before);
    // From CONFIG, "../../" leads to the folder that holds the temporary home, which the snapshot
    // does not cover. The next check looks in the root folder for the same reason.
    EXPECT_FALSE(fs::exists(fs::path(home.path()).parent_path() / (escape + ".config")));
    EXPECT_FALSE(fs::exists("/" + escape + ".config"));
  }
  // The file operations refuse them as well when called directly.
  messages.clear();
  // These calls go past the checks in Execute, so each function has to refuse the name itself. The
  // two calls together give two messages.
  EXPECT_EQ(w->writeConfigFile("../../escape"), 0);
  EXPECT_EQ(w->addTheTest("a/b"), 0);
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(snapshot(home.path()), before);
  EXPECT_EQ(w->testPanel->size(), 0);
  EXPECT_EQ(w->getTestStarted(), 0);
  // The longest name that is taken.
  EXPECT_EQ(W::testNameProblem(std::string(42, 'n').c_str()), "");
  EXPECT_EQ(W::testNameProblem("Tpmeter_2.x"), "");
}

TEST_F(ConfigWindowTest, InterfaceCommandRunsThroughTheShellWithEveryArgumentAndKillNeedsAStart) {
  // mark.sh leaves a file named after the number of its arguments.
  const std::string marker = home.file("mark.sh");
  // The script finds its own folder through $0, so the mark lands in the temporary home whatever
  // the working directory is. "$#" is the argument count: 'one two' three four counts as 3 and
  // leaves ran-3.
  writeFile(marker, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran-$#\"\n");
  chmod(marker.c_str(), 0755);
  W* w = openEmptyForm("");

  // Nothing has been started in this window yet, so Kill may only report that.
  W::killCallback(w->kill, w);
  EXPECT_EQ(messages, std::vector<std::string>{"The test has to be started first"});
  messages.clear();

  // The command runs as typed, every argument with it, also with the
  // user's own "&" and the shell's quoting.
  const struct {
    const char* name;
    std::string command;
    const char* ran;
  } commands[] = {
      {"Viewer", marker + " one two &", "ran-2"},
      {"Bare", marker + " one two", "ran-2"},
      {"Quoted", marker + " 'one two' three four", "ran-3"},
      {"NoArguments", marker, "ran-0"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    // Viewer and Bare both leave ran-2, so an old mark would let the second pass without running.
    std::remove(home.file(c.ran).c_str());
    // Clears the selection, so each name counts as a new test and is added to the list.
    W::addCallback(w->addTest, w);
    fill(w, c.name, {"", "", "", false, c.command});
    testing::internal::CaptureStdout();
    execute(w);
    const std::string out = testing::internal::GetCapturedStdout();
    // The command runs in a process of its own and may finish after Execute returns, so the mark
    // is polled for.
    EXPECT_TRUE(norvtest::pollUntil([&] { return testbase::fileExists(home.file(c.ran)); }, 10000));
    EXPECT_NE(out.find("\nCommand ->" + c.command), std::string::npos) << out;
    EXPECT_NE(out.find("\nExecuting test"), std::string::npos) << out;
    EXPECT_EQ(w->getTestStarted(), 1);
  }
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(norvtest::readFile(config(".testMenu")), "Viewer\nBare\nQuoted\nNoArguments\n");
  // The command is saved as typed, with nothing added to run it in the background.
  EXPECT_EQ(norvtest::readFile(config("Bare.config")),
            std::string(kHeader) + "\n_TITLE \n\n_TEST_MACHINE \n\n_PROGRAM_TYPE Interface\n\n_COMMAND " + marker +
                " one two\n");

  testing::internal::CaptureStdout();
  W::killCallback(w->kill, w);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nKilling test");
  EXPECT_TRUE(messages.empty());
}

std::string scriptStream(const std::string& machine, const std::string& command) {
  // The form below is filled with "My title", yet this fixed title is what the stream has to
  // carry.
  const std::string title = "Norv Test";
  norvtest::Wire s;
  for (int v : {1, static_cast<int>(machine.size()) + 1, static_cast<int>(command.size()) + 1, 3,
                static_cast<int>(title.size()) + 1, 0, 0, 11})
    s.i32(v);
  return s.nulText(title).nulText(machine).nulText(command).bytes;
}

TEST_F(ConfigWindowTest, ScriptTestIsHandedToOneLogger) {
  home.useCaptureLogger();
  ConfigWindow* w = openEmptyForm("");
  fill(w, "Probe", {"My title", "127.0.0.1", "", true, "touch x"});
  execute(w);
  ASSERT_TRUE(messages.empty()) << messages[0];
  EXPECT_EQ(w->getTestStarted(), 1);
  // The second Execute of the selected test reuses the logger.
  w->commandLine->value("date");
  // The first Execute left Probe selected, so this one is an edit of that test and is not refused
  // as a duplicate name.
  execute(w);
  EXPECT_TRUE(messages.empty());
  // The logger writes its capture only after the connection closes, so this has to come before the
  // wait below.
  w->closeLogger();

  // The logger names its files after the port it was given.
  auto filesNamed = [&](const std::string& prefix) { return testbase::capturesIn(home.path(), prefix); };
  ASSERT_TRUE(norvtest::pollUntil([&] { return filesNamed("capture-").size() == 1; }, 10000));
  // Both tests stand in one capture, one after the other, which shows that they went over the same
  // connection.
  EXPECT_EQ(norvtest::readFile(filesNamed("capture-")[0]),
            scriptStream("127.0.0.1", "touch x") + scriptStream("127.0.0.1", "date"));
  const auto args = filesNamed("args-");
  ASSERT_EQ(args.size(), 1u);  // one logger for both
  EXPECT_EQ(norvtest::readFile(args[0]).rfind("Probe\n", 0), 0u);
}

// The script runs on a test machine whose daemon runs scripts; one whose
// daemon does not refuses the test, runs nothing, and the test's logger
// says so.
TEST_F(ConfigWindowTest, ScriptTestRunsOnTheTestDaemonOnlyWhereScriptsAreAllowed) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "--allow-scripts" : "scripts not allowed");
    norvtest::ChildProcess daemon;
    // Port 0 lets the system choose a free port; startBenchdaemon() returns the one to use.
    std::vector<std::string> args = {"--port", "0", "--once"};
    if (allowed) args.push_back("--allow-scripts");
    const int daemonPort = testbase::startBenchdaemon(daemon, home, args);
    ASSERT_GT(daemonPort, 0);
    home.useRealLogger(daemonPort);
    ConfigWindow* w = openEmptyForm("");
    // Both passes share one home, so each needs its own mark; the one left by the allowed pass
    // would spoil the check of the refused pass.
    const std::string marker = home.file(allowed ? "ran-allowed" : "ran-refused");
    fill(w, "Touch", {"", "127.0.0.1", "", true, "touch '" + marker + "'"});
    execute(w);
    EXPECT_TRUE(messages.empty());
    const std::string refusal = "runscribe: test daemon: This test machine does not run script tests";
    // Each pass waits for its own proof. In the refused pass a missing mark means nothing until
    // the refusal has been logged, so that text is awaited before the mark is checked.
    EXPECT_TRUE(norvtest::pollUntil(
        [&] {
          return allowed ? testbase::fileExists(marker)
                         : testbase::loggerOutput(home).find(refusal) != std::string::npos;
        },
        20000))
        << testbase::loggerOutput(home);
    EXPECT_EQ(testbase::fileExists(marker), allowed);
    EXPECT_TRUE(daemon.running());
    daemon.terminate();
    w->closeLogger();
  }
}

// Serves the window's events until done() holds (true) or 10 s passed.
bool pumpUntil(const std::function<bool()>& done) {
  // Fl::wait() returns after at most about 50 ms without events, so the condition is tested again
  // even when the window is idle.
  return norvtest::pollUntil(
      [&] {
        Fl::wait(0.05);
        return done();
      },
      10000);
}

void pumpFor(double seconds) {
  const long long end = norvtest::monotonicMs() + static_cast<long long>(seconds * 1000);
  while (norvtest::monotonicMs() < end) Fl::wait(0.05);
}

// The process number in the daemon's "Running the script in process N"
// line, once it comes (within 20 s); -1 when it does not.
pid_t scriptStartedBy(norvtest::ChildProcess& daemon) {
  // Lines are used up as they are read, so a second call finds the line of the next script and not
  // the same one again.
  const std::string marker = "Running the script in process ";
  std::string line;
  while (daemon.readLine(&line, 20000))
    if (line.find(marker) != std::string::npos) return std::atoi(line.c_str() + line.find(marker) + marker.size());
  return -1;
}

// Closing the window, as a window manager does or with Escape, ends the
// test logger it started, and the test daemon then ends the test that
// logger sent, although the window's object lives on (the launcher shows
// the same window again). Shown again, its next Execute starts a new
// logger, whose test runs.
TEST_F(ConfigWindowTest, ClosingTheWindowEndsItsLoggerAndTheTestItSent) {
  norvtest::ChildProcess daemon;
  const int daemonPort = testbase::startBenchdaemon(daemon, home, {"--port", "0", "--once", "--allow-scripts"});
  ASSERT_GT(daemonPort, 0);
  // A failed ASSERT returns from the test at once, so stopping the daemon is left to a local
  // object. It is declared after the daemon and is therefore destroyed before it.
  testbase::TerminateOnExit stopDaemon{daemon};
  home.useRealLogger(daemonPort);
  ConfigWindow* w = openEmptyForm("");
  // Ten minutes outlast every wait here, so the script cannot end by itself and make the checks
  // pass.
  fill(w, "Long", {"", "127.0.0.1", "", true, "sleep 600"});
  const struct {
    const char* how;
    std::vector<std::string> xdotool;  // "" stands for the window
  } closings[] = {{"close request", {}}, {"Escape", {"windowfocus", "", "key", "Escape"}}};
  int loggers = 0;
  for (const auto& closing : closings) {
    SCOPED_TRACE(closing.how);
    execute(w);
    ASSERT_TRUE(messages.empty()) << messages[0];
    // Waits until the script is running; closing the window earlier would prove nothing about
    // ending it.
    ASSERT_GT(scriptStartedBy(daemon), 0) << testbase::loggerOutput(home);
    ++loggers;
    ASSERT_EQ(norvtest::childrenOf(daemon.pid()).size(), 1u);

    pumpFor(0.2);  // shown on the display before it is closed
    // Hiding a window destroys its X window and show() makes a new one, so the id is fetched again
    // in each pass.
    const std::string id = std::to_string(fl_xid(w->window));
    if (closing.xdotool.empty()) {
      ASSERT_TRUE(norvtest::closeWindow(id));
    } else {
      std::vector<std::string> argv = {"/usr/bin/xdotool"};
      // The empty entry is replaced by the id, giving: windowfocus, the id, key, Escape.
      for (const std::string& arg : closing.xdotool) argv.push_back(arg.empty() ? id : arg);
      norvtest::ChildProcess xdotool;
      ASSERT_TRUE(xdotool.start(argv));
      // The key press is handled by this process, so events must be served while xdotool runs.
      ASSERT_TRUE(pumpUntil([&] { return !xdotool.running(); }));
    }
    ASSERT_TRUE(pumpUntil([&] { return !w->window->shown(); }));
    EXPECT_EQ(w->isLoggerConnected(), 0);
    EXPECT_TRUE(norvtest::pollUntil([&] { return norvtest::childrenOf(daemon.pid()).empty(); }, 10000))
        << "the script still runs: " << testbase::loggerOutput(home);
    // The output of all loggers adds up, so the closing lines are counted: one after the first
    // pass, two after the second. Searching for the text alone would be satisfied in the second
    // pass by the first logger's line.
    EXPECT_TRUE(norvtest::pollUntil(
        [&] {
          const std::string out = testbase::loggerOutput(home);
          size_t ends = 0;
          for (size_t at = out.find("runscribe: the window closed the connection"); at != std::string::npos;
               at = out.find("runscribe: the window closed the connection", at + 1))
            ++ends;
          return static_cast<int>(ends) == loggers;
        },
        10000))
        << testbase::loggerOutput(home);
    EXPECT_TRUE(daemon.running());
    // The same object is shown again, and the next Execute has to start a new logger because the
    // old connection is gone.
    w->window->show();
  }
  EXPECT_TRUE(messages.empty());
}

}  // namespace
