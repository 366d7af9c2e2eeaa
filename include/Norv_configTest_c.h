#ifndef NORV_CONFIGTEST_C_H
#define NORV_CONFIGTEST_C_H

#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_sharedInterface_c.h"

class Fl_Widget;
class Fl_Window;
class Fl_Select_Browser;
class Fl_Button;
class Fl_Input;
class Fl_Multiline_Input;
class Fl_Light_Button;

// The window where a user names, saves, reloads and runs tests. It keeps the
// list of tests in <home>/CONFIG/.testMenu (one name per line) and one file
// per test, <home>/CONFIG/<name>.config. A test runs either as a script on
// a test machine (handed to a test logger through the test base, which this
// window is) or as an interface program on the local host (the command the
// user typed, run through the shell in the background).
//
// The window is never shared: its clients are built but never connected,
// it registers no key and watches no socket.
//
// Test names become file names and the name of a test plug-in, so only
// plain names are taken (see testNameProblem); a list line that is not one
// is left out of the panel with a line on standard error.
class Norv_configTest_c : public Norv_sharedInterface_c, public Norv_collab_test_c {
 public:
  // graphView values (not the test protocol's graph status).
  static constexpr int SHOW_GRAPH = 5;
  static constexpr int DITCH_GRAPH = 6;

  // Key names of the window's widgets; only CONTROL is used.
  static constexpr const char TEST_TITLE[] = "_test_title";
  static constexpr const char TEST_ENTRY[] = "_test_entry";
  static constexpr const char GRAPH_ON[] = "_show_graph";
  static constexpr const char LOG_FILE[] = "_log_file";
  static constexpr const char HOSTNAME[] = "_hostname";
  static constexpr const char SCRIPT_TYPE[] = "_script_type";
  static constexpr const char INTERFACE_TYPE[] = "_interface_type";
  static constexpr const char DSO_NAME[] = "_dso_name";
  static constexpr const char COMMAND[] = "_command";
  static constexpr const char EXECUTE[] = "execute";
  static constexpr const char KILL[] = "_kill";
  static constexpr const char CONTROL[] = "_control";

  // Limits of the list and of what is saved.
  static constexpr int MAX_MENU_ITEMS = 256;
  // A test name is also the name of its test plug-in, whose names are
  // limited to this length.
  static constexpr int MAX_TEST_NAME = 42;
  // Longest command a configuration file holds.
  static constexpr int MAX_COMMAND = 511;

  // role: IN_CONTROL builds the owner copy; any other value the viewer
  // layout (control group inactive, no Share View).
  explicit Norv_configTest_c(int control);
  ~Norv_configTest_c() override;
  Norv_configTest_c(const Norv_configTest_c&) = delete;
  Norv_configTest_c& operator=(const Norv_configTest_c&) = delete;

  // Builds and shows the window, then runs the event loop until every
  // window of the process is closed; returns the loop's result.
  int drawAndManage();
  // drawAndManage() without the event loop.
  void drawWindow();
  // Hides the window and ends the test logger it started, and so its test.
  void close();

  // The window path; "config_test" for a null name. Handed to nobody.
  void setPath(char* name);

  void registerWidgets() override;
  void setControl(int control) override;
  void setUserName(char* name) override;
  void setCollabServerIp(const char* host) override;
  void setCollabServerPort(int port) override;

  // Fills the panel and testMenu from .testMenu. Empty lines and lines that
  // are not a valid test name are left out (standard error says which);
  // at most MAX_MENU_ITEMS names.
  void loadTestMenu();
  // Appends a name to .testMenu (creating the file when missing) and to the
  // panel. 1 on success; 0 with a message box when the name is already
  // listed, the list is full, or the file cannot be written.
  int addTheTest(const char* testname);
  // Writes <home>/CONFIG/<name>.config from the form. The new content goes
  // to a temporary file that then replaces the old one, so a failed write
  // leaves the old file as it was. 1 on success; 0 with a message box.
  int writeConfigFile(const char* name);
  // Fills the form from <home>/CONFIG/<name>.config; a missing file leaves
  // the form as it was and says so.
  void loadConfig(char* name);

  // Why `name` cannot be a test name ("" when it can): it must be 1 to
  // MAX_TEST_NAME bytes, not "." or "..", not begin with "-", and hold no
  // "/", blank or control character.
  static std::string testNameProblem(const char* name);
  // True for a usable test name; otherwise tells the user why not.
  static bool nameIsUsable(const char* name);

  // Widget callbacks; `data` is the window.
  static void selectCallback(Fl_Widget* w, void* data);
  static void addCallback(Fl_Widget* w, void* data);
  static void titleCallback(Fl_Widget* w, void* data);
  static void dsoNameCallback(Fl_Widget* w, void* data);
  static void hostCallback(Fl_Widget* w, void* data);
  static void logfileCallback(Fl_Widget* w, void* data);
  static void typeCallback(Fl_Widget* w, void* data);
  static void commandCallback(Fl_Widget* w, void* data);
  static void executeCallback(Fl_Widget* w, void* data);
  static void killCallback(Fl_Widget* w, void* data);
  static void graphCallback(Fl_Widget* w, void* data);
  // The window's close request (a window manager's close, or Escape).
  static void closeCallback(Fl_Widget* w, void* data);
  static void shareCallback(Fl_Widget* w, void* data);
  static void controlCallback(Fl_Widget* w, void* data);
  // Descriptor callbacks; never watched by this window.
  static void remoteEventCallback(int fd, void* data);
  static void internalEventCallback(int fd, void* data);

  int getTestStarted() const { return testStarted; }

  Fl_Window* window = nullptr;
  Fl_Window* configWindow = nullptr;  // reserved
  Fl_Select_Browser* testPanel = nullptr;
  Fl_Button* execute = nullptr;
  Fl_Button* addTest = nullptr;
  Fl_Input* testName = nullptr;
  Fl_Input* title = nullptr;
  Fl_Input* logfile = nullptr;
  Fl_Input* hostName = nullptr;
  Fl_Multiline_Input* commandLine = nullptr;
  Fl_Button* script = nullptr;
  Fl_Button* interface = nullptr;
  Fl_Button* kill = nullptr;
  Fl_Light_Button* showGraph = nullptr;
  int windowHeight = 475;
  int windowWidth = 500;
  int xPosLeft = 165;
  int yPos = 0;
  int graphView = SHOW_GRAPH;
  int itsAScript = 0;
  char* command = nullptr;  // reserved
  int noMenuItems = 0;
  char* testMenu[MAX_MENU_ITEMS] = {};

 private:
  void buildLeftPane();
  void buildRightPane();
  void buildTypeButtons();
  std::string configPath(const std::string& fileName) const;
  std::string menuPath() const;
  void addMenuItem(const std::string& name);
  void clearMenu();
  void applyConfigLine(const std::string& name, const std::string& line, bool& sawLogFile);
  bool checkFields(bool isScript);
  std::string configText() const;
  void runInterface(const std::string& commandText);
  void runScript(const std::string& name);
  void executeForm();
};

#endif
