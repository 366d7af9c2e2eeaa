#ifndef NORV_COLLAB_ENV_H
#define NORV_COLLAB_ENV_H

// Shared pieces of the collaboration tests: key/value servers as real
// processes on loopback, pumping the event loop, a dialog recorder.

#include <FL/Fl.H>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "TESSRAnet_socketbase_c.h"
#include "driven_program.h"
#include "norv_event_loop.h"
#include "norv_keyhub_fixture.h"

// A keyhub process on a free loopback port (or a given one).
class KeyServer {
 public:
  bool start(const std::string& bind = "127.0.0.1") {
    if (!hub.start(0, bind)) return false;
    port = hub.port();
    return true;
  }
  // Starts on a port that was reserved or used before.
  bool startOn(int fixedPort) {
    port = fixedPort;
    return hub.start(fixedPort);
  }
  bool restart() {
    hub.kill();
    return hub.start(port);
  }
  void stop() { hub.kill(); }
  pid_t pid() { return hub.child().pid(); }
  norvtest::KeyhubProcess hub;
  int port = 0;
};

// The value a session server holds under (path, key), as stored; "<absent>"
// when it holds none, "<no answer>" when it could not be asked.
inline std::string storedOn(int port, const std::string& path, const std::string& key) {
  Norv_collab_eventDBclient_c client(0);
  if (client.initConnection("127.0.0.1", port) != Norv_collab_eventDBclient_c::OK) return "<no answer>";
  const int rc = client.blockingFetch(path.c_str(), key.c_str());
  if (rc == Norv_collab_eventDBclient_c::KEY_DOES_NOT_EXIST) return "<absent>";
  if (rc != Norv_collab_eventDBclient_c::OK) return "<no answer>";
  int size = 0;
  std::unique_ptr<char[]> value(client.get(path.c_str(), key.c_str(), &size));
  return value ? std::string(value.get(), static_cast<size_t>(size)) : std::string();
}

#ifdef COLLAB_TESTWIN
// The argument vector of the test window program (collab_testwin) as
// `role` ("owner" or "viewer") on the per-host server at hostPort; a
// viewer follows the window at `path`.
inline std::vector<std::string> windowArgs(const char* role, int hostPort, const std::string& path = "") {
  std::vector<std::string> args = {COLLAB_TESTWIN, "--role", role, "--hostport", std::to_string(hostPort)};
  if (!path.empty()) args.insert(args.end(), {"--path", path});
  return args;
}
#endif

using norvtest::pumpFor;
using norvtest::pumpUntil;

// Once each copy has heard a control message of the other, everything put
// before it has been handled on both sides: the first viewer asks for
// control (the owner, answering no, shows the question) and the owner takes
// it back (every viewer says so). False when a message did not come.
inline bool controlBarrier(DrivenProgram& owner, const std::vector<DrivenProgram*>& viewers) {
  viewers.front()->command("control");
  bool heard = !owner.waitFor("@@ASK A remote user has requested control", 10000).empty();
  owner.command("control");
  for (DrivenProgram* v : viewers)
    heard = !v->waitFor("@@MESSAGE The owner of this interface has taken back control", 10000).empty() && heard;
  return heard;
}

// The owner stops sharing, runs the `meanwhile` commands, shares again and
// runs `mark`: the viewer's state once its `markField` shows `markValue`
// (whatever sharing again sent came before it), or "" when the owner's
// Share View did not switch as it should.
inline std::string reshareAround(DrivenProgram& owner, DrivenProgram& viewer, const std::vector<std::string>& meanwhile,
                                 const std::string& mark, const std::string& markField, const std::string& markValue) {
  if (field(owner.command("share"), "share") != "6") return "";
  for (const std::string& c : meanwhile) owner.command(c);
  if (field(owner.command("share"), "share") != "5") return "";
  owner.command(mark);
  return stateWhen(viewer, [&](const std::string& s) { return field(s, markField) == markValue; });
}

// Ends driven window programs; true when every one ended with status 0.
inline bool quitAll(const std::vector<DrivenProgram*>& programs) {
  for (DrivenProgram* p : programs) p->send("quit");
  bool clean = true;
  for (DrivenProgram* p : programs) clean = p->finish(10000) == 0 && clean;
  return clean;
}

// Records every dialog; questions are answered from a queue (default no).
struct DialogRecorder {
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::deque<int> answers;
  DialogRecorder() {
    norvSetDialogHooks([this](const std::string& t) { messages.push_back(t); },
                       [this](const std::string& t) {
                         questions.push_back(t);
                         int yes = 0;
                         if (!answers.empty()) {
                           yes = answers.front();
                           answers.pop_front();
                         }
                         return yes;
                       });
  }
  ~DialogRecorder() { norvSetDialogHooks(nullptr, nullptr); }
  void clear() {
    messages.clear();
    questions.clear();
  }
};

#endif
