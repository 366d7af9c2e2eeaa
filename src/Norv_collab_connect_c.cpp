/*
 * Runs the window through which a user joins a collaboration session, chats in it and gets viewers
 * for windows that other hosts share. Two clients carry the data: eventClient talks to the session
 * server under COLLABORATE_PATH, while internalClient passes the server, port and user name to the
 * other windows of this host. drawWindow builds the widgets and registers the keys, and Connect
 * leads to joinSession, which starts watching the session socket. From then on incoming values
 * reach the static key callbacks, which read the full record back from eventClient, check it and
 * update the lists, the chat board or the viewers. lostSession undoes the connection so that
 * Connect can be pressed again.
 */
#include "Norv_collab_connect_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Window.H>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "Norv_programOptions.h"
#include "Norv_recordReader.h"
#include "Norv_sharedWindow.h"
#include "TESSRAdb_server_c.h"
#include "TESSRAinit.h"
#include "TESSRAnet_datapack_c.h"

namespace {

constexpr char kTitle[] = "Norv Collaborate - Connection UI";
constexpr char kInternalsCache[] = "Norv_INTERNALS";
// Size of the key table. registerEvents takes five slots and the client's setNoWidgets one more
// for its key list; a manage() beyond the size is refused with a message on stderr.
constexpr int kRegisteredKeys = 20;

constexpr char kAlreadyConnected[] = "You are already connected";
constexpr char kConnectFailed[] = "Connection failed-check if the server is running";
constexpr char kNowConnected[] = "You are now in a collaborative session, connected to ";
constexpr char kNowConnectedTail[] = ". \nYou can choose the inerfaces you like to share";
constexpr char kNotConnected[] = "Not yet connected to a collaborative session";
constexpr char kSaySomething[] = "Well, say something to send!";
constexpr char kBoardFull[] = "\nThe white board is running out of history, deleting history";
constexpr char kSessionLost[] =
    "The connection to the collaboration server was lost. Press Connect again once it runs.";

using Client = Norv_collab_eventDBclient_c;
using Base = Norv_sharedInterface_c;

// The viewer program of each session list.
struct ViewerProgram {
  const char* listKey;
  const char* program;
};
constexpr ViewerProgram kViewers[] = {
    {Base::TPMETER_TEST_LIST, "benchpeer"},
    {Base::SNMP_QUERY_LIST, "mibpeer"},
    {Base::PERFMON_LIST, "flowpeer"},
};

const char* viewerProgramFor(const std::string& listKey) {
  for (const ViewerProgram& v : kViewers)
    if (listKey == v.listKey) return v.program;
  // A list without a viewer is no error: createNewInterface still records the window but starts
  // nothing.
  return nullptr;
}

// A window path reaches the viewer as its only argument. One that starts
// with '-' would be read as an option and change what the viewer does.
bool isSafeArgument(const std::string& path) { return !path.empty() && path[0] != '-'; }

// Why the Port field holds no port; no connection is tried then.
std::string portRefusal(const std::string& text) {
  return "Port must be a whole number from 1 to 65535; \"" + text + "\" is not.\nNo connection was tried.";
}

// The chat record with its trailing zero byte.
std::vector<char> packChatRecord(const std::string& name, const std::string& text) {
  // Two length fields, both texts and one more byte: for "ann" and "hi" that is sizeof_int(2) + 3
  // + 2 + 1. The buffer starts zero-filled and the packing stops one byte short of its end, which
  // leaves the trailing zero.
  const int size = TESSRAnet_datapack_c::sizeof_int(2) + static_cast<int>(name.size() + text.size()) + 1;
  std::vector<char> out(static_cast<size_t>(size), '\0');
  TESSRAnet_datapack_c pack;
  pack.initPack(out.data(), size);
  // Name first, then text, each after its length: processAndDisplayMsg reads them back in this
  // order.
  pack.packInt(static_cast<int>(name.size()));
  pack.pack(name.data(), static_cast<int>(name.size()));
  pack.packInt(static_cast<int>(text.size()));
  pack.pack(text.data(), static_cast<int>(text.size()));
  return out;
}

// The window behind the user data of its callbacks.
Norv_collab_connect_c* windowOf(void* data) { return static_cast<Norv_collab_connect_c*>(data); }

// A received text ends at its first NUL, as the writer's C string did.
std::string upToNul(const std::string& text) { return std::string(text.c_str()); }

void putText(Norv_internalClient_c* client, const char* key, const std::string& text) {
  // The extra byte sends the terminating zero along, so that the receiver can use the value as a C
  // string.
  client->put(Norv_internalClient_c::DEFAULT_PATH, key, text.c_str(), static_cast<int>(text.size()) + 1);
}

}  // namespace

Norv_collab_connect_c::Norv_collab_connect_c() {
  userName = norvHostName();
  TESSRAinit();
  pathName = new char[20];
  std::snprintf(pathName, 20, "%s", COLLABORATE_PATH);
  eventClient = new Client(0);
  internalClient = new Norv_internalClient_c(0);
  eventClient->setPath(COLLABORATE_PATH);
  internalClient->init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, kInternalsCache,
                       TESSRAdb_server_c::DEFAULT_UDP_REFLECTOR_PORT);
  controlState = IN_CONTROL;
}

Norv_collab_connect_c::~Norv_collab_connect_c() {
  // The watches go before the clients that own the sockets.
  norvwin::destroy(this);
  // FLTK groups own their children, so this also frees the fields, buttons and lists inside the
  // window.
  delete window;
}

// ---------------------------------------------------------------------------
// The window

void Norv_collab_connect_c::buildServerFrame() {
  // A new group becomes FLTK's current group and takes in the widgets created after it, up to its
  // end().
  auto* frame = new Fl_Group(60, 25, 350, 121);
  frame->box(FL_THIN_DOWN_FRAME);
  host = new Fl_Input(140, 42, 200, 25, "Server\nName");
  host->when(FL_WHEN_RELEASE);
  host->callback(hostCallback, this);
  port = new Fl_Input(140, 77, 200, 25, "Port");
  port->value("8778");
  port->when(FL_WHEN_RELEASE);
  port->callback(portCallback, this);
  connect = new Fl_Button(215, 112, 70, 25, "Connect");
  connect->callback(connectCallback, this);
  // Hands the current group back to the outer frame, so that the chat widgets are added there and
  // not in here.
  frame->end();
}

void Norv_collab_connect_c::buildChat() {
  nick = new Fl_Input(60, 162, 200, 25, "User\nName");
  nick->value(userName.c_str());
  auto* set = new Fl_Button(280, 162, 40, 25, "Set");
  set->callback(userNameCallback, this);
  chatWindow = new Fl_Multiline_Output(60, 217, 255, 180, "Messages");
  chatWindow->align(FL_ALIGN_TOP);
  // A chat line longer than the board continues on the next row instead of
  // running out of sight past the edge.
  chatWindow->wrap(1);
  users = new Fl_Select_Browser(335, 217, 80, 180, "Users");
  users->align(FL_ALIGN_TOP);
  // Names come from other hosts: show them as they stand, never as
  // browser formatting.
  users->format_char(0);
  message = new Fl_Input(60, 412, 255, 25, "Enter\nmsg");
  message->when(FL_WHEN_ENTER_KEY);
  // Enter in the field and the Send button share one callback, so both ways of sending follow the
  // same checks.
  message->callback(sendCallback, this);
  send = new Fl_Button(335, 412, 55, 25, "Send");
  send->callback(sendCallback, this);
}

void Norv_collab_connect_c::drawWindow() {
  window = new Fl_Window(windowWidth, windowHeight);
  auto* frame = new Fl_Group(10, 10, 415, 440);
  frame->box(FL_THIN_DOWN_FRAME);
  buildServerFrame();
  buildChat();
  frame->end();
  window->resizable(window);
  window->end();

  // The list starts with this user's own name. takeUserName later finds the entry to rename by
  // looking for that name.
  userList.assign(1, userName);
  showUserList();
  // Comes after the widgets are built, because the registered callbacks fill the user list and the
  // chat board.
  registerEvents();

  // show(argc, argv) names only the first window a process shows (the
  // launcher's own, when the launcher opens this one): title and class are
  // set here so that they hold either way.
  window->xclass(kTitle);
  window->copy_label(kTitle);
  // show() wants a writable char* array, which the constant title cannot supply, hence this static
  // copy.
  static char title[sizeof kTitle];
  std::memcpy(title, kTitle, sizeof kTitle);
  static char* argv[] = {title, nullptr};
  window->show(1, argv);
}

// Returns once the windows of the process are closed, since Fl::run() loops until then.
int Norv_collab_connect_c::drawAndManage() {
  drawWindow();
  return Fl::run();
}

void Norv_collab_connect_c::registerEvents() {
  // Has to come before the manage() calls: it empties the key table and sets its size, so calling
  // it later would drop the keys registered below.
  eventClient->setNoWidgets(kRegisteredKeys);
  // SELF with a null widget means that no value is written into a widget; a notice for the key
  // just runs the callback, with this window as its data.
  eventClient->manage(USERNAME_LIST, nullptr, Norv_eventHandler_c::SELF, 0, this, refreshUserNames);
  eventClient->manage(NEW_MESSAGE, nullptr, Norv_eventHandler_c::SELF, 0, this, newMsgCallback);
  for (const char* list : {TPMETER_TEST_LIST, PERFMON_LIST, SNMP_QUERY_LIST})
    eventClient->manage(list, nullptr, Norv_eventHandler_c::SELF, 0, this, newInterfaceCallback);
  eventClient->triggerThisUI(this);
  internalClient->triggerThisUI(this);
  // The internal socket is watched from the start, the session socket only from joinSession on.
  Fl::add_fd(internalClient->getClientSockFd(), FL_READ, internalEventCallback, this);
}

// fromNotice is true when the caller is working on incoming session data. The message then goes
// through norvMessageLater instead of opening from within that processing.
void Norv_collab_connect_c::say(const char* text, bool fromNotice) {
  if (fromNotice) {
    norvMessageLater(text, window ? window->label() : nullptr);
  } else {
    norvMessage(text);
  }
}

// ---------------------------------------------------------------------------
// Server, port and Connect

// The fields reach the host's windows only with a successful Connect
// (joinSession): an edit, or a server that does not answer, must not move
// the windows of this host away from the session they share through, nor
// the edit of a second connection window the session of the first.
void Norv_collab_connect_c::hostCallback(Fl_Widget*, void*) {}

void Norv_collab_connect_c::portCallback(Fl_Widget*, void*) {}

void Norv_collab_connect_c::connectCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(kTitle);
  auto* self = windowOf(data);
  if (self->connectStatus == CONNECTED) {
    norvMessage(kAlreadyConnected);
    return;
  }
  const std::string server = self->host->value();
  const std::string portText = self->port->value();
  int portNo = 0;
  if (!norvReadPort(portText.c_str(), portNo)) {
    norvMessage(portRefusal(portText).c_str());
    return;
  }
  self->portNo = portNo;
  // After a failed attempt connectStatus is unchanged and the fields stay editable, so the user
  // can correct them and press Connect again.
  if (self->eventClient->initConnection(server.c_str(), self->portNo) != Client::OK) {
    norvMessage(kConnectFailed);
    return;
  }
  norvMessage((kNowConnected + server + kNowConnectedTail).c_str());
  self->joinSession(server, portText);
}

void Norv_collab_connect_c::joinSession(const std::string& server, const std::string& portText) {
  connectStatus = CONNECTED;
  // The client keeps a status of its own beside the window's. Its processMessages() takes a plain
  // FAILED for a lost connection only while this one is not NOT_CONNECTED.
  eventClient->connectStatus = Client::CONNECTED;
  // put() sends to the server only while sharing is on. Set any later, the broadcastUserList()
  // below would reach the local store and nobody else.
  eventClient->shareState = SHARE_STATE_ON;
  // The fields show the server this host's windows share through until the
  // session is lost.
  host->deactivate();
  port->deactivate();
  // The listener must be in place before the fetches below, whose answers arrive through it. A
  // second call does nothing, so joining again after a lost session does not attach it twice.
  eventClient->attachListener();
  Fl::add_fd(eventClient->getClientSockFd(), FL_READ, remoteEventCallback, this);

  // Finds out whether the session already has a user list. If not, this user is the first and
  // publishes one; if so, the list is fetched and readUserList adds this user's name to it.
  // Publishing without asking would overwrite the names of those already there.
  int rc = eventClient->blockingFetch(COLLABORATE_PATH, USERNAME_LIST);
  if (rc == Client::KEY_DOES_NOT_EXIST) {
    broadcastUserList();
  } else if (rc == Client::OK) {
    eventClient->fetch(COLLABORATE_PATH, USERNAME_LIST);
  }
  for (const char* list : {TPMETER_TEST_LIST, PERFMON_LIST, SNMP_QUERY_LIST})
    eventClient->fetch(COLLABORATE_PATH, list);

  // "_connected" goes last: the windows that hear it read server and port.
  putText(internalClient, COLLAB_SERVER, server);
  putText(internalClient, COLLAB_PORT, portText);
  // The length 3 counts "OK" and its zero byte.
  internalClient->put(Norv_internalClient_c::DEFAULT_PATH, Base::CONNECTED, "OK", 3);
}

// Chat board, user list and known windows are kept. As pathList survives, a window that is listed
// again after a new Connect does not get a second viewer.
void Norv_collab_connect_c::lostSession() {
  int fd = eventClient->getClientSockFd();
  // The watch is removed before disconnect(), while the descriptor still belongs to this
  // connection.
  if (fd >= 0) Fl::remove_fd(fd);
  eventClient->disconnect();
  eventClient->connectStatus = Client::NOT_CONNECTED;
  eventClient->shareState = SHARE_STATE_OFF;
  connectStatus = 0;
  host->activate();
  port->activate();
  std::fprintf(stderr, "\nLost the connection to the collaboration server\n");
  say(kSessionLost, true);
}

void Norv_collab_connect_c::remoteEventCallback(int, void* data) {
  auto* self = windowOf(data);
  // The socket stays readable at end-of-stream: stop watching it once.
  if (self->eventClient->processMessages() == Client::CONNECTION_CLOSED) self->lostSession();
}

void Norv_collab_connect_c::internalEventCallback(int, void* data) {
  norvwin::internalEvent(windowOf(data));
}

// ---------------------------------------------------------------------------
// User name and user list

void Norv_collab_connect_c::userNameCallback(Fl_Widget*, void* data) {
  auto* self = windowOf(data);
  std::string name = self->nick->value();
  // An empty name falls back to the host name, which is also written into the field so that the
  // user sees what is in use.
  if (name.empty()) {
    name = norvHostName();
    self->nick->value(name.c_str());
  }
  self->takeUserName(name);
}

// Renames this user in place: with the list {"ann", "bob"} and userName "bob", taking "cy" finds
// slot 1 and gives {"ann", "cy"}. If the old name is not listed, a new slot is added while there
// is room. With a full list the new name is still used for chat and told to the other windows, but
// is not listed.
void Norv_collab_connect_c::takeUserName(const std::string& name) {
  int slot = -1;
  for (int i = 0; i < noUsers(); ++i)
    if (userList[i] == userName) slot = i;
  if (slot < 0 && noUsers() < MAX_LIST_SLOTS) {
    userList.push_back(std::string());
    slot = noUsers() - 1;
  }
  // Must follow the search above, which looks for the old name.
  userName = name;
  putText(internalClient, USERNAME, userName);
  if (slot >= 0) {
    userList[slot] = userName;
  } else {
    std::fprintf(stderr, "\nThe user list is full (%d names); %s is not in it\n", MAX_LIST_SLOTS,
                 userName.c_str());
  }
  showUserList();
  // Before a session is joined this changes just the client's own store, as put() does not send
  // while sharing is off.
  broadcastUserList();
}

void Norv_collab_connect_c::broadcastUserList() {
  // The 1 is the number of texts per entry; session lists use 2, a path and a host.
  std::vector<char> record = norvPackTextList(userList, 1);
  eventClient->put(COLLABORATE_PATH, USERNAME_LIST, record.data(), static_cast<int>(record.size()));
}

void Norv_collab_connect_c::showUserList() {
  // The browser does not exist until the window has been drawn.
  if (!users) return;
  users->clear();
  for (const std::string& name : userList) users->add(name.c_str());
}

void Norv_collab_connect_c::refreshUserNames(char*, void* data) {
  auto* self = windowOf(data);
  int size = 0;
  // The callback's char* argument has no size with it, so the value is read again with one. get()
  // hands over an array that the caller must free.
  std::unique_ptr<char[]> value(self->eventClient->get(COLLABORATE_PATH, USERNAME_LIST, &size));
  self->readUserList(value.get(), size);
}

bool Norv_collab_connect_c::parseUserList(const char* value, int size, std::vector<std::string>& names) {
  if (!norvReadTextList(value, size, 1, INT_MAX, Client::MAX_NAME_LENGTH, names)) return false;
  // Keeps the first MAX_LIST_SLOTS names. If this user's name is among those cut, readUserList
  // finds no room to add it again.
  if (static_cast<int>(names.size()) > MAX_LIST_SLOTS) {
    std::fprintf(stderr, "\nUser list of %d names cut to %d\n", static_cast<int>(names.size()), MAX_LIST_SLOTS);
    names.resize(MAX_LIST_SLOTS);
  }
  for (std::string& n : names) n = upToNul(n);
  return true;
}

void Norv_collab_connect_c::readUserList(const char* value, int size) {
  std::vector<std::string> names;
  // The list shown so far stays in place when a record cannot be read.
  if (!parseUserList(value, size, names)) {
    std::fprintf(stderr, "\nMalformed user list dropped (%d bytes)\n", size);
    return;
  }
  userList = std::move(names);
  bool listed = false;
  for (const std::string& n : userList) listed = listed || n == userName;
  // Broadcasts only when the own name was missing, which lets the exchange come to rest. If "bob"
  // receives {"ann"}, he sends {"ann", "bob"}; "ann" finds herself in it and sends nothing back.
  if (!listed && noUsers() < MAX_LIST_SLOTS) {
    userList.push_back(userName);
    broadcastUserList();
  }
  showUserList();
}

// ---------------------------------------------------------------------------
// Chat

void Norv_collab_connect_c::sendCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(kTitle);
  auto* self = windowOf(data);
  // Shows the line on the user's own board first, connected or not. It reads the message field
  // itself, so the field may be cleared only afterwards.
  self->processAndDisplayMsg(LOCAL_MESSAGE);
  if (self->connectStatus != CONNECTED) {
    norvMessage(kNotConnected);
    return;
  }
  const std::string text = self->message->value();
  if (text.empty()) {
    norvMessage(kSaySomething);
    return;
  }
  // Uses the name last taken with Set, not what currently stands in the name field.
  std::vector<char> record = packChatRecord(self->userName, text);
  self->eventClient->put(COLLABORATE_PATH, NEW_MESSAGE, record.data(), static_cast<int>(record.size()));
  self->message->value("");
}

void Norv_collab_connect_c::newMsgCallback(char*, void* data) {
  auto* self = windowOf(data);
  int size = 0;
  std::unique_ptr<char[]> value(self->eventClient->get(COLLABORATE_PATH, NEW_MESSAGE, &size));
  if (!value || size <= 0) return;
  // Copied by size and not as a C string, because the packed lengths in the record can contain
  // zero bytes.
  self->recvMessage.assign(value.get(), value.get() + size);
  self->processAndDisplayMsg(REMOTE_MESSAGE);
}

void Norv_collab_connect_c::processAndDisplayMsg(int kind) {
  std::string name;
  std::string text;
  if (kind == REMOTE_MESSAGE) {
    Norv_recordReader_c in(recvMessage.data(), static_cast<int>(recvMessage.size()));
    in.readText(name, Client::MAX_NAME_LENGTH);
    // The text has no limit of its own; it can be no longer than the record that holds it.
    in.readText(text, static_cast<int>(recvMessage.size()));
    if (!in.ok()) {
      std::fprintf(stderr, "\nMalformed chat record dropped (%d bytes)\n", static_cast<int>(recvMessage.size()));
      return;
    }
    name = upToNul(name);
    text = upToNul(text);
  } else {
    text = message ? message->value() : "";
    if (text.empty()) return;
    name = userName;
  }
  // The line break goes in front, so "ann" and "hi" become "\nann : hi" and the board needs no
  // break at its end.
  appendToWhiteBoard("\n" + name + " : " + text, kind == REMOTE_MESSAGE);
}

void Norv_collab_connect_c::appendToWhiteBoard(const std::string& line, bool fromNotice) {
  // Checked before the line is added. A full board loses its whole history rather than its oldest
  // lines, and the new line then starts the empty one.
  if (whiteBoard.size() + line.size() > static_cast<size_t>(MAX_WHITE_BOARD)) {
    whiteBoard.clear();
    // clear() keeps the memory of the old text; this asks for it to be released.
    whiteBoard.shrink_to_fit();
    say(kBoardFull, fromNotice);
  }
  whiteBoard += line;
  if (chatWindow) chatWindow->value(whiteBoard.c_str());
}

// ---------------------------------------------------------------------------
// Session lists and viewer programs

void Norv_collab_connect_c::newInterfaceCallback(char*, void* data) {
  auto* self = windowOf(data);
  // One callback serves the three session lists, so the key of the notice tells which list changed
  // and later which viewer program fits.
  const std::string listKey = self->eventClient->getNotifyKeyname();
  int size = 0;
  std::unique_ptr<char[]> value(self->eventClient->get(COLLABORATE_PATH, listKey.c_str(), &size));
  self->readSessionList(value.get(), size, listKey);
}

bool Norv_collab_connect_c::parseSessionList(const char* value, int size, std::vector<std::string>& texts) {
  if (!norvReadTextList(value, size, 2, INT_MAX, Client::MAX_NAME_LENGTH, texts)) return false;
  for (std::string& text : texts) text = upToNul(text);
  return true;
}

void Norv_collab_connect_c::readSessionList(const char* value, int size, const std::string& listKey) {
  std::vector<std::string> texts;
  if (!parseSessionList(value, size, texts)) {
    std::fprintf(stderr, "\nMalformed session list %s dropped (%d bytes)\n", listKey.c_str(), size);
    return;
  }
  // Walks over path and host pairs: four texts give i = 0 and 2. Writing i + 1 < size() instead of
  // i < size() - 1 keeps an empty list from wrapping round to a huge bound.
  for (size_t i = 0; i + 1 < texts.size(); i += 2) {
    std::string path = texts[i];
    std::string from = texts[i + 1];
    bool known = false;
    // A list arrives whole whenever a window is added to it, so paths seen before are skipped;
    // otherwise every new share would start the older viewers again. Since pathList grows during
    // the loop, a path repeated within one record is skipped too.
    for (const std::string& p : pathList) known = known || p == path;
    if (known) continue;
    if (noRemoteUIs() >= MAX_LIST_SLOTS) {
      std::fprintf(stderr, "\nMore than %d shared windows; the rest of %s is ignored\n", MAX_LIST_SLOTS,
                   listKey.c_str());
      return;
    }
    std::string key = listKey;
    createNewInterface(&path[0], &from[0], &key[0]);
  }
}

void Norv_collab_connect_c::createNewInterface(char* path, char* from, char* listKey) {
  // Recorded before any of the checks below, so a window that is local, refused or fails to start
  // is not tried again at the next notice. Both lists grow together, which keeps a path and its
  // host at the same index.
  pathList.push_back(path);
  hostList.push_back(from);
  // A window shared from this host needs no viewer here.
  if (norvHostName() == from) return;
  const char* program = viewerProgramFor(listKey);
  if (!program) return;
  if (!isSafeArgument(path)) {
    std::fprintf(stderr, "\nShared window path \"%s\" refused: not a plain argument\n", path);
    return;
  }
  std::string error;
  // Program and path are separate elements, so a path with blanks stays one argument. A window
  // from PERFMON_LIST, for example, gives the flowpeer program under norvHome() followed by its
  // path.
  const std::vector<std::string> argv = {std::string(norvHome()) + "/" + program, path};
  if (norvStartProgram(argv, &error) < 0) {
    std::fprintf(stderr, "\nCould not start %s: %s\n", program, error.c_str());
    say(("Could not start the viewer " + std::string(program) + " for " + path + ": " + error).c_str(), true);
  }
}
