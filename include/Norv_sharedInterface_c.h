#ifndef NORV_SHAREDINTERFACE_C_H
#define NORV_SHAREDINTERFACE_C_H

class Fl_Group;
class Fl_Button;
class Fl_Check_Button;
class Fl_Output;
class Norv_collab_eventDBclient_c;
class Norv_internalClient_c;

// Base of every window that takes part in collaboration. It holds what the
// collaboration framework reads and changes on a window's behalf; the common
// steps a shared window takes live in Norv_sharedWindow.h.
class Norv_sharedInterface_c {
 public:
  // Roles and control states; also the constructor role of a window.
  static constexpr int IN_CONTROL = 1;
  static constexpr int NOT_IN_CONTROL = 2;
  static constexpr int LOCAL_ACCESS = 3;
  static constexpr int REMOTE_ACCESS = 4;
  static constexpr int SHARE_STATE_ON = 5;
  static constexpr int SHARE_STATE_OFF = 6;
  static constexpr int EVENT_CLIENT_ONLY = 1;
  static constexpr int REMOTE_EVENT = 7;
  static constexpr int LOCAL_EVENT = 8;

  // Keys of the per-host store and the session lists.
  static constexpr const char TPMETER_TEST_ID[] = "_tpmeter_test_id";
  static constexpr const char SNMP_QUERY_ID[] = "_snmp_query_id";
  static constexpr const char PERFMON_ID[] = "_perfmon_id";
  static constexpr const char COLLABORATE_PATH[] = "_collaborate";
  static constexpr const char USERNAME[] = "_username";
  static constexpr const char COLLAB_SERVER[] = "_collab_server";
  static constexpr const char COLLAB_PORT[] = "_collab_port";
  static constexpr const char CONNECTED[] = "_connected";
  static constexpr const char TPMETER_TEST_LIST[] = "_tpmeter_test_list";
  static constexpr const char PERFMON_LIST[] = "_perfmon_list";
  static constexpr const char SNMP_QUERY_LIST[] = "_snmp_query_list";
  static constexpr const char DEFAULT_EVENT[] = "_default_event";

  // 1 from a sent control request until its answer arrives.
  int waitingForControl = 0;
  // Working widgets; active while this copy is in control.
  Fl_Group* controlGroup = nullptr;
  // "Override Control" / "Request Control"; active while not in control.
  Fl_Button* controlButton = nullptr;
  // "Share View"; owner copy only.
  Fl_Check_Button* shareView = nullptr;
  Fl_Output* controller = nullptr;
  Fl_Output* owner = nullptr;
  // Owned copy, null until the per-host store relays it.
  char* userName = nullptr;
  // Window number on this host; 0 until the per-host counter answers.
  int id = 0;
  // Owned copy, null until relayed.
  char* collabServerIP = nullptr;
  int collabServerPort = 0;
  // LOCAL_ACCESS (owner copy) or REMOTE_ACCESS (viewer copy); never changes.
  int access = LOCAL_ACCESS;
  int controlState = IN_CONTROL;
  int shareState = SHARE_STATE_OFF;
  // The window path; owned.
  char* pathName = nullptr;
  char* userInControl = nullptr;
  // Owned by the window; null in windows that have none.
  Norv_collab_eventDBclient_c* eventClient = nullptr;
  Norv_internalClient_c* internalClient = nullptr;

  // Called back by the window's own code and by the per-host key table;
  // every one does nothing here.
  virtual void registerWidgets() {}
  virtual void setControl(int) {}
  virtual void setUserName(char*) {}
  virtual void setCollabServerIp(const char*) {}
  virtual void setCollabServerPort(int) {}
  virtual void setInterfaceId(int) {}
  // Takes ownership of `text` (new[]).
  virtual void announceEvent(double, char* text, int) { delete[] text; }
  virtual void sessionStarted() {}
  // Windows are destroyed as their own class; the destructor comes after
  // the callbacks so that their slots keep their order.
  virtual ~Norv_sharedInterface_c() = default;
};

#endif
