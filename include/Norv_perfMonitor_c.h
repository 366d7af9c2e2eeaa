#ifndef NORV_PERFMONITOR_C_H
#define NORV_PERFMONITOR_C_H

#include <FL/Fl_Widget.H>

#include <string>

#include "Norv_sharedInterface_c.h"

class Fl_Window;
class Fl_Input;
class Fl_Int_Input;
class Fl_Choice;
class Fl_Button;

// The shared window in which a user sets up the outside flow visualiser:
// where its performance daemon runs, the log file it writes, how many flows
// it keeps and which quantity goes on each axis and on the colour.
// "Visualize" writes the visualiser's configuration file into the working
// directory and starts the visualiser with it in the background; a received
// Visualize does the same in every other copy, on its own host.
//
// Whatever reaches the configuration file may have come from another host,
// so Visualize refuses (with a message, nothing written or started) any
// field that holds control characters, and a log file name received from
// another copy unless it is a file of the working directory that does not
// begin with "." and ends in ".log" (and is no symbolic link). Such a name
// is created when missing and never emptied. A name this copy's user typed
// is taken as given, and emptied as the visualiser's new log.
class Norv_perfMonitor_c : public Norv_sharedInterface_c {
 public:
  // Keys of the window's path.
  static constexpr const char PERFDAEMON_HOST[] = "_host";
  static constexpr const char PERFDAEMON_PORT[] = "_port";
  static constexpr const char LOGFILE[] = "_log";
  static constexpr const char SIZE[] = "_size";
  static constexpr const char X_AXIS[] = "_x_axis";
  static constexpr const char Y_AXIS[] = "_y_axis";
  static constexpr const char Z_AXIS[] = "_z_axis";
  static constexpr const char COLOR[] = "_color";
  static constexpr const char CONTROL[] = "_control";
  static constexpr const char MONITOR[] = "_monitor";
  // The value of MONITOR; sent without a terminating NUL.
  static constexpr const char GO[] = "_go";
  // The visualiser's configuration file, in the working directory.
  static constexpr const char CONFIG_FILE[] = "norv.config";
  // Items of each axis choice; the index selects the descriptor.
  static constexpr int NO_PARAMS = 5;

  // IN_CONTROL builds the owner copy, any other role a viewer copy.
  // Connects the per-host client; waits until the per-host server answers.
  explicit Norv_perfMonitor_c(int role);
  ~Norv_perfMonitor_c() override;
  Norv_perfMonitor_c(const Norv_perfMonitor_c&) = delete;
  Norv_perfMonitor_c& operator=(const Norv_perfMonitor_c&) = delete;

  // Builds and shows the window, then runs the event loop until every
  // window of the process is closed; returns the loop's result.
  int drawAndManage();
  // drawAndManage() without the event loop: builds the window, registers
  // the keys and shows it.
  void drawWindow();

  // Null: the default path "<host>_perfmon_<number>"; otherwise a copy of
  // `path` (a viewer copy gets the shared window's path this way before
  // drawAndManage()). Either way handed on to the collaboration client.
  void setPath(char* path);
  // Fills the five axis descriptors.
  void setParams();
  // Readies the log file (the user's own is emptied, another copy's only
  // created when missing) and writes the configuration file from the
  // widgets. Returns 1 when the configuration file was written, 0 when it
  // could not be created or the fields were refused (see the class comment).
  int writeConfigFile();
  // The bytes writeConfigFile() writes for the widgets as they are now.
  std::string configText() const;
  // Why the fields cannot go to the visualiser; empty when they can.
  std::string refusal() const;
  // True when the log file name shown is this copy's own (the default, or
  // typed here, confirmed or not), false when it came from another copy.
  bool logNameIsOwn() const;

  void registerWidgets() override;
  void setControl(int state) override;
  void setUserName(char* name) override;
  void setCollabServerIp(const char* host) override;
  void setCollabServerPort(int port) override;
  void setInterfaceId(int n) override;

  // Widget callbacks; `data` is the window.
  static void hostCallback(Fl_Widget* w, void* data);
  static void portCallback(Fl_Widget* w, void* data);
  static void logCallback(Fl_Widget* w, void* data);
  static void sizeCallback(Fl_Widget* w, void* data);
  static void xCallback(Fl_Widget* w, void* data);
  static void yCallback(Fl_Widget* w, void* data);
  static void zCallback(Fl_Widget* w, void* data);
  static void colorCallback(Fl_Widget* w, void* data);
  // Visualize; also run by the key table when MONITOR arrives.
  static void monitorCallback(Fl_Widget* w, void* data);
  static void shareCallback(Fl_Widget* w, void* data);
  static void controlCallback(Fl_Widget* w, void* data);
  // Descriptor callbacks; `data` is the window.
  static void remoteEventCallback(int fd, void* data);
  static void internalEventCallback(int fd, void* data);

  // The window owns every widget below (null until drawWindow()).
  Fl_Window* window = nullptr;
  Fl_Input* perfDaemonIP = nullptr;
  Fl_Int_Input* perfDaemonPort = nullptr;
  Fl_Input* logfile = nullptr;
  Fl_Int_Input* noFlows = nullptr;
  Fl_Choice* xAxis = nullptr;
  Fl_Choice* yAxis = nullptr;
  Fl_Choice* zAxis = nullptr;
  Fl_Choice* color = nullptr;
  Fl_Button* monitor = nullptr;
  int windowWidth = 400;
  int windowHeight = 400;
  // Top edge of the next input row while the window is laid out.
  int yPos = 40;
  // Left edge of the input column.
  int xPosLeft = 150;
  // Axis descriptors, indexed by choice item.
  std::string params[NO_PARAMS];
  // The log file name this copy's user last gave (in the owner copy the
  // default at first, in a viewer copy none).
  std::string ownLogName;

 private:
  void visualize();
  void startVisualiser();
  void putText(const char* key, const char* text);
  void putItem(const char* key, const Fl_Choice* choice);
  const std::string& descriptorOf(const Fl_Choice* choice, int fallback) const;
  Fl_Input* addInput(Fl_Input* input, Fl_Callback* cb, const char* value);
  Fl_Choice* addChoice(int x, int y, const char* label, Fl_Callback* cb, int item);
};

#endif
