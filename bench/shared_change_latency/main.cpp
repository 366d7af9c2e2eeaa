// How long a shared change takes: an owner's input widget changes, its
// callback puts the value, keyhub forwards it, and the viewer's key table
// sets the viewer's input widget. Owner and viewer are two processes; the
// session server is a keyhub on loopback.
//
//   build/bench/shared_change_latency/shared_change_latency [changes]      (default 10000)
//
// The owner stamps each value with the monotonic clock (one clock for all
// processes of the host); the viewer reads the stamp when its widget has
// been set and acknowledges, and the owner sends the next change only then,
// so no change waits behind another. Prints p50, p99 and max in
// microseconds.

#include <FL/Fl.H>
#include <FL/Fl_Input.H>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Norv_collab_eventDB_c.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAnet_socketbase_c.h"

extern char** environ;

namespace {

constexpr char kPath[] = "benchhost_bench_0";
constexpr char kValueKey[] = "_value";
constexpr char kAckKey[] = "_ack";

long long nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

bool waitForServer(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port, 100);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    usleep(10000);
  }
  return false;
}

int freePort() {
  int fd = -1, port = 0;
  int listenFd = TESSRAnet_socketbase_c::listenTcp(0, "127.0.0.1", &port);
  fd = listenFd;
  if (fd >= 0) close(fd);
  return port;
}

struct Side {
  Norv_collab_eventDBclient_c client{0};
  Fl_Input input{0, 0, 100, 20};
  std::vector<long long> latencies;
  int acked = -1;
  int expected = 0;
};

void onSocket(int, void* data) { static_cast<Side*>(data)->client.processMessages(); }

// Viewer: the widget has just been set from the received value.
void onValue(char*, void* data) {
  auto* side = static_cast<Side*>(data);
  long long now = nowNs();
  const char* text = side->input.value();
  int seq = 0;
  long long sent = 0;
  if (std::sscanf(text, "%d %lld", &seq, &sent) != 2) return;
  side->latencies.push_back(now - sent);
  char ack[32];
  std::snprintf(ack, sizeof ack, "%d", seq);
  side->client.put(kPath, kAckKey, ack, static_cast<int>(std::strlen(ack)) + 1);
}

void onAck(char* value, void* data) { static_cast<Side*>(data)->acked = std::atoi(value); }

void registerKeys(Side& side, bool viewer) {
  side.client.setPath(kPath);
  side.client.setNoWidgets(20);
  side.client.manage(kValueKey, &side.input, Norv_eventHandler_c::INPUT_TYPE, 0, &side, viewer ? onValue : nullptr);
  side.client.manage(kAckKey, nullptr, Norv_eventHandler_c::SELF, 0, &side, viewer ? nullptr : onAck);
}

void ownerInputCallback(Fl_Widget*, void* data) {
  auto* side = static_cast<Side*>(data);
  const char* v = side->input.value();
  side->client.put(kPath, kValueKey, v, static_cast<int>(std::strlen(v)) + 1);
}

double percentile(std::vector<long long> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[i] / 1000.0;
}

int runViewer(int port, int changes) {
  Side side;
  registerKeys(side, true);
  side.client.setAccess(Norv_sharedInterface_c::REMOTE_ACCESS);
  if (side.client.shareMyStuff("127.0.0.1", port, Norv_collab_eventDBclient_c::RECEIVE_DATA) !=
      Norv_collab_eventDBclient_c::CONNECTED)
    return 1;
  Fl::add_fd(side.client.getClientSockFd(), FL_READ, onSocket, &side);
  side.client.put(kPath, kAckKey, "-1", 3);  // ready
  while (static_cast<int>(side.latencies.size()) < changes) Fl::wait(1.0);
  std::printf("changes %zu  p50 %.1f us  p99 %.1f us  max %.1f us\n", side.latencies.size(),
              percentile(side.latencies, 0.50), percentile(side.latencies, 0.99),
              percentile(side.latencies, 1.0));
  std::fflush(stdout);
  return 0;
}

int runOwner(const char* self, int changes) {
  const int port = freePort();
  pid_t hub = spawn({NORV_BENCH_KEYHUB, "--port", std::to_string(port)});
  if (hub < 0 || !waitForServer(port)) {
    std::fprintf(stderr, "could not start keyhub\n");
    return 1;
  }
  Side side;
  registerKeys(side, false);
  side.input.callback(ownerInputCallback, &side);
  if (side.client.shareMyStuff("127.0.0.1", port, Norv_collab_eventDBclient_c::SEND_DATA) !=
      Norv_collab_eventDBclient_c::CONNECTED)
    return 1;
  Fl::add_fd(side.client.getClientSockFd(), FL_READ, onSocket, &side);
  pid_t viewer = spawn({self, "--viewer", std::to_string(port), std::to_string(changes)});
  while (side.acked != -1) Fl::wait(1.0);
  char text[64];
  for (int i = 0; i < changes; ++i) {
    std::snprintf(text, sizeof text, "%d %lld", i, nowNs());
    side.input.value(text);
    side.input.do_callback();
    while (side.acked != i) Fl::wait(1.0);
  }
  int status = 0;
  waitpid(viewer, &status, 0);
  kill(hub, SIGTERM);
  waitpid(hub, nullptr, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--viewer") == 0) return runViewer(std::atoi(argv[2]), std::atoi(argv[3]));
  int changes = argc >= 2 ? std::atoi(argv[1]) : 10000;
  if (changes <= 0) changes = 10000;
  return runOwner(argv[0], changes);
}
