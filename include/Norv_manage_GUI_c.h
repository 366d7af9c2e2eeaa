#ifndef NORV_MANAGE_GUI_C_H
#define NORV_MANAGE_GUI_C_H

#include <FL/Fl_Widget.H>

#include <string>
#include <vector>

#include "Norv_manage_queryMIB_c.h"
#include "Norv_sharedInterface_c.h"

class Fl_Window;
class Fl_Input;
class Fl_Check_Button;
class Fl_Button;
class Fl_Multiline_Output;
class Fl_Select_Browser;

// The shared SNMP query window: the user names an agent and its community,
// picks a variable from the list in ".mibobjects", and sees its current
// value (through the SNMP query daemon) and its description (from the MIB
// description table). For a Counter or INTEGER variable, "Toggle
// Monitoring" starts a graph program for it, and clearing the box sends
// that program the kill command, as closing the window does for all of
// them. Every copy of a shared window starts and stops graph programs of
// its own, on its own host.
class Norv_manage_GUI_c : public Norv_sharedInterface_c {
 public:
  // Keys of the window's path.
  static constexpr const char HOST[] = "_host";
  static constexpr const char COMMUNITY[] = "_community";
  static constexpr const char MIB_VAR[] = "_mib_var";
  static constexpr const char DESCRIPT[] = "_descript";
  static constexpr const char RESULT[] = "_result";
  static constexpr const char NEW_VALUE[] = "_new_value";
  static constexpr const char MONITOR[] = "_monitor";
  // The list entries of every variable being monitored, as decimal numbers
  // separated by blanks ("" for none): put by the copy that toggles
  // monitoring, so that a copy that joins late, or again, runs a graph
  // program for each of them and for no other.
  static constexpr const char MONITORED[] = "_monitored";
  static constexpr const char CONTROL[] = "_control";
  // Entries of the variable list that can be queried.
  static constexpr int NO_MIB_VARIABLES = 33;
  // Bytes of one variable-name slot (names of at most 63 characters).
  static constexpr int MIB_NAME_SIZE = 64;
  // The variable list, in the CONFIG folder of the installation.
  static constexpr const char MIBOBJECTS_FILE[] = ".mibobjects";

  // IN_CONTROL builds the owner copy, NOT_IN_CONTROL a viewer copy.
  // Connects the per-host client; waits until the per-host server answers.
  explicit Norv_manage_GUI_c(int control);
  ~Norv_manage_GUI_c() override;
  Norv_manage_GUI_c(const Norv_manage_GUI_c&) = delete;
  Norv_manage_GUI_c& operator=(const Norv_manage_GUI_c&) = delete;

  // Null: the default path "<host>_snmp_query_<number>"; otherwise a copy
  // of `name` (a viewer copy takes the shared window's path this way before
  // drawAndManage()). Either way handed on to the query client (which gives
  // it to its graph programs) and to the collaboration client.
  void setPath(char* name);

  // Builds and shows the window, then runs the event loop until every
  // window of the process is closed; returns the loop's result.
  int drawAndManage();
  // drawAndManage() without the event loop: builds the window, loads the
  // variable list and the MIB table, registers the keys and shows it.
  // Ends the process (status 1) when ".mibobjects" or ".data" is missing.
  void drawWindow();

  // Fills the name slots from ".mibobjects": slot k holds the first word of
  // line k, so that list entry k and slot k always name the same variable
  // (a blank line leaves its slot empty; a word longer than 63 characters
  // is cut, with a line on standard error). Prints "\nError opening
  // .mibobjects file \n" and ends the process with status 1 when the file
  // does not open.
  void buildMIBObjectList();

  void registerWidgets() override;
  void setControl(int state) override;
  void setUserName(char* name) override;
  void setCollabServerIp(const char* name) override;
  void setCollabServerPort(int port) override;
  void setInterfaceId(int thisId) override;

  // Widget callbacks; `data` is the window.
  static void hostCallback(Fl_Widget* w, void* data);
  static void secretCallback(Fl_Widget* w, void* data);
  static void selectCallback(Fl_Widget* w, void* data);
  static void submitCallback(Fl_Widget* w, void* data);
  // Toggle Monitoring; also run by the key table when MONITOR arrives.
  static void monitorCallback(Fl_Widget* w, void* data);
  // Run by the key table when MONITORED arrives; `data` is the window.
  static void monitoredCallback(char* value, void* data);
  static void shareCallback(Fl_Widget* w, void* data);
  static void controlCallback(Fl_Widget* w, void* data);
  // The window's close request (a window manager's close, or Escape): the
  // kill command to every graph program of this copy, then the window
  // hides. Nothing is put: the other copies of a shared window go on.
  static void closeCallback(Fl_Widget* w, void* data);
  // Run by the query client when a graph program of this copy ended by
  // itself (its user closed the graph view): the variable's mark clears in
  // this copy only, so that one click starts it again. Nothing is put: like
  // closing this window, it is this copy's own act. `data` is the window.
  static void graphEndedCallback(const char* var, void* data);
  // Descriptor callbacks; `data` is the window.
  static void remoteEventCallback(int fd, void* data);
  static void internalEventCallback(int fd, void* data);

  // The window owns every widget below (null until drawWindow()).
  Fl_Window* window = nullptr;
  Fl_Input* host = nullptr;
  // An Fl_Secret_Input: the community is shown masked.
  Fl_Input* community = nullptr;
  Fl_Input* newValue = nullptr;
  Fl_Check_Button* monitor = nullptr;
  int windowHeight = 550;
  int windowWidth = 590;
  int xPosLeft = 85;
  int xPosCenter = 150;
  int xPosRight = 300;
  int yPos = 30;
  Fl_Button* submitButton = nullptr;
  Fl_Multiline_Output* resultText = nullptr;
  Fl_Multiline_Output* OID_descript = nullptr;
  Fl_Select_Browser* MIBbrowser = nullptr;
  // Declared before the name slots so that it is built first: it reads and
  // prints the daemon host before the per-host client is connected.
  Norv_snmpQueryClient_c query;
  // Slot k-1 holds the name of list entry k; "" when the file has none.
  char mibVariables[NO_MIB_VARIABLES][MIB_NAME_SIZE] = {};
  // Slot k-1: 1 while this copy monitors the variable of list entry k.
  int ifMonitored[NO_MIB_VARIABLES] = {};

 private:
  void putText(const char* key, const char* text);
  void loadVariableList();
  void pickVariable();
  void showPending(int slot, const Norv_snmpObject_c& record);
  void showAnswer(const Norv_snmpObject_c& object);
  void showSharedEntry();
  std::string noDaemonText() const;
  void showMonitoring(int slot, const std::string& syntax);
  void toggleMonitoring();
  bool startMonitoringSlot(int slot);
  void stopMonitoringSlot(int slot);
  void graphEnded(const char* var);
  void close();
  std::string monitoredList() const;
  void followMonitored(const char* list);
  static std::vector<std::string> readVariableLines(bool& opened);
  // Set once the user has closed the window, which is never shown again.
  bool windowClosed = false;
};

#endif
