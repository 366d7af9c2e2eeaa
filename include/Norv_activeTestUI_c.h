#ifndef NORV_ACTIVETESTUI_C_H
#define NORV_ACTIVETESTUI_C_H

#include <string>

#include "Norv_sharedInterface_c.h"
#include "Norv_sharedWindow.h"
#include "Norv_tpmeter_c.h"

class Fl_Window;
class Fl_Input;
class Fl_Button;
class Fl_Light_Button;
class Fl_Widget;

// The bandwidth-test window: one bandwidth test set up, started, killed and
// shared. It shows no results; the test object it holds starts the test
// logger on this host and hands it the test.
//
// Owner copy (IN_CONTROL): its logger sends the test to the test daemon on
// test machine 1. Viewer copy (NOT_IN_CONTROL, opened by the viewer program
// with the owner's path): it mirrors the owner's inputs and, when the owner
// starts a test, starts a logger of its own that only listens to the
// results, at the test daemon of test machine 1 as the owner means it: a
// loopback name (or none) there is the owner's host. A log file name
// that came from another copy is used only as a .log file of the working
// directory.
class Norv_activeTestUI_c : public Norv_sharedInterface_c {
 public:
  // Keys at the window path. "udp_stream" has no leading underscore; both
  // sides of a session use it as written.
  static constexpr const char TEST_MACHINE1[] = "_test_machine1";
  static constexpr const char TEST_MACHINE2[] = "_test_machine2";
  static constexpr const char SOCK_BUFFER_SIZE[] = "_sock_buffer_size";
  static constexpr const char PACKET_SIZE[] = "_pkt_size";
  static constexpr const char TEST_DURATION[] = "_test_duration";
  static constexpr const char TCP_STREAM[] = "_tcp_stream";
  static constexpr const char UDP_STREAM[] = "udp_stream";
  static constexpr const char LOG_FILE[] = "_log_file";
  static constexpr const char START[] = "_start";
  static constexpr const char KILL[] = "_kill";
  static constexpr const char GRAPH_ON[] = "_graph_on";
  static constexpr const char CONTROL[] = "_control";

  // graphView: this copy's graph state (not the test protocol's values).
  static constexpr int SHOW_GRAPH = 23;
  static constexpr int DITCH_GRAPH = 24;

  // What the window differs in from the other shared windows.
  static const Norv_windowKind kind;

  // IN_CONTROL builds the owner copy, any other role a viewer copy. Waits
  // until the per-host server of this host answers.
  explicit Norv_activeTestUI_c(int role);
  ~Norv_activeTestUI_c() override;
  Norv_activeTestUI_c(const Norv_activeTestUI_c&) = delete;
  Norv_activeTestUI_c& operator=(const Norv_activeTestUI_c&) = delete;

  // Builds and shows the window and runs the event loop; the loop's result.
  int drawAndManage();
  // drawAndManage() without the event loop: builds the window, registers
  // its keys, watches the per-host socket and shows it.
  void drawWindow();
  // A copy of `path`, or the default "<host>_tpmeter_test_<id>" when null;
  // then handed to the test object and the collaboration client.
  void setPath(char* path);
  // Copies the inputs and the stream type into the test object.
  void updateTestParams();

  void registerWidgets() override;
  void setControl(int state) override;
  void setUserName(char* name) override;
  void setCollabServerIp(const char* host) override;
  void setCollabServerPort(int port) override;
  void setInterfaceId(int newId) override;

  // Widget callbacks; the user data is the window.
  static void hostCallback(Fl_Widget* widget, void* data);
  static void receiverCallback(Fl_Widget* widget, void* data);
  static void sockBuffCallback(Fl_Widget* widget, void* data);
  static void pktSizeCallback(Fl_Widget* widget, void* data);
  static void durationCallback(Fl_Widget* widget, void* data);
  static void logFileCallback(Fl_Widget* widget, void* data);
  static void testTypeCallback(Fl_Widget* widget, void* data);
  // Start and Kill also run when their keys arrive from the session.
  static void startCallback(Fl_Widget* widget, void* data);
  static void killCallback(Fl_Widget* widget, void* data);
  static void graphCallback(Fl_Widget* widget, void* data);
  static void shareCallback(Fl_Widget* widget, void* data);
  static void controlCallback(Fl_Widget* widget, void* data);
  // Descriptor callbacks: collaboration socket and per-host socket readable.
  static void remoteEventCallback(int fd, void* data);
  static void internalEventCallback(int fd, void* data);
  // The connection to this copy's logger is readable.
  static void loggerEventCallback(int fd, void* data);
  // A notice the logger began is due to be whole.
  static void loggerNoticeDueCallback(void* data);

  // The widgets belong to `window`; null until drawWindow().
  Fl_Window* window = nullptr;
  Fl_Input* testMachine1 = nullptr;
  Fl_Input* testMachine2 = nullptr;
  Fl_Input* sockBuffSize = nullptr;
  Fl_Input* pktSize = nullptr;
  Fl_Input* duration = nullptr;
  Fl_Input* logfile = nullptr;
  Fl_Input* theTitle = nullptr;
  Fl_Button* tcpStream = nullptr;
  Fl_Button* udpStream = nullptr;
  Fl_Button* startButton = nullptr;
  Fl_Button* killButton = nullptr;
  Fl_Light_Button* showGraph = nullptr;
  int windowHeight = 520;
  int windowWidth = 425;
  int widgetWidth = 175;
  int widgetHeight = 25;
  int xPosLeft = 140;
  int yPos = 30;
  int graphView = SHOW_GRAPH;
  // 1 once Start has run in this copy; never back to 0.
  int testStarted = 0;
  // 1 from a Start that handed the test to this copy's logger until a Kill
  // (pressed here or received) or until the logger says that the test is
  // over: a further Start pressed here is refused meanwhile.
  int testRunning = 0;
  Norv_tpmeter_c activeTest;
  // The log file name this copy's user last gave ("" until then); a name the
  // field shows otherwise came from another copy.
  std::string ownLogName;

  // What the user is told when Start is pressed while a test runs.
  static constexpr const char ALREADY_RUNNING[] =
      "A test is already running.\nPlease kill it before starting a new one.";

 private:
  Fl_Input* addInput(const char* label, const char* value, Fl_Callback* cb);
  void addUnit(const char* unit);
  void addStreamButtons();
  void putText(const char* key, const char* text);
  std::string logNameForTest();
  std::string testMachineToReach() const;
  void startTest();
  // True when the receiver field names a host and every number field holds
  // a number a test can run with; otherwise the user is told which field
  // does not (and why), and false.
  bool fieldsCanRun();
  void killTest();
  bool loggerSentTheTest();
  void toggleGraph();
  void watchLogger();
  void hearLogger();
  void followClosedPlot();
  // The logger connection watched for what the logger says (-1: none).
  int watchedLogger = -1;
  int testTypeFromRadios() const;
};

#endif
