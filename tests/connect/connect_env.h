#ifndef NORV_CONNECT_ENV_H
#define NORV_CONNECT_ENV_H

// Shared pieces of the connection-window tests: a per-host keyhub and a
// session keyhub on free loopback ports, a private installation directory
// whose viewer programs record their arguments, a dialog recorder, and a
// plain session client that plays another host.

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_collab_connect_c.h"
#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "TESSRAmisc_observer_c.h"
#include "TESSRAtest_hooks.h"
#include "norv_event_loop.h"
#include "norv_keyhub_fixture.h"
#include "norv_wire.h"

namespace connecttest {

using norvtest::Wire;

constexpr char kHostName[] = "connect-test-host";
constexpr char kOtherHost[] = "other-host";
constexpr char kSession[] = "_collaborate";

using norvtest::pumpUntil;

// A session list: count, then path and host of every entry.
inline std::string sessionList(const std::vector<std::pair<std::string, std::string>>& entries) {
  Wire out;
  out.i32(static_cast<int64_t>(entries.size()));
  for (const auto& e : entries) out.lengthText(e.first).lengthText(e.second);
  return out.bytes;
}

struct Notice {
  std::string path;
  std::string key;
  std::string value;
};

// A client of a keyhub that records every notice it receives, in order.
class RecordingClient : public TESSRAmisc_observer_c {
 public:
  bool connectTo(int port) {
    client.attach(this);
    if (client.initConnection("127.0.0.1", port) != Norv_collab_eventDBclient_c::OK) return false;
    client.shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
    client.connectStatus = Norv_collab_eventDBclient_c::CONNECTED;
    return true;
  }
  void update(TESSRAmisc_subject_c*) override {
    Notice n{client.getNotifyPathname(), client.getNotifyKeyname(), ""};
    int size = 0;
    std::unique_ptr<char[]> v(client.get(n.path.c_str(), n.key.c_str(), &size));
    if (v) n.value.assign(v.get(), static_cast<size_t>(size));
    notices.push_back(n);
  }
  void process() { client.process(); }
  void put(const std::string& path, const std::string& key, const std::string& value) {
    client.put(path.c_str(), key.c_str(), value.data(), static_cast<int>(value.size()));
  }
  // The server's value, or "<absent>".
  std::string stored(const std::string& path, const std::string& key) {
    int rc = client.blockingFetch(path.c_str(), key.c_str());
    if (rc == Norv_collab_eventDBclient_c::KEY_DOES_NOT_EXIST) return "<absent>";
    int size = 0;
    std::unique_ptr<char[]> v(client.get(path.c_str(), key.c_str(), &size));
    return v ? std::string(v.get(), static_cast<size_t>(size)) : std::string();
  }
  // Notices of the given keys, in arrival order.
  std::vector<Notice> of(const std::vector<std::string>& keys) const {
    std::vector<Notice> out;
    for (const Notice& n : notices)
      for (const std::string& k : keys)
        if (n.key == k) out.push_back(n);
    return out;
  }
  bool saw(const std::string& key) const { return !of({key}).empty(); }

  Norv_collab_eventDBclient_c client{0};
  std::vector<Notice> notices;
};

// One started viewer program: its name and its arguments after argv[0].
struct ViewerRun {
  std::string program;
  std::vector<std::string> args;
};

// Per test: both servers, the installation tree and the dialog recorder.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSRAtest_setLocalHostName(kHostName);
    ASSERT_TRUE(perHost.start()) << perHost.error();
    ASSERT_TRUE(session.start()) << session.error();
    TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHost.port());
    char pattern[] = "/tmp/norv-connect-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home = pattern;
    std::filesystem::create_directory(home + "/runs");
    for (const char* viewer : {"benchpeer", "mibpeer", "flowpeer"})
      std::filesystem::copy_file(FAKE_VIEWER, home + "/" + viewer);
    norvSetHome(home.c_str());
    norvSetDialogHooks([this](const std::string& t) { messages.push_back(t); }, [](const std::string&) { return 0; });
    ASSERT_TRUE(hostStore.connectTo(perHost.port()));
  }

  void TearDown() override {
    pumpUntil([] { return norvReapChildren() == 0; });
    windows.clear();
    norvFlushDialogs();
    norvSetDialogHooks(nullptr, nullptr);
    norvSetHome(nullptr);
    TESSRAtest_clearAll();
    std::filesystem::remove_all(home);
  }

  // A built and shown connection window, named `name` when given.
  Norv_collab_connect_c* openWindow(const char* name = nullptr) {
    windows.push_back(std::make_unique<Norv_collab_connect_c>());
    Norv_collab_connect_c* w = windows.back().get();
    w->drawWindow();
    if (name) {
      w->nick->value(name);
      Norv_collab_connect_c::userNameCallback(nullptr, w);
    }
    return w;
  }

  void pressConnect(Norv_collab_connect_c* w, const std::string& portText) {
    w->host->value("127.0.0.1");
    w->port->value(portText.c_str());
    Norv_collab_connect_c::connectCallback(w->connect, w);
  }
  void connectToSession(Norv_collab_connect_c* w) {
    pressConnect(w, std::to_string(session.port()));
    ASSERT_EQ(w->connectStatus, Norv_collab_connect_c::CONNECTED);
  }

  // Waits until the per-host client of `w` has delivered everything it put
  // before: a marker put after them arrives after them.
  void syncHostStore(Norv_collab_connect_c* w, const std::string& marker) {
    w->internalClient->put(Norv_internalClient_c::DEFAULT_PATH, "_test_marker", marker.c_str(),
                           static_cast<int>(marker.size()) + 1);
    ASSERT_TRUE(pumpUntil([&] {
      hostStore.process();
      for (const Notice& n : hostStore.notices)
        if (n.key == "_test_marker" && n.value == marker + '\0') return true;
      return false;
    }));
  }

  // Every viewer run so far, once no started viewer is still running.
  std::vector<ViewerRun> runs() {
    EXPECT_TRUE(pumpUntil([] { return norvReapChildren() == 0; }));
    std::vector<ViewerRun> out;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/runs")) {
      const std::string name = entry.path().filename().string();
      if (name.find(".partial") != std::string::npos) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      ViewerRun r{name.substr(0, name.find('.')), {}};
      std::string arg;
      for (char c : all.str()) {
        if (c == '\0') {
          r.args.push_back(arg);
          arg.clear();
        } else {
          arg += c;
        }
      }
      out.push_back(r);
    }
    return out;
  }

  bool shown(const std::string& text) const {
    for (const std::string& m : messages)
      if (m == text) return true;
    return false;
  }

  norvtest::KeyhubProcess perHost;
  norvtest::KeyhubProcess session;
  RecordingClient hostStore;
  std::string home;
  std::vector<std::string> messages;
  std::vector<std::unique_ptr<Norv_collab_connect_c>> windows;
};

}  // namespace connecttest

#endif
