#ifndef NORV_TEST_WINDOW_H
#define NORV_TEST_WINDOW_H

// A small shared window for tests, built on the same steps as the system's
// shared windows: two inputs, a check button, a choice, a do-self button, a
// pair of radio buttons and a list, plus Share View and the control button.

#include <string>
#include <vector>

#include "Norv_sharedInterface_c.h"
#include "Norv_sharedWindow.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Window.H>

class Norv_testWindow_c : public Norv_sharedInterface_c {
 public:
  static constexpr const char CONTROL[] = "_control";
  static constexpr const char FIRST[] = "_first";
  static constexpr const char SECOND[] = "_second";
  static constexpr const char CHECK[] = "_check";
  static constexpr const char CHOICE[] = "_choice";
  static constexpr const char DOSELF[] = "_doself";
  static constexpr const char RADIO_A[] = "_radio_a";
  static constexpr const char RADIO_B[] = "_radio_b";
  static constexpr const char LIST[] = "_list";
  static constexpr const char TEST_WINDOW_ID[] = "_testwin_id";
  static constexpr const char TEST_WINDOW_LIST[] = "_testwin_list";
  static const Norv_windowKind kind;

  explicit Norv_testWindow_c(int role);
  // A window of another kind (its own counter and session list).
  Norv_testWindow_c(int role, const Norv_windowKind& otherKind);
  ~Norv_testWindow_c() override;

  void setPath(const char* path);
  // Builds and shows the window; drawAndManage() also runs the event loop.
  void build();
  int drawAndManage();

  void registerWidgets() override;
  void setControl(int state) override { controlState = state; }
  void setUserName(char* name) override;
  void setCollabServerIp(const char* host) override;
  void setCollabServerPort(int port) override;
  void setInterfaceId(int newId) override;
  void announceEvent(double time, char* text, int eventKind) override;
  void sessionStarted() override { ++sessionsStarted; }

  static void shareCallback(Fl_Widget*, void* data);
  static void controlCallback(Fl_Widget*, void* data);
  static void remoteEventCallback(int, void* data);
  static void internalEventCallback(int, void* data);
  static void inputCallback(Fl_Widget* w, void* data);
  static void checkCallback(Fl_Widget* w, void* data);
  static void choiceCallback(Fl_Widget* w, void* data);
  static void doSelfCallback(Fl_Widget* w, void* data);
  static void radioCallback(Fl_Widget* w, void* data);
  static void listCallback(Fl_Widget* w, void* data);

  // What a user does: changes a widget and lets its callback run.
  void typeInto(int which, const char* text);
  void setCheck(int on);
  void pickChoice(int item);
  void pressDoSelf();
  // 'a' or 'b'.
  void pickRadio(char which);
  void pickLine(int line);
  void toggleShare();
  void pressControl();

  // One line describing every widget and state field (for the tests).
  std::string describe() const;

  Fl_Window* window = nullptr;
  Fl_Input* first = nullptr;
  Fl_Input* second = nullptr;
  Fl_Check_Button* check = nullptr;
  Fl_Choice* choice = nullptr;
  Fl_Button* doSelf = nullptr;
  Fl_Button* radioA = nullptr;
  Fl_Button* radioB = nullptr;
  Fl_Select_Browser* list = nullptr;
  int doSelfRuns = 0;
  int inputCallbacks = 0;
  int sessionsStarted = 0;
  // Tell the user each event text received from the per-host store in a
  // message box, as a window that reports events would.
  bool showEvents = false;
  std::vector<std::pair<double, std::string>> events;

 private:
  const Norv_windowKind& myKind;
  void putWidget(const char* key, const char* value);
};

#endif
