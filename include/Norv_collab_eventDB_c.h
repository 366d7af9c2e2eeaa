#ifndef NORV_COLLAB_EVENTDB_C_H
#define NORV_COLLAB_EVENTDB_C_H

#include <set>
#include <string>
#include <vector>

#include "TESSRAdb_client_c.h"
#include "TESSRAmisc_observer_c.h"

class Fl_Widget;
class Fl_Group;
class Norv_sharedInterface_c;
class Norv_collab_eventDBclient_c;
class TESSRAnet_udp_c;

// The key table of a key/value client: for every key a window registers it
// holds the widget and how a received value is applied to it. Attached to
// its client, it applies each value the client's process() stores.
class Norv_eventHandler_c : public TESSRAmisc_observer_c {
 public:
  // Widget kinds.
  static constexpr int INPUT_TYPE = 10;
  static constexpr int RADIO_BUTTON_TYPE = 11;
  static constexpr int CHECK_BUTTON_TYPE = 12;
  static constexpr int BROWSER_TYPE = 13;
  static constexpr int NORMAL_BUTTON_TYPE = 14;
  static constexpr int OUTPUT_TYPE = 15;
  static constexpr int CONTROL_TYPE = 17;
  static constexpr int CHOICE_TYPE = 18;
  static constexpr int SELF = 16;
  static constexpr int OK = 1;
  static constexpr int FAILED = -1;
  static constexpr const char SET[] = "_set";
  static constexpr const char UNSET[] = "_unset";
  static constexpr const char CONTROL_REQUEST[] = "_control_request";
  static constexpr const char CONTROL_GRANTED[] = "_control_granted";
  static constexpr const char CONTROL_DENIED[] = "_control_denied";
  static constexpr const char OVERRIDE_CONTROL[] = "_override_control";
  static constexpr const char KEYLIST[] = "KEYLIST";

  using KeyCallback = void (*)(char*, void*);

  Norv_eventHandler_c() = default;
  ~Norv_eventHandler_c() override;
  Norv_eventHandler_c(const Norv_eventHandler_c&) = delete;
  Norv_eventHandler_c& operator=(const Norv_eventHandler_c&) = delete;

  // Makes n slots (dropping any earlier registration).
  virtual void setNoWidgets(int n);
  // Registers a key in the next slot. Without slots the program ends (exit
  // status 1); a null key or a full table gives FAILED.
  int manage(const char* key, Fl_Widget* widget, int kind, int doSelf, void* userData,
             KeyCallback callback);
  // Marks every slot of the key as holding data (listed in the KEYLIST).
  void keyEntryMade(const char* key);
  // A new KEYLIST record in `data` (size + 1 bytes, last one 0, the caller
  // delete[]s it); `size` does not count the last byte.
  void packKeyList(char*& data, int& size);

  void update(TESSRAmisc_subject_c* subject) override;
  // Applies a received value to slot i. Does not take `value`.
  void handleWidget(Norv_collab_eventDBclient_c* client, int i, char* value, int size, char* path);

  void setAccess(int a) { access = a; }
  int getAccess() const { return access; }
  void triggerThisUI(Norv_sharedInterface_c* ui) { thisUI = ui; }
  // Group (or control button) to keep; the table takes no other action.
  void setActiveGroup(Fl_Widget* group);
  void setInactiveGroup(Fl_Widget* group);
  void setCommonPool(const char* key);
  // The catch-up callback of "KEYLIST"; marks the catch-up as started.
  KeyCallback getKeyListTrigger();
  // Puts the first input whose text differs from the stored value.
  void updateLatestInput(Norv_collab_eventDBclient_c* client);
  // Handles a received control message for the window of this table.
  void readControlMsg(Norv_collab_eventDBclient_c* client, char* message, char* key, char* path);
  // The control message a viewer copy found stored while catching up: an
  // override makes it give up the token (or its wait for it), without an
  // answer; any other message is past and changes nothing.
  void takeStoredControl(const char* message);

  // The other radio keys of the group (the same parent widget) of `key`.
  std::vector<std::string> radioSiblings(const char* key) const;
  // This copy is joining again after its connection was lost: each action
  // key (do-self, no widget state) that holds a value has run for it
  // already, so the one time that value comes again (the catch-up or the
  // owner's re-share) it runs nothing. An empty value for the key (another
  // action replaced it meanwhile) ends the wait.
  void expectReplays(Norv_collab_eventDBclient_c* client);

  int getNumberOfKeys() const { return widgetNo; }
  const char* getKeyName(int i) const;
  int getKind(int i) const;
  int isCatchUpDone() const { return gotOldData; }
  // A do-self key whose kind carries no widget state: its value only says
  // "run it" (Start, Kill, Visualize), so every value that arrives runs it.
  bool isActionKey(int i) const;
  // An action key or the control key: its value is an event, not state, and
  // sending it again would make the other copies act on it again.
  bool isEventKey(int i) const;
  // The session list key given to setCommonPool: marked when the window is
  // published, but stored at the session path, not the window's.
  bool isSessionListKey(int i) const;
  // The key control messages last came under ("_control" before any).
  const char* getControlKey() const { return controlKey.c_str(); }
  // First slot of the key, or -1.
  int findSlot(const char* key) const;

 protected:
  bool hasSlots() const { return numberOfWidgets > 0; }
  int appendSlot(const char* key, Fl_Widget* w, int kind, int doSelf, void* data, KeyCallback cb);
  void applyByKind(Norv_collab_eventDBclient_c* client, int i, char* value, char* path);
  void runKeyCallback(int i, char* value);
  bool isExpectedReplay(int i, const char* value, int size);

  std::vector<std::string> widgetName;
  std::vector<Fl_Widget*> widget;
  std::vector<int> DO_SELF_CALLBACK;
  std::vector<void*> userData;
  std::vector<KeyCallback> userCallback;
  std::vector<int> typeOfHandling;
  std::vector<Fl_Widget*> activeGroups;
  std::vector<Fl_Widget*> inactiveGroups;
  std::vector<int> HAS_DATA;
  // Per slot: the value whose one repetition runs nothing ("" for none).
  std::vector<std::string> replayOf;
  int widgetNo = 0;
  int numberOfWidgets = 0;
  int gotOldData = 0;
  int access = 3;  // Norv_sharedInterface_c::LOCAL_ACCESS
  int noActiveGroups = 0;
  int noInactiveGroups = 0;
  const char* remoteUIList = nullptr;
  Norv_sharedInterface_c* thisUI = nullptr;
  KeyCallback callbackType = nullptr;
  std::string controlKey = "_control";
};

// A window's client of the collaboration server. Every put lands in the
// local record store and, while the window is shared, goes to the server;
// values from the server come back through the key table.
class Norv_collab_eventDBclient_c : public TESSRAdb_client_c {
 public:
  static constexpr int CONNECTED = 13;
  static constexpr int NOT_CONNECTED = 14;
  static constexpr int ALREADY_CONNECTED = 17;
  static constexpr int EVENTDB_SERVER_PORT = 8778;
  static constexpr int SEND_DATA = 15;
  static constexpr int RECEIVE_DATA = 16;
  // Most keys a key list or session list read from the server may name.
  static constexpr int MAX_LISTED_KEYS = 256;
  static constexpr int MAX_LIST_ENTRIES = 256;
  static constexpr int MAX_NAME_LENGTH = 1024;

  explicit Norv_collab_eventDBclient_c(int unused);
  ~Norv_collab_eventDBclient_c() override;

  int initDB(const char* name);
  // A null path ends the program (exit status 1).
  void setPath(const char* newPath);
  const char* getPath() const { return hasPath ? path.c_str() : nullptr; }
  int initConnection(const char* host, int port);
  int put(const char* path, const char* key, const char* data, int len);
  // Puts the value under `key` after an empty value under each of
  // `replaced` that holds one, so that the session stores only the latest
  // of them (an empty value changes no widget anywhere and runs nothing).
  int putReplacing(const char* path, const char* key, const char* data, int len,
                   const std::vector<std::string>& replaced);
  // Sets a radio key ("_set") in place of the other radio keys of its group,
  // so the session never stores two set radios of a group.
  int putRadioSet(const char* path, const char* key);
  int shareMyStuff(const char* host, int port, int mode);
  void dontShareNow();
  // Sends KEYLIST and every key it lists (a key emptied on purpose as an
  // empty value, so the server drops it too), for a server that may have
  // lost what it stored: each action goes again (copies that ran it skip
  // one repetition, Norv_eventHandler_c::expectReplays); an earlier control
  // message only when it was put while it could not be sent.
  void sendAllKeyValues();
  int updateServer(const char* key);
  static void getAllKeys(char* value, void* client);
  void addToCommonPool(int fresh);
  void sendLatestInput();
  void sendControlRequest(const char* key);
  void setNoWidgets(int n);
  int manage(const char* key, Fl_Widget* widget, int kind, int doSelf, void* userData,
             void (*callback)(char*, void*));
  void setAccess(int a);
  void setActiveGroup(Fl_Widget* group);
  void setInactiveGroup(Fl_Widget* group);
  void triggerThisUI(Norv_sharedInterface_c* ui);
  void setCommonPool(const char* key);
  void setRemoteListener(void (*callback)(int, void*)) { remoteEventCallback = callback; }
  void attachListener();

  // Reads what the server sent and applies it. Returns the toolkit's
  // result; when the connection is gone the client is not connected any
  // more (connectStatus), so that a later share connects again.
  int processMessages();
  // True once the connection to the server was found lost.
  bool connectionLost() const { return lost; }

  Norv_eventHandler_c* getListener() { return listener; }
  const std::vector<char>& getKeyListData() const { return keyListData; }
  int getKeyListSize() const { return keyListSize; }

  int shareState;
  int connectStatus;

 protected:
  // The table whose marks make up this client's KEYLIST.
  Norv_eventHandler_c* keyListTable() { return keyTable ? keyTable : listener; }
  const Norv_eventHandler_c* keyListTable() const { return keyTable ? keyTable : listener; }
  int putLocked(const char* p, const char* key, const char* data, int len, bool& wasNew);
  bool sendPutMessage(const char* p, const char* key, const char* data, int len);
  int storeValue(const char* p, const char* key, const char* data, int len, bool& wasNew);
  // Fetches every listed key; while a viewer copy catches up, its control
  // key is read at once (catchUpControl) instead.
  void fetchListedKeys(const char* record, int size, bool catchingUp);
  void catchUpControl(const char* key);
  void sendKeyValues(bool serverKeptItsStore);
  bool isResent(const std::string& key, bool serverKeptItsStore, const std::set<std::string>& unsent) const;
  void sendRemoval(const char* key);
  void refreshKeyList();
  void noteUnsentEvent(const char* key);

  std::string path;
  bool hasPath = false;
  int noKeys = 0;
  std::vector<char> keyListData;
  int keyListSize = 0;
  Norv_eventHandler_c* listener = nullptr;
  Norv_eventHandler_c* keyTable = nullptr;  // not owned; null = listener
  const char* remoteUIList = nullptr;
  Norv_sharedInterface_c* thisUI = nullptr;
  void (*remoteEventCallback)(int, void*) = nullptr;
  bool listenerAttached = false;
  bool lost = false;
  bool joinedBefore = false;
  // Event keys (actions, control messages) put while they could not be
  // sent: the next share sends them, the only ones of their kind it sends
  // to a server that kept its store.
  std::set<std::string> unsentEvents;
};

#endif
