/*
 * Connects a window to the event server of its host and turns the keys stored there into actions
 * on the window. The client connects, registers slots and fetches keys; its attached listener
 * receives each change in update, finds the slot and passes the value to handleKey. A counter key
 * named through setType numbers the window: the stored value is taken and its successor put back.
 * When CONNECTED arrives, an owner's window enables its share button, while a viewer's window
 * starts joining the collaboration server, retried by FLTK timeouts. Connect with init or
 * initIfServing first, then call setType.
 */
#include "Norv_internalControl_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Norv_programOptions.h"
#include "Norv_recordReader.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_socketbase_c.h"

namespace {

constexpr char kKeyList[] = "KEYLIST";
// The per-host server listens on loopback only; the host's name may resolve
// to another address.
constexpr char kLoopback[] = "127.0.0.1";
constexpr double kFirstJoinDelay = 1.0;
constexpr double kJoinRetryDelay = 2.0;
constexpr unsigned kConnectRetrySeconds = 1;

bool isKey(const std::string& name, const char* key) { return name == key; }

// A window number as stored: a decimal text. Anything else, or a number
// whose successor would not fit, counts as 0.
int readWindowNumber(const char* text) {
  if (!text) return 0;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < 0 || v >= INT_MAX) return 0;
  return static_cast<int>(v);
}

// The session's port as the connection window put it: anything that is no
// port becomes 0, which no join uses.
int readPort(const char* text) {
  int port = 0;
  norvReadPort(text, port);
  return port;
}

// Port 0, which readPort gives for unusable text, fails here, so tryJoin waits for a later value
// instead of connecting.
bool validServer(const Norv_sharedInterface_c* ui) {
  return ui->collabServerIP && ui->collabServerIP[0] && ui->collabServerPort > 0 &&
         ui->collabServerPort <= 65535;
}

}  // namespace

// ---------------------------------------------------------------------------
// Norv_internalListener_c

Norv_internalListener_c::~Norv_internalListener_c() { Fl::remove_timeout(onJoinTimer, this); }

// ID_TYPE runs parallel to the slots, so its marks are dropped with the old table; manage grows it
// again.
void Norv_internalListener_c::setNoWidgets(int n) {
  Norv_eventHandler_c::setNoWidgets(n);
  ID_TYPE.clear();
}

int Norv_internalListener_c::manage(const char* key, Fl_Widget* w, int kind, int doSelf, int isCounter,
                                    void* data, KeyCallback cb) {
  int slot = appendSlot(key, w, kind, doSelf, data, cb);
  if (slot < 0) return FAILED;
  // Growing to widgetNo keeps the marks of earlier slots and gives new ones 0, so the index below
  // is in range.
  ID_TYPE.resize(widgetNo, 0);
  ID_TYPE[slot] = isCounter ? 1 : 0;
  return OK;
}

void Norv_internalListener_c::update(TESSRAmisc_subject_c* subject) {
  auto* client = dynamic_cast<Norv_internalClient_c*>(subject);
  if (!client) return;
  const std::string p = client->getNotifyPathname() ? client->getNotifyPathname() : "";
  const std::string k = client->getNotifyKeyname() ? client->getNotifyKeyname() : "";
  if (p != Norv_internalClient_c::DEFAULT_PATH) return;
  int i = findSlot(k.c_str());
  if (i < 0) return;
  int size = 0;
  // The buffer from get belongs to the caller; the smart pointer frees it on both ways out, so
  // handleKey may use the value only during the call.
  std::unique_ptr<char[]> value(client->get(p.c_str(), k.c_str(), &size));
  if (value && size > 0) {
    handleKey(client, i, value.get(), size);
    return;
  }
  // An absent counter: this window is the first of its kind on the host.
  // Once numbered, an emptied counter changes nothing.
  if (i < static_cast<int>(ID_TYPE.size()) && ID_TYPE[i] && !initialized && !onlySpecialEvents) {
    // An absent counter counts as 0: this window becomes number 0 and "1" is stored for the next
    // one.
    takeWindowNumber(client, 0);
  }
}

void Norv_internalListener_c::takeWindowNumber(Norv_internalClient_c* client, int n) {
  // Set before the put below, so that an update of the counter caused by it cannot make this
  // window take a second number.
  initialized = 1;
  if (thisUI) thisUI->setInterfaceId(n);
  const char* counter = client->getTypeName();
  if (!counter) return;
  // The largest n accepted is INT_MAX - 1, so n + 1 cannot overflow; with a 32-bit int its ten
  // digits and the terminating 0 fit. A stored "3" gives this window id 3 and writes "4" with
  // length 2.
  char next[16];
  std::snprintf(next, sizeof next, "%d", n + 1);
  client->put(client->getPath(), counter, next, static_cast<int>(std::strlen(next)) + 1);
}

void Norv_internalListener_c::handleKey(Norv_internalClient_c* client, int i, void* rawValue, int size) {
  if (i < 0 || i >= widgetNo || !rawValue || size <= 0) return;
  char* value = static_cast<char*>(rawValue);
  const std::string& key = widgetName[i];
  if (key != kKeyList) HAS_DATA[i] = 1;

  if (key == kKeyList) {
    // The list is followed once per listener; later changes of KEYLIST trigger no new round of
    // fetches.
    if (!gotOldData) {
      gotOldData = 1;
      Norv_internalClient_c::getAllKeys(value, client);
    }
  } else if (isKey(key, Norv_sharedInterface_c::DEFAULT_EVENT)) {
    handleEvent(value, size);
  } else if (thisUI && isKey(key, Norv_sharedInterface_c::USERNAME)) {
    thisUI->setUserName(value);
  } else if (thisUI && isKey(key, Norv_sharedInterface_c::COLLAB_SERVER)) {
    thisUI->setCollabServerIp(value);
  } else if (thisUI && isKey(key, Norv_sharedInterface_c::COLLAB_PORT)) {
    thisUI->setCollabServerPort(readPort(value));
  } else if (isKey(key, Norv_sharedInterface_c::CONNECTED)) {
    // An event-only listener just reports the start of the session; it neither enables sharing nor
    // joins.
    if (onlySpecialEvents) {
      if (thisUI) thisUI->sessionStarted();
      return;
    }
    handleConnected();
  }
  if (onlySpecialEvents) return;
  // A counter key matches none of the branches above and is handled here, once: after the first
  // number, further changes of the counter are ignored.
  if (i < static_cast<int>(ID_TYPE.size()) && ID_TYPE[i] && !initialized) {
    takeWindowNumber(client, readWindowNumber(value));
  }
}

void Norv_internalListener_c::handleEvent(const char* value, int size) {
  // The record holds a double, an int and then the text, in the order sendEvent packs them. For
  // "hi" the int is 3, covering both letters and the terminating 0.
  Norv_recordReader_c in(value, size);
  double time = 0;
  int n = 0;
  std::string text;
  in.readDouble(time);
  in.readInt(n);
  // n counts the text's terminating 0, which must be there.
  bool ok = in.ok() && n >= 1 && n <= MAX_EVENT_TEXT && in.readBytes(text, n) && text[n - 1] == '\0';
  if (!ok) {
    fprintf(stderr, "\nMalformed event record dropped (%d bytes)\n", size);
    return;
  }
  // The window's announceEvent is handed this heap copy and it is not deleted here afterwards;
  // without a window it is freed below.
  char* owned = new char[n];
  std::memcpy(owned, text.data(), n);
  if (onlySpecialEvents) printf("\nInternal client: event-> %lf, %s", time, owned);
  if (thisUI) {
    thisUI->announceEvent(time, owned, Norv_sharedInterface_c::LOCAL_EVENT);
  } else {
    delete[] owned;
  }
}

void Norv_internalListener_c::handleConnected() {
  if (!thisUI) return;
  // Owner or viewer is what the window was built as; control may have
  // passed meanwhile.
  if (thisUI->access == Norv_sharedInterface_c::LOCAL_ACCESS) {
    if (thisUI->shareView) thisUI->shareView->activate();
    return;
  }
  startJoin();
}

// Needs thisUI to be set, which handleConnected checks. CONNECTED can arrive repeatedly, as it is
// fetched more than once, so joinPending and the connection status keep a second timer from
// starting.
void Norv_internalListener_c::startJoin() {
  Norv_collab_eventDBclient_c* collab = thisUI->eventClient;
  if (!collab || collab->connectStatus != Norv_collab_eventDBclient_c::NOT_CONNECTED || joinPending) return;
  collab->setRemoteListener(remoteEventCallback);
  joinPending = true;
  Fl::add_timeout(kFirstJoinDelay, onJoinTimer, this);
}

void Norv_internalListener_c::onJoinTimer(void* data) {
  auto* listener = static_cast<Norv_internalListener_c*>(data);
  // A timeout of Fl::add_timeout fires once, so nothing is pending now; tryJoin sets the flag
  // again if it schedules another attempt.
  listener->joinPending = false;
  listener->tryJoin();
}

void Norv_internalListener_c::tryJoin() {
  if (!thisUI || !thisUI->eventClient) return;
  Norv_collab_eventDBclient_c* collab = thisUI->eventClient;
  // The address or port may arrive after CONNECTED, so an unusable server is not final: the
  // attempt is skipped and the timer set again. Retries go on every two seconds, without a limit,
  // until a join succeeds or the window or its event client is gone.
  if (validServer(thisUI)) {
    int rc = collab->shareMyStuff(thisUI->collabServerIP, thisUI->collabServerPort,
                                  Norv_collab_eventDBclient_c::RECEIVE_DATA);
    if (rc == Norv_collab_eventDBclient_c::CONNECTED || rc == Norv_collab_eventDBclient_c::ALREADY_CONNECTED)
      return;
  }
  printf("\n...");
  fflush(stdout);
  joinPending = true;
  Fl::add_timeout(kJoinRetryDelay, onJoinTimer, this);
}

// ---------------------------------------------------------------------------
// Norv_internalClient_c

Norv_internalClient_c::Norv_internalClient_c(int mode) : Norv_collab_eventDBclient_c(0) {
  localListener = new Norv_internalListener_c;
  localListener->setAccess(Norv_sharedInterface_c::LOCAL_ACCESS);
  attach(localListener);
  if (mode == Norv_sharedInterface_c::EVENT_CLIENT_ONLY) localListener->setSpecialListener();
  keyTable = localListener;
  // The listener must exist by now, because setNoWidgets passes the size on to it and registers
  // the KEYLIST slot there.
  setNoWidgets(20);
  setPath(DEFAULT_PATH);
}

Norv_internalClient_c::~Norv_internalClient_c() {
  // Detach first, so that the client's list of observers never holds a deleted listener.
  detach(localListener);
  delete localListener;
}

// Blocks until the server answers, so the calling thread handles no window events meanwhile. The
// first failure is retried at once and silently; after each later one it reports and sleeps a
// second. A null host means loopback.
int Norv_internalClient_c::init(const char* host, int port, const char* cacheName, int) {
  initDB(cacheName);
  const std::string server = host ? host : kLoopback;
  if (initConnection(server.c_str(), port) != OK) {
    while (initConnection(server.c_str(), port) != OK) {
      printf("\nCould not connect to internal server");
      fflush(stdout);
      sleep(kConnectRetrySeconds);
      printf("\nTrying again..");
      fflush(stdout);
    }
  }
  return takeConnection();
}

// Makes a single attempt and returns FAILED when nothing answers, for callers that must not wait
// as init does.
int Norv_internalClient_c::initIfServing(const char* host, int port, const char* cacheName, int) {
  initDB(cacheName);
  if (initConnection(host ? host : kLoopback, port) != OK) return FAILED;
  return takeConnection();
}

int Norv_internalClient_c::takeConnection() {
  shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
  connectStatus = CONNECTED;
  fetch(DEFAULT_PATH, kKeyList);
  // The order matters: the loop at the end fetches by name just the first four entries, the
  // session settings. DEFAULT_EVENT stays last, so it gets a slot but is not asked for there.
  const char* relayed[] = {Norv_sharedInterface_c::USERNAME, Norv_sharedInterface_c::COLLAB_SERVER,
                           Norv_sharedInterface_c::COLLAB_PORT, Norv_sharedInterface_c::CONNECTED,
                           Norv_sharedInterface_c::DEFAULT_EVENT};
  for (const char* key : relayed) localListener->manage(key, nullptr, Norv_eventHandler_c::SELF, 0, 0, this, nullptr);
  // The host's KEYLIST is whatever the last window wrote; the session
  // settings are asked for by name so that a late window still hears them.
  for (int i = 0; i < 4; ++i) fetch(DEFAULT_PATH, relayed[i]);
  return OK;
}

void Norv_internalClient_c::setType(const char* counterKey) {
  if (!counterKey) return;
  // The slot comes before the fetch, since update drops keys without one. The type name is also
  // set first, because takeWindowNumber needs it to store the next number. CONNECTED is requested
  // last, after the address and port that a join uses.
  localListener->manage(counterKey, nullptr, Norv_eventHandler_c::SELF, 0, 1, this, nullptr);
  typeName = counterKey;
  hasType = true;
  fetch(DEFAULT_PATH, counterKey);
  fetch(DEFAULT_PATH, Norv_sharedInterface_c::COLLAB_SERVER);
  fetch(DEFAULT_PATH, Norv_sharedInterface_c::COLLAB_PORT);
  fetch(DEFAULT_PATH, Norv_sharedInterface_c::CONNECTED);
}

void Norv_internalClient_c::setNoWidgets(int n) {
  localListener->setNoWidgets(n);
  // KEYLIST is registered again with each new table; without its slot, update would ignore the
  // list and no listed key would be fetched.
  localListener->manage(kKeyList, nullptr, Norv_eventHandler_c::SELF, 0, 0, this, getAllKeys);
}

void Norv_internalClient_c::getAllKeys(char*, void* clientData) {
  auto* client = static_cast<Norv_internalClient_c*>(clientData);
  if (!client) return;
  int size = 0;
  // The value passed in comes without its size, so the list is read again through get, which
  // reports it.
  std::unique_ptr<char[]> list(client->get(DEFAULT_PATH, kKeyList, &size));
  if (!list || size <= 0) return;
  // Copies the bytes, as the fetched buffer is freed on return.
  client->keyListData.assign(list.get(), list.get() + size);
  client->keyListSize = size;
  client->fetchListedKeys(list.get(), size, false);
}

void Norv_internalClient_c::triggerThisUI(Norv_sharedInterface_c* ui) {
  thisUI = ui;
  // Set the window before the counter's value can arrive: the listener hands over the number once,
  // and without a window it would be lost.
  localListener->triggerThisUI(ui);
}

void Norv_internalClient_c::setRemoteListener(void (*callback)(int, void*)) {
  localListener->setRemoteListener(callback);
}

int Norv_internalClient_c::put(const char* p, const char* key, const char* data, int len) {
  return Norv_collab_eventDBclient_c::put(p, key, data, len);
}

void Norv_internalClient_c::sendEvent(const char* text, double time) {
  if (!text) text = "";
  // Counts the terminating 0, which handleEvent insists on. A null text is sent as an empty one
  // with n = 1.
  const int n = static_cast<int>(std::strlen(text)) + 1;
  // Time 0 stands for "now"; other values are sent unchanged.
  if (time == 0) time = TESSRAnet_socketbase_c::getTimeInSecs();
  std::vector<char> record(TESSRAnet_datapack_c::sizeof_double(1) + TESSRAnet_datapack_c::sizeof_int(1) + n);
  TESSRAnet_datapack_c pack;
  pack.initPack(record.data(), static_cast<int>(record.size()));
  pack.packDouble(time);
  pack.packInt(n);
  pack.pack(text, n);
  put(DEFAULT_PATH, Norv_sharedInterface_c::DEFAULT_EVENT, record.data(), static_cast<int>(record.size()));
}
