#ifndef NORV_COLLAB_ENV_H
#define NORV_COLLAB_ENV_H

// Shared pieces of the collaboration tests: key/value servers as real
// processes on loopback, pumping the event loop, a dialog recorder.

#include <FL/Fl.H>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "Norv_dialog.h"
#include "TESSRAnet_socketbase_c.h"
#include "child_process.h"

// A key/value server process on a free loopback port.
class KeyServer {
 public:
  bool start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = freePort();
      if (!proc.start({COLLAB_KEYHUB, "--port", std::to_string(port)})) return false;
      for (int i = 0; i < 200; ++i) {
        int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port, 200);
        if (fd >= 0) {
          ::close(fd);
          return true;
        }
        struct timespec ts {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
      }
      proc.kill();
    }
    return false;
  }
  void stop() { proc.kill(); }
  bool restart() {
    int old = port;
    proc.kill();
    if (!proc.start({COLLAB_KEYHUB, "--port", std::to_string(old)})) return false;
    for (int i = 0; i < 300; ++i) {
      int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", old, 200);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      struct timespec ts {0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    return false;
  }
  ChildProcess proc;
  int port = 0;
};

// Runs the event loop until cond() holds or timeoutSec passed.
template <typename F>
bool pumpUntil(F cond, double timeoutSec = 5.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Fl::wait(0.01);
  }
  return true;
}

inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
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
