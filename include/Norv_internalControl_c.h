#ifndef NORV_INTERNALCONTROL_C_H
#define NORV_INTERNALCONTROL_C_H

#include <string>
#include <vector>

#include "Norv_collab_eventDB_c.h"

class Norv_internalClient_c;

// The per-host key table: its keys carry no widget; their values call the
// window's virtual operations (session settings, numbering, events).
class Norv_internalListener_c : public Norv_eventHandler_c {
 public:
  // Longest event text accepted from the per-host store.
  static constexpr int MAX_EVENT_TEXT = 64 * 1024;

  Norv_internalListener_c() = default;
  ~Norv_internalListener_c() override;

  void setNoWidgets(int n) override;
  using Norv_eventHandler_c::manage;
  int manage(const char* key, Fl_Widget* widget, int kind, int doSelf, int isCounter, void* userData,
             KeyCallback callback);
  void update(TESSRAmisc_subject_c* subject) override;
  // Acts on a non-empty value of slot i (`size` bytes at `value`).
  void handleKey(Norv_internalClient_c* client, int i, void* value, int size);

  void setRemoteListener(void (*callback)(int, void*)) { remoteEventCallback = callback; }
  void setSpecialListener() { onlySpecialEvents = 1; }
  int isInitialized() const { return initialized; }

 protected:
  void takeWindowNumber(Norv_internalClient_c* client, int n);
  void handleEvent(const char* value, int size);
  void handleConnected();
  void startJoin();
  static void onJoinTimer(void* listener);
  void tryJoin();

  std::vector<int> ID_TYPE;
  int onlySpecialEvents = 0;
  int initialized = 0;
  void (*remoteEventCallback)(int, void*) = nullptr;
  bool joinPending = false;
};

// A window's client of the per-host server: the per-host store at
// "_internals_path" relays session settings and events to every window of
// the host and numbers windows of one kind.
class Norv_internalClient_c : public Norv_collab_eventDBclient_c {
 public:
  static constexpr int DEFAULT_INT_SERVER_PORT = 13727;
  static constexpr const char DEFAULT_PATH[] = "_internals_path";

  // mode EVENT_CLIENT_ONLY (1) makes an events-only client.
  explicit Norv_internalClient_c(int mode);
  ~Norv_internalClient_c() override;

  // Connects to the per-host server; returns only once it answers. A null
  // host is this host (its loopback address, where the per-host server
  // listens).
  int init(const char* host, int port, const char* cacheName, int udpPort);
  // As init, but one attempt: FAILED at once when the per-host server does
  // not answer (the client then stays unconnected).
  int initIfServing(const char* host, int port, const char* cacheName, int udpPort);
  void setType(const char* counterKey);
  void setNoWidgets(int n);
  static void getAllKeys(char* data, void* client);
  void triggerThisUI(Norv_sharedInterface_c* ui);
  void setRemoteListener(void (*callback)(int, void*));
  int put(const char* path, const char* key, const char* data, int len);
  void sendEvent(const char* text, double time);

  const char* getTypeName() const { return hasType ? typeName.c_str() : nullptr; }
  Norv_internalListener_c* getLocalListener() { return localListener; }

 protected:
  // The steps after the connection: asks for the session settings and
  // subscribes to them.
  int takeConnection();

  Norv_internalListener_c* localListener = nullptr;
  std::string typeName;
  bool hasType = false;
};

#endif
