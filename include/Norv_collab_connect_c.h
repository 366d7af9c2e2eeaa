#ifndef NORV_COLLAB_CONNECT_C_H
#define NORV_COLLAB_CONNECT_C_H

#include <string>
#include <vector>

#include "Norv_sharedInterface_c.h"

class Fl_Widget;
class Fl_Window;
class Fl_Input;
class Fl_Button;
class Fl_Multiline_Output;
class Fl_Select_Browser;

// The window where the user of a host joins a collaborative session: it
// connects to the session server, tells every window of the host through the
// per-host store, keeps the session's user list and chat, and starts a viewer
// program for every window that another host shares.
//
// Everything it receives from the session server is bounded: at most
// MAX_LIST_SLOTS users and remote windows are kept, longer or malformed
// records are dropped with one line on standard error. Viewer programs get
// the window path as their only argument, from an argument vector (no shell).
class Norv_collab_connect_c : public Norv_sharedInterface_c {
 public:
  static constexpr int DEFAULT_CONNECTION_PORT = 8778;
  // The window's own connection state (not the client's result code 13).
  static constexpr int CONNECTED = 2;
  static constexpr int LOCAL_MESSAGE = 4;
  static constexpr int REMOTE_MESSAGE = 5;
  static constexpr const char NEW_MESSAGE[] = "_new_message";
  static constexpr const char USERNAME_LIST[] = "_user_list";

  // Slots of the user list and of the record of remote windows.
  static constexpr int MAX_LIST_SLOTS = 256;
  // Most history the white board keeps; a line that would pass it empties
  // the board first.
  static constexpr int MAX_WHITE_BOARD = 256 * 1024;
  static constexpr int windowWidth = 435;
  static constexpr int windowHeight = 460;

  // Connects the per-host client; waits until the per-host server answers.
  Norv_collab_connect_c();
  ~Norv_collab_connect_c() override;
  Norv_collab_connect_c(const Norv_collab_connect_c&) = delete;
  Norv_collab_connect_c& operator=(const Norv_collab_connect_c&) = delete;

  // Builds and shows the window, then runs the event loop until every
  // window of the process is closed; returns the loop's result.
  int drawAndManage();
  // drawAndManage() without the event loop: builds the window, registers
  // the keys and shows it.
  void drawWindow();

  // Widget callbacks; `data` is the window. The server and port fields are
  // read at Connect; their edits alone tell the host nothing. A Port that
  // is no port (norvReadPort) is refused naming the field, before any
  // server is asked.
  static void hostCallback(Fl_Widget* w, void* data);
  static void portCallback(Fl_Widget* w, void* data);
  static void connectCallback(Fl_Widget* w, void* data);
  static void userNameCallback(Fl_Widget* w, void* data);
  static void sendCallback(Fl_Widget* w, void* data);

  // Key callbacks of the collaboration client's key table; `data` is the
  // window. They run inside the client's process().
  static void refreshUserNames(char* value, void* data);
  static void newMsgCallback(char* value, void* data);
  static void newInterfaceCallback(char* value, void* data);

  // Descriptor callbacks; `data` is the window.
  static void remoteEventCallback(int fd, void* data);
  static void internalEventCallback(int fd, void* data);

  void registerEvents();
  void broadcastUserList();
  void showUserList();
  void processAndDisplayMsg(int kind);
  void createNewInterface(char* path, char* hostName, char* listKey);

  // The records the session server relays, read without touching the
  // window. A user list: its names, each up to its first NUL, at most
  // MAX_LIST_SLOTS (the rest cut, with a line on standard error). A session
  // list: its texts, path and host of each shared window in turn, each up to
  // its first NUL. False (nothing read) for a malformed record.
  static bool parseUserList(const char* value, int size, std::vector<std::string>& names);
  static bool parseSessionList(const char* value, int size, std::vector<std::string>& texts);

  int noUsers() const { return static_cast<int>(userList.size()); }
  int noRemoteUIs() const { return static_cast<int>(pathList.size()); }

  Fl_Window* window = nullptr;
  Fl_Input* host = nullptr;
  Fl_Input* port = nullptr;
  Fl_Button* connect = nullptr;
  Fl_Input* nick = nullptr;
  Fl_Multiline_Output* chatWindow = nullptr;
  Fl_Select_Browser* users = nullptr;
  Fl_Input* message = nullptr;
  Fl_Button* send = nullptr;

  // This window's user name (the base's userName is the relayed one and
  // stays unused here); the host name until Set.
  std::string userName;
  int connectStatus = 0;
  // The last chat record received, as it arrived.
  std::vector<char> recvMessage;
  // The chat history, every line.
  std::string whiteBoard;
  int portNo = DEFAULT_CONNECTION_PORT;
  std::vector<std::string> userList;
  // Window paths already seen in a session list, and the host of each.
  std::vector<std::string> pathList;
  std::vector<std::string> hostList;

 private:
  void buildServerFrame();
  void buildChat();
  void joinSession(const std::string& server, const std::string& portText);
  void takeUserName(const std::string& name);
  void readUserList(const char* value, int size);
  void readSessionList(const char* value, int size, const std::string& listKey);
  void appendToWhiteBoard(const std::string& line, bool fromNotice);
  void lostSession();
  void say(const char* text, bool fromNotice);
};

#endif
