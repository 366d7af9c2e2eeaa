#include "Norv_collab_eventDB_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Widget.H>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Norv_dialog.h"
#include "Norv_process.h"
#include "Norv_sharedWindow.h"
#include "Norv_recordReader.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAdb_server_c.h"

namespace {

constexpr char KEYLIST_KEY[] = "KEYLIST";

// atoi's reading (leading blanks, sign, digits up to the first other
// character, 0 for none) without its undefined overflow: out-of-range
// values clamp.
int readDecimal(const char* text) {
  if (!text) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool isKeyList(const char* key) { return key && std::strcmp(key, Norv_eventHandler_c::KEYLIST) == 0; }

void putBigEndian32(char* at, int value) {
  uint32_t u;
  std::memcpy(&u, &value, 4);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  std::memcpy(at, b, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Norv_eventHandler_c

Norv_eventHandler_c::~Norv_eventHandler_c() = default;

void Norv_eventHandler_c::setNoWidgets(int n) {
  if (n < 0) n = 0;
  numberOfWidgets = n;
  widgetNo = 0;
  widgetName.clear();
  widget.clear();
  DO_SELF_CALLBACK.clear();
  userData.clear();
  userCallback.clear();
  typeOfHandling.clear();
  HAS_DATA.clear();
  replayOf.clear();
  widgetName.reserve(n);
}

int Norv_eventHandler_c::appendSlot(const char* key, Fl_Widget* w, int kind, int doSelf, void* data,
                                    KeyCallback cb) {
  if (!hasSlots()) {
    printf("\nNumber of widgets not set");
    fflush(stdout);
    exit(1);
  }
  if (!key) {
    printf("\nInvalid keyname - cannot be managed\n");
    return FAILED;
  }
  if (widgetNo >= numberOfWidgets) {
    fprintf(stderr, "\nKey table full (%d keys) - cannot manage %s\n", numberOfWidgets, key);
    return FAILED;
  }
  widgetName.emplace_back(key);
  widget.push_back(w);
  DO_SELF_CALLBACK.push_back(doSelf);
  userData.push_back(data);
  userCallback.push_back(cb);
  typeOfHandling.push_back(kind);
  HAS_DATA.push_back(0);
  replayOf.emplace_back();
  return widgetNo++;
}

int Norv_eventHandler_c::manage(const char* key, Fl_Widget* w, int kind, int doSelf, void* data,
                                KeyCallback cb) {
  return appendSlot(key, w, kind, doSelf, data, cb) < 0 ? FAILED : OK;
}

int Norv_eventHandler_c::findSlot(const char* key) const {
  if (!key) return -1;
  for (int i = 0; i < widgetNo; ++i) {
    if (widgetName[i] == key) return i;
  }
  return -1;
}

const char* Norv_eventHandler_c::getKeyName(int i) const {
  return i >= 0 && i < widgetNo ? widgetName[i].c_str() : nullptr;
}

int Norv_eventHandler_c::getKind(int i) const { return i >= 0 && i < widgetNo ? typeOfHandling[i] : 0; }

std::vector<std::string> Norv_eventHandler_c::radioSiblings(const char* key) const {
  std::vector<std::string> siblings;
  const int slot = findSlot(key);
  if (slot < 0 || typeOfHandling[slot] != RADIO_BUTTON_TYPE || !widget[slot]) return siblings;
  const Fl_Group* group = widget[slot]->parent();
  for (int i = 0; i < widgetNo; ++i) {
    if (i == slot || typeOfHandling[i] != RADIO_BUTTON_TYPE || !widget[i]) continue;
    if (widget[i]->parent() == group && widgetName[i] != widgetName[slot]) siblings.push_back(widgetName[i]);
  }
  return siblings;
}

bool Norv_eventHandler_c::isActionKey(int i) const {
  return i >= 0 && i < widgetNo && DO_SELF_CALLBACK[i] &&
         (typeOfHandling[i] == SELF || typeOfHandling[i] == NORMAL_BUTTON_TYPE);
}

bool Norv_eventHandler_c::isEventKey(int i) const {
  return isActionKey(i) || (i >= 0 && i < widgetNo && typeOfHandling[i] == CONTROL_TYPE);
}

bool Norv_eventHandler_c::isSessionListKey(int i) const {
  return i >= 0 && i < widgetNo && remoteUIList && widgetName[i] == remoteUIList;
}

void Norv_eventHandler_c::expectReplays(Norv_collab_eventDBclient_c* client) {
  const char* own = client ? client->getPath() : nullptr;
  for (int i = 0; i < widgetNo; ++i) {
    replayOf[i].clear();
    if (!own || !isActionKey(i)) continue;
    int size = 0;
    std::unique_ptr<char[]> value(client->get(own, widgetName[i].c_str(), &size));
    if (value && size > 0) replayOf[i].assign(value.get(), static_cast<size_t>(size));
  }
}

bool Norv_eventHandler_c::isExpectedReplay(int i, const char* value, int size) {
  if (replayOf[i].empty()) return false;
  const bool same = replayOf[i] == std::string(value, static_cast<size_t>(size));
  replayOf[i].clear();
  return same;
}

void Norv_eventHandler_c::keyEntryMade(const char* key) {
  if (!key) return;
  for (int i = 0; i < widgetNo; ++i) {
    if (widgetName[i] == key) HAS_DATA[i] = 1;
  }
}

void Norv_eventHandler_c::packKeyList(char*& data, int& size) {
  int count = 0;
  size = 4;
  for (int i = 0; i < widgetNo; ++i) {
    if (!HAS_DATA[i]) continue;
    ++count;
    size += 4 + static_cast<int>(widgetName[i].size());
  }
  data = new char[size + 1];
  char* at = data;
  putBigEndian32(at, count);
  at += 4;
  for (int i = 0; i < widgetNo; ++i) {
    if (!HAS_DATA[i]) continue;
    int len = static_cast<int>(widgetName[i].size());
    putBigEndian32(at, len);
    std::memcpy(at + 4, widgetName[i].data(), len);
    at += 4 + len;
  }
  data[size] = 0;
}

void Norv_eventHandler_c::setActiveGroup(Fl_Widget* group) {
  activeGroups.push_back(group);
  noActiveGroups = static_cast<int>(activeGroups.size());
}

void Norv_eventHandler_c::setInactiveGroup(Fl_Widget* group) {
  inactiveGroups.push_back(group);
  noInactiveGroups = static_cast<int>(inactiveGroups.size());
}

void Norv_eventHandler_c::setCommonPool(const char* key) {
  remoteUIList = key;
  manage(key, nullptr, SELF, 0, nullptr, nullptr);
}

Norv_eventHandler_c::KeyCallback Norv_eventHandler_c::getKeyListTrigger() {
  int i = findSlot(KEYLIST);
  if (i < 0) return nullptr;
  gotOldData = 1;
  return userCallback[i];
}

void Norv_eventHandler_c::update(TESSRAmisc_subject_c* subject) {
  auto* client = dynamic_cast<Norv_collab_eventDBclient_c*>(subject);
  if (!client) return;
  // Copies: applying the value may run callbacks that process() again.
  const std::string p = client->getNotifyPathname() ? client->getNotifyPathname() : "";
  const std::string k = client->getNotifyKeyname() ? client->getNotifyKeyname() : "";
  const char* own = client->getPath();
  if ((!own || p != own) && p != Norv_sharedInterface_c::COLLABORATE_PATH) {
    if (k == KEYLIST) printf("\nKeylist key of path %s\n", p.c_str());
    return;
  }
  int i = findSlot(k.c_str());
  if (i < 0) return;
  int size = 0;
  std::unique_ptr<char[]> value(client->get(p.c_str(), k.c_str(), &size));
  if (!value) size = 0;
  std::string pathCopy = p;
  handleWidget(client, i, value.get(), size, &pathCopy[0]);
}

void Norv_eventHandler_c::handleWidget(Norv_collab_eventDBclient_c* client, int i, char* value, int size,
                                       char* path) {
  if (i < 0 || i >= widgetNo) return;
  if (size <= 0 || !value) {
    // The key was emptied where it was put: the value whose repetition this
    // copy waited for is gone, and a later one is new.
    replayOf[i].clear();
    return;
  }
  const bool keyList = widgetName[i] == KEYLIST;
  if (!keyList) HAS_DATA[i] = 1;
  applyByKind(client, i, value, path);
  Fl_Widget* w = widget[i];
  if (DO_SELF_CALLBACK[i] && w && !isExpectedReplay(i, value, size)) w->do_callback(w, userData[i]);
  if (keyList) {
    // Only a viewer catches up, only once, and only on its own path's list:
    // the list of another path (the session path) names none of its keys.
    const char* own = client ? client->getPath() : nullptr;
    bool ownPath = own && path && std::strcmp(own, path) == 0;
    if (access == Norv_sharedInterface_c::LOCAL_ACCESS || gotOldData || !ownPath) return;
    gotOldData = 1;
  }
  runKeyCallback(i, value);
}

void Norv_eventHandler_c::runKeyCallback(int i, char* value) {
  callbackType = userCallback[i];
  if (callbackType) callbackType(value, userData[i]);
}

void Norv_eventHandler_c::applyByKind(Norv_collab_eventDBclient_c* client, int i, char* value, char* path) {
  Fl_Widget* w = widget[i];
  switch (typeOfHandling[i]) {
    case INPUT_TYPE:
    case OUTPUT_TYPE:
      if (auto* in = dynamic_cast<Fl_Input_*>(w)) in->value(value);
      break;
    case RADIO_BUTTON_TYPE:
      if (auto* b = dynamic_cast<Fl_Button*>(w)) b->setonly();
      break;
    case CHECK_BUTTON_TYPE:
      if (auto* b = dynamic_cast<Fl_Button*>(w)) b->value(std::strcmp(value, SET) == 0 ? 1 : 0);
      break;
    case BROWSER_TYPE:
      if (auto* b = dynamic_cast<Fl_Browser*>(w)) {
        int n = readDecimal(value);
        if (n >= 1 && n <= b->size()) {
          b->bottomline(n);
          b->deselect();
          b->select(n);
        }
      }
      break;
    case CHOICE_TYPE:
      if (auto* c = dynamic_cast<Fl_Choice*>(w)) {
        int n = readDecimal(value);
        // size() counts the menu's terminating item.
        if (n >= 0 && n < c->size() - 1) c->value(n);
      }
      break;
    case CONTROL_TYPE: {
      std::string key = widgetName[i];
      readControlMsg(client, value, &key[0], path);
      break;
    }
    default:
      break;
  }
}

void Norv_eventHandler_c::updateLatestInput(Norv_collab_eventDBclient_c* client) {
  if (!client || !client->getPath()) return;
  const std::string p = client->getPath();
  for (int i = 0; i < widgetNo; ++i) {
    if (typeOfHandling[i] != INPUT_TYPE) continue;
    auto* in = dynamic_cast<Fl_Input_*>(widget[i]);
    const char* text = in ? in->value() : nullptr;
    int size = 0;
    std::unique_ptr<char[]> stored(client->get(p.c_str(), widgetName[i].c_str(), &size));
    bool haveStored = stored && size > 0;
    bool differ = (text != nullptr) != haveStored || (text && haveStored && std::strcmp(text, stored.get()) != 0);
    if (!differ) continue;
    if (text) client->put(p.c_str(), widgetName[i].c_str(), text, static_cast<int>(std::strlen(text)) + 1);
    return;
  }
}

// ---------------------------------------------------------------------------
// Control hand-over

namespace {

constexpr char kNoWindow[] =
    "\nSpecific type of shared interface has to be set for triggering - use triggerThisUI()";
constexpr char kGrantQuestion[] =
    "A remote user has requested control over this interface, do you wish to grant him control ? ";
constexpr char kGranted[] = "Ok, you have been granted control over this interface. \nIts all yours!";
constexpr char kPassedOn[] = "The owner of this interface has passed the control to someone else - You lose control";
constexpr char kTakenBack[] = "The owner of this interface has taken back control. You have lost control now";
constexpr char kDenied[] =
    "You have been denied control by the remote user, please contact the appropriate person directly";

bool isMessage(const char* message, const char* constant) { return std::strcmp(message, constant) == 0; }

// Answers go under the control key at the window's own path, whatever path
// the message came in on.
void putControlAnswer(Norv_sharedInterface_c* window, const char* answer) {
  Norv_collab_eventDBclient_c* client = window->eventClient;
  if (!client || !client->getPath()) return;
  const char* key = client->getListener()->getControlKey();
  client->put(client->getPath(), key, answer, static_cast<int>(std::strlen(answer)) + 1);
}

// The owner's answer to a request, once its user has been asked.
void answerControlRequest(int yes, void* owner) {
  auto* window = static_cast<Norv_sharedInterface_c*>(owner);
  // An owner that stopped sharing meanwhile would hand the token to nobody.
  if (window->shareState == Norv_sharedInterface_c::SHARE_STATE_OFF) return;
  if (yes) {
    putControlAnswer(window, Norv_eventHandler_c::CONTROL_GRANTED);
    norvLoseControl(window);
  } else {
    putControlAnswer(window, Norv_eventHandler_c::CONTROL_DENIED);
  }
}

// What an override takes from a viewer copy: the token, or its wait for it.
bool holdsOrAwaitsToken(const Norv_sharedInterface_c* viewer) {
  return viewer->controlState == Norv_sharedInterface_c::IN_CONTROL || viewer->waitingForControl;
}

// The owner has taken the token back: a viewer copy neither holds nor waits
// for it any more, and its user is told.
void loseToTheOwner(Norv_sharedInterface_c* viewer) {
  norvMessageLater(kTakenBack, norvwin::windowTitle(viewer));
  norvwin::stopWaitingForControl(viewer);
  norvLoseControl(viewer);
}

}  // namespace

void norvGainControl(Norv_sharedInterface_c* window) {
  window->controlState = Norv_sharedInterface_c::IN_CONTROL;
  norvwin::stopWaitingForControl(window);
  if (window->controlGroup) window->controlGroup->activate();
  if (window->controlButton) window->controlButton->deactivate();
}

void norvLoseControl(Norv_sharedInterface_c* window) {
  window->controlState = Norv_sharedInterface_c::NOT_IN_CONTROL;
  if (window->controlGroup) window->controlGroup->deactivate();
  if (window->controlButton) window->controlButton->activate();
}

void Norv_eventHandler_c::readControlMsg(Norv_collab_eventDBclient_c*, char* message, char* key, char*) {
  Norv_sharedInterface_c* T = thisUI;
  if (key) controlKey = key;
  if (!T) {
    printf("%s", kNoWindow);
    return;
  }
  if (!message) return;
  const bool isOwner = T->access == Norv_sharedInterface_c::LOCAL_ACCESS;
  if (isMessage(message, CONTROL_REQUEST)) {
    // An owner that is not sharing keeps its answer local: it keeps control.
    if (!isOwner || T->shareState == Norv_sharedInterface_c::SHARE_STATE_OFF) return;
    norvAskLater(kGrantQuestion, answerControlRequest, T, norvwin::windowTitle(T));
  } else if (isMessage(message, CONTROL_GRANTED)) {
    if (T->waitingForControl) {
      norvGainControl(T);
      if (!isOwner) norvMessageLater(kGranted, norvwin::windowTitle(T));
    } else if (!isOwner && T->controlState == Norv_sharedInterface_c::IN_CONTROL) {
      norvMessageLater(kPassedOn, norvwin::windowTitle(T));
      norvLoseControl(T);
    }
  } else if (isMessage(message, OVERRIDE_CONTROL)) {
    if (isOwner) return;
    // The answer says that this copy let the token go. A copy that neither
    // held nor waited for it has nothing to give back, and its answer would
    // replace the override in the session store, where a copy that joins
    // later reads who holds the token.
    if (holdsOrAwaitsToken(T)) putControlAnswer(T, CONTROL_GRANTED);
    loseToTheOwner(T);
  } else if (isMessage(message, CONTROL_DENIED)) {
    if (!T->waitingForControl) return;
    norvwin::stopWaitingForControl(T);
    norvMessageLater(kDenied, norvwin::windowTitle(T));
  }
}

void Norv_eventHandler_c::takeStoredControl(const char* message) {
  Norv_sharedInterface_c* T = thisUI;
  if (!T || !message || T->access == Norv_sharedInterface_c::LOCAL_ACCESS) return;
  if (isMessage(message, OVERRIDE_CONTROL) && holdsOrAwaitsToken(T)) loseToTheOwner(T);
}

// ---------------------------------------------------------------------------
// Norv_collab_eventDBclient_c

namespace {

constexpr char kNoServer[] = "Seems like the central server is not running or you entered an invalid name";

// The put message: code, then path, key and data each after its int32 length.
std::vector<char> makePutMessage(const char* p, const char* key, const char* data, int len) {
  const int pathLen = p ? static_cast<int>(std::strlen(p)) + 1 : 0;
  const int keyLen = static_cast<int>(std::strlen(key)) + 1;
  std::vector<char> msg(13 + static_cast<size_t>(pathLen) + keyLen + len);
  char* at = msg.data();
  *at++ = TESSRAdb_server_c::PUT_MESG;
  putBigEndian32(at, pathLen);
  at += 4;
  if (pathLen) std::memcpy(at, p, pathLen);
  at += pathLen;
  putBigEndian32(at, keyLen);
  at += 4;
  std::memcpy(at, key, keyLen);
  at += keyLen;
  putBigEndian32(at, len);
  at += 4;
  if (len > 0) std::memcpy(at, data, len);
  return msg;
}

// Holds the client's put lock for one scope, so every early return unlocks.
class PutLockGuard {
 public:
  explicit PutLockGuard(TESSRAts_mutex_c* m) : mutex(m) {
    if (mutex) mutex->lock();
  }
  ~PutLockGuard() {
    if (mutex) mutex->unlock();
  }
  PutLockGuard(const PutLockGuard&) = delete;
  PutLockGuard& operator=(const PutLockGuard&) = delete;

 private:
  TESSRAts_mutex_c* mutex;
};

struct ListEntry {
  std::string path;
  std::string host;
};

// A session list as stored; a malformed list reads as empty (and says so).
std::vector<ListEntry> readSessionList(const char* data, int size) {
  std::vector<ListEntry> entries;
  if (!data || size <= 0) return entries;
  std::vector<std::string> texts;
  if (!norvReadTextList(data, size, 2, Norv_collab_eventDBclient_c::MAX_LIST_ENTRIES,
                        Norv_collab_eventDBclient_c::MAX_NAME_LENGTH, texts)) {
    fprintf(stderr, "\nMalformed session list dropped (%d bytes)\n", size);
    return entries;
  }
  for (size_t i = 0; i + 1 < texts.size(); i += 2) entries.push_back(ListEntry{texts[i], texts[i + 1]});
  return entries;
}

std::vector<char> packSessionList(const std::vector<ListEntry>& entries) {
  std::vector<std::string> texts;
  for (const ListEntry& e : entries) {
    texts.push_back(e.path);
    texts.push_back(e.host);
  }
  return norvPackTextList(texts, 2);
}

}  // namespace

Norv_collab_eventDBclient_c::Norv_collab_eventDBclient_c(int)
    : shareState(Norv_sharedInterface_c::SHARE_STATE_OFF), connectStatus(NOT_CONNECTED) {
  initDB("Norv_DB");
  listener = new Norv_eventHandler_c;
}

Norv_collab_eventDBclient_c::~Norv_collab_eventDBclient_c() {
  if (listenerAttached) detach(listener);
  delete listener;
}

int Norv_collab_eventDBclient_c::initDB(const char* name) {
  auto* store = new (std::nothrow) molVaskManager_c(name ? name : "");
  if (!store) return MEM_ALLOC_ERR;
  delete recordStore;
  recordStore = store;
  return OK;
}

void Norv_collab_eventDBclient_c::setPath(const char* newPath) {
  if (!newPath) {
    printf("\nNull Path - invalid");
    fflush(stdout);
    exit(1);
  }
  path = newPath;
  hasPath = true;
}

int Norv_collab_eventDBclient_c::initConnection(const char* host, int port) {
  serverPort = port;
  serverHost[0] = '\0';
  if (!host) return FAILED;
  std::snprintf(serverHost, sizeof serverHost, "%s", host);
  udpPort = TESSRAdb_server_c::DEFAULT_UDP_REFLECTOR_PORT;
  if (!udpSocket) {
    udpSocket = new TESSRAnet_udp_c;
    udpSocket->init(0);
    udpSocket->setSendAddress(serverHost, udpPort);
    udpSocket->enableInstrumentation();
    udpSocket->makeNonBlocking();
  } else {
    udpSocket->setSendAddress(serverHost, udpPort);
  }
  int rc = reconnect(nullptr, 0);
  if (rc == OK) lost = false;
  return rc;
}

int Norv_collab_eventDBclient_c::storeValue(const char* p, const char* key, const char* data, int len,
                                            bool& wasNew) {
  int status = 0;
  std::unique_ptr<molVaskKey_c> record(recordStore ? recordStore->getKey(p, key, &status) : nullptr);
  if (!record) return MEM_ALLOC_ERR;
  wasNew = record->getDataSize() == 0;
  if (wasNew) {
    ++noKeys;
    if (!isKeyList(key)) {
      Norv_eventHandler_c* table = keyListTable();
      table->keyEntryMade(key);
      char* packed = nullptr;
      int size = 0;
      table->packKeyList(packed, size);
      keyListData.assign(packed, packed + size + 1);
      keyListSize = size;
      delete[] packed;
    }
  }
  if (record->alloc(len) != molVaskKey_c::OK) return MEM_ALLOC_ERR;
  if (len > 0) std::memcpy(record->getData(), data, len);
  return OK;
}

bool Norv_collab_eventDBclient_c::sendPutMessage(const char* p, const char* key, const char* data, int len) {
  if (!hasConnection()) return true;
  std::vector<char> msg = makePutMessage(p, key, data, len);
  int rc = writeMessage(msg.data(), static_cast<int>(msg.size()));
  if (rc == CONNECTION_CLOSED) lost = true;
  return rc == OK;
}

int Norv_collab_eventDBclient_c::put(const char* p, const char* key, const char* data, int len) {
  if (!key) {
    printf("TESSRAdb_client_c::put: Cannot put to a NULL keyname\n");
    return FAILED;
  }
  if (!data || len < 0) len = 0;
  bool wasNew = false;
  {
    PutLockGuard guard(putLock);
    int rc = storeValue(p, key, data, len, wasNew);
    if (rc != OK) return rc;
    const bool sent =
        shareState == Norv_sharedInterface_c::SHARE_STATE_ON && hasConnection() && sendPutMessage(p, key, data, len);
    if (!sent && p && hasPath && path == p) noteUnsentEvent(key);
  }
  if (wasNew && !isKeyList(key) && !keyListData.empty()) {
    std::vector<char> list = keyListData;
    put(p, KEYLIST_KEY, list.data(), keyListSize + 1);
  }
  return OK;
}

void Norv_collab_eventDBclient_c::noteUnsentEvent(const char* key) {
  const Norv_eventHandler_c* table = keyListTable();
  if (table->isEventKey(table->findSlot(key))) unsentEvents.insert(key);
}

int Norv_collab_eventDBclient_c::putReplacing(const char* p, const char* key, const char* data, int len,
                                              const std::vector<std::string>& replaced) {
  for (const std::string& other : replaced) {
    int size = 0;
    std::unique_ptr<char[]> stored(get(p, other.c_str(), &size));
    if (stored && size > 0) put(p, other.c_str(), nullptr, 0);
  }
  return put(p, key, data, len);
}

int Norv_collab_eventDBclient_c::putRadioSet(const char* p, const char* key) {
  return putReplacing(p, key, Norv_eventHandler_c::SET, static_cast<int>(sizeof Norv_eventHandler_c::SET),
                      listener->radioSiblings(key));
}

int Norv_collab_eventDBclient_c::updateServer(const char* key) {
  if (!hasPath) {
    printf("\nNo path\n");
    return FAILED;
  }
  if (!key) return FAILED;
  PutLockGuard guard(putLock);
  int size = 0;
  std::unique_ptr<char[]> value(get(path.c_str(), key, &size));
  if (!value || size <= 0) return FAILED;
  sendPutMessage(path.c_str(), key, value.get(), size);
  return OK;
}

void Norv_collab_eventDBclient_c::sendRemoval(const char* key) {
  PutLockGuard guard(putLock);
  sendPutMessage(path.c_str(), key, nullptr, 0);
}

// The list names every key marked as holding data, also one whose values
// only ever came from other copies: a share after the server lost its
// store must send that one too.
void Norv_collab_eventDBclient_c::refreshKeyList() {
  if (!hasPath) return;
  char* packed = nullptr;
  int size = 0;
  keyListTable()->packKeyList(packed, size);
  std::unique_ptr<char[]> owned(packed);
  const bool same = size == keyListSize && !keyListData.empty() && std::memcmp(packed, keyListData.data(), size) == 0;
  if (size <= 4 || same) return;
  keyListData.assign(packed, packed + size + 1);
  keyListSize = size;
  PutLockGuard guard(putLock);
  bool wasNew = false;
  storeValue(path.c_str(), KEYLIST_KEY, keyListData.data(), keyListSize + 1, wasNew);
}

// Whether a share sends a listed key again. An event that the connected
// copies have had is not repeated: a control message never (a copy that
// joins reads only a stored override, which stays current until the next
// control message), an action only to a server that kept its store (one
// that lost it needs the action for the copies that join later).
bool Norv_collab_eventDBclient_c::isResent(const std::string& key, bool serverKeptItsStore,
                                           const std::set<std::string>& unsent) const {
  const Norv_eventHandler_c* table = keyListTable();
  const int slot = table->findSlot(key.c_str());
  // Listed because the window's publication marked it, but stored at the
  // session path: sharing publishes the window there (addToCommonPool).
  if (table->isSessionListKey(slot)) return false;
  if (unsent.count(key)) return true;
  if (!table->isEventKey(slot)) return true;
  return table->isActionKey(slot) && !serverKeptItsStore;
}

void Norv_collab_eventDBclient_c::sendAllKeyValues() { sendKeyValues(false); }

void Norv_collab_eventDBclient_c::sendKeyValues(bool serverKeptItsStore) {
  std::set<std::string> unsent;
  unsent.swap(unsentEvents);
  refreshKeyList();
  if (keyListData.empty()) return;
  updateServer(KEYLIST_KEY);
  // A copy: the list is ours and must not change under the loop.
  std::vector<char> list = keyListData;
  Norv_recordReader_c in(list.data(), keyListSize);
  int count = 0;
  if (!in.readCount(count, MAX_LISTED_KEYS, 4)) return;
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (!in.readText(name, MAX_NAME_LENGTH)) return;
    if (name.empty()) exit(1);
    if (!isResent(name, serverKeptItsStore, unsent) || updateServer(name.c_str()) != FAILED) continue;
    // A radio or action key that another one replaced holds nothing on
    // purpose; the server must drop what it stored under it.
    const Norv_eventHandler_c* table = keyListTable();
    const int slot = table->findSlot(name.c_str());
    if (table->getKind(slot) == Norv_eventHandler_c::RADIO_BUTTON_TYPE || table->isActionKey(slot)) {
      sendRemoval(name.c_str());
    } else {
      printf("\n%s is an Invalid key", name.c_str());
    }
  }
}

void Norv_collab_eventDBclient_c::attachListener() {
  if (listenerAttached) return;
  attach(listener);
  listenerAttached = true;
}

int Norv_collab_eventDBclient_c::shareMyStuff(const char* host, int port, int mode) {
  if (connectStatus != NOT_CONNECTED) {
    shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
    // Values edited while not shared would otherwise stay stale on the
    // server; the connection held, so the server and the copies connected to
    // it have every action and control message put before.
    if (mode == SEND_DATA) sendKeyValues(true);
    return ALREADY_CONNECTED;
  }
  attachListener();
  if (initConnection(host, port) != OK) {
    norvMessage(kNoServer);
    return NOT_CONNECTED;
  }
  shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
  connectStatus = CONNECTED;
  if (mode == SEND_DATA) {
    sendAllKeyValues();
  } else {
    if (remoteEventCallback) Fl::add_fd(getClientSockFd(), FL_READ, remoteEventCallback, thisUI);
    if (joinedBefore) listener->expectReplays(this);
    joinedBefore = true;
    if (hasPath) {
      int rc = blockingFetch(path.c_str(), KEYLIST_KEY);
      if (rc == OK) {
        Norv_eventHandler_c::KeyCallback trigger = listener->getKeyListTrigger();
        if (trigger) trigger(nullptr, this);
      } else if (rc == KEY_DOES_NOT_EXIST) {
        printf("\n.");
      } else {
        printf("\nCould not communicate with the db server");
      }
    }
  }
  if (listener->getAccess() == Norv_sharedInterface_c::REMOTE_ACCESS || !remoteUIList) return CONNECTED;
  int rc = blockingFetch(Norv_sharedInterface_c::COLLABORATE_PATH, remoteUIList);
  if (rc == KEY_DOES_NOT_EXIST) {
    printf("\nThis is the first interface shared");
    addToCommonPool(1);
  } else if (rc == OK) {
    addToCommonPool(0);
  }
  return CONNECTED;
}

void Norv_collab_eventDBclient_c::dontShareNow() { shareState = Norv_sharedInterface_c::SHARE_STATE_OFF; }

void Norv_collab_eventDBclient_c::fetchListedKeys(const char* record, int size, bool catchingUp) {
  Norv_recordReader_c in(record, size);
  int count = 0;
  if (!in.readCount(count, MAX_LISTED_KEYS, 4)) {
    fprintf(stderr, "\nMalformed key list of path %s dropped\n", path.c_str());
    return;
  }
  noKeys = count;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (!in.readText(name, MAX_NAME_LENGTH)) {
      fprintf(stderr, "\nMalformed key list of path %s dropped\n", path.c_str());
      return;
    }
    names.push_back(std::move(name));
  }
  Norv_eventHandler_c* table = keyListTable();
  for (const std::string& name : names) {
    if (catchingUp && table->getKind(table->findSlot(name.c_str())) == Norv_eventHandler_c::CONTROL_TYPE) {
      catchUpControl(name.c_str());
      continue;
    }
    fetch(path.c_str(), name.c_str());
  }
}

// A control message is an event: acting on the stored one as if it had
// just come would answer a request or a grant long past. But a stored
// override says who holds the token now (any later control message would
// have replaced it), and a copy that lost the session while the owner took
// the token back learns it only here. Read at once, so that no live message
// can pass for the stored one.
void Norv_collab_eventDBclient_c::catchUpControl(const char* key) {
  if (blockingFetch(path.c_str(), key) != OK) return;
  int size = 0;
  std::unique_ptr<char[]> stored(get(path.c_str(), key, &size));
  // A value from get() ends in a 0 byte that its size does not count.
  if (stored && size > 0) listener->takeStoredControl(stored.get());
}

void Norv_collab_eventDBclient_c::getAllKeys(char*, void* clientData) {
  auto* client = static_cast<Norv_collab_eventDBclient_c*>(clientData);
  if (!client || !client->hasPath) return;
  int size = 0;
  std::unique_ptr<char[]> list(client->get(client->path.c_str(), KEYLIST_KEY, &size));
  if (!list || size <= 0) return;
  client->keyListData.assign(list.get(), list.get() + size);
  client->keyListSize = size;
  client->fetchListedKeys(list.get(), size, true);
}

void Norv_collab_eventDBclient_c::addToCommonPool(int fresh) {
  if (!remoteUIList || !hasPath) return;
  const std::string host = norvHostName();
  std::vector<ListEntry> entries;
  if (fresh != 1) {
    int size = 0;
    std::unique_ptr<char[]> stored(get(Norv_sharedInterface_c::COLLABORATE_PATH, remoteUIList, &size));
    entries = readSessionList(stored.get(), size);
  }
  // A window that shares again on a server that kept its store (its own
  // connection had dropped) is listed already.
  for (const ListEntry& e : entries)
    if (e.path == path && e.host == host) return;
  if (static_cast<int>(entries.size()) >= MAX_LIST_ENTRIES) {
    fprintf(stderr, "\nSession list %s is full\n", remoteUIList);
    return;
  }
  entries.push_back(ListEntry{path, host});
  std::vector<char> packed = packSessionList(entries);
  put(Norv_sharedInterface_c::COLLABORATE_PATH, remoteUIList, packed.data(), static_cast<int>(packed.size()));
}

void Norv_collab_eventDBclient_c::sendLatestInput() { listener->updateLatestInput(this); }

void Norv_collab_eventDBclient_c::sendControlRequest(const char* key) {
  const bool viewer = listener->getAccess() == Norv_sharedInterface_c::REMOTE_ACCESS;
  const char* message = viewer ? Norv_eventHandler_c::CONTROL_REQUEST : Norv_eventHandler_c::OVERRIDE_CONTROL;
  put(getPath(), key, message, static_cast<int>(std::strlen(message)) + 1);
}

void Norv_collab_eventDBclient_c::setNoWidgets(int n) {
  listener->setNoWidgets(n);
  listener->manage(KEYLIST_KEY, nullptr, Norv_eventHandler_c::SELF, 0, this, getAllKeys);
}

int Norv_collab_eventDBclient_c::manage(const char* key, Fl_Widget* w, int kind, int doSelf, void* data,
                                        void (*callback)(char*, void*)) {
  return listener->manage(key, w, kind, doSelf, data, callback);
}

void Norv_collab_eventDBclient_c::setAccess(int a) { listener->setAccess(a); }
void Norv_collab_eventDBclient_c::setActiveGroup(Fl_Widget* g) { listener->setActiveGroup(g); }
void Norv_collab_eventDBclient_c::setInactiveGroup(Fl_Widget* g) { listener->setInactiveGroup(g); }

void Norv_collab_eventDBclient_c::triggerThisUI(Norv_sharedInterface_c* ui) {
  thisUI = ui;
  listener->triggerThisUI(ui);
}

void Norv_collab_eventDBclient_c::setCommonPool(const char* key) {
  remoteUIList = key;
  listener->setCommonPool(key);
}

int Norv_collab_eventDBclient_c::processMessages() {
  int rc = process();
  if (rc == CONNECTION_CLOSED || (rc == FAILED && connectStatus != NOT_CONNECTED) || lost) {
    lost = true;
    connectStatus = NOT_CONNECTED;
    shareState = Norv_sharedInterface_c::SHARE_STATE_OFF;
    return CONNECTION_CLOSED;
  }
  return rc;
}
