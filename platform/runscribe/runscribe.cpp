// runscribe: the test logger started by a test window.
//
//   runscribe [--home DIR] [--daemon-port N] [--points FILE] <testName> <port>
//
// Connects back to the window on <port> of this host, reads the test, hands
// it to the test daemon named in it and prints every result as a graph
// point "x y" (seconds since the first result, value) on standard output,
// and appends it to FILE when given. Status lines begin with "runscribe:".
// Ends when the window closes its connection.
#include <poll.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_installation.h"
#include "Norv_utilities_c.h"
#include "TESSRAtest_hooks.h"

namespace {

const char kUsage[] =
    "Usage: runscribe [--home DIR] [--daemon-port N] [--points FILE] <testName> <port>\n"
    "  Test logger: connects back to the test window on <port>, forwards the\n"
    "  test to the test daemon and prints each result as \"x y\".\n"
    "  --home DIR       installation directory (test plug-ins in DIR/DSO)\n"
    "  --daemon-port N  reach the test daemon on port N instead of 11907\n"
    "  --points FILE    also append the points to FILE\n";

bool parsePort(const char* text, int& port) {
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, port);
  return r.ec == std::errc() && r.ptr == end && port > 0 && port <= 65535;
}

// A plug-in's object cannot be deleted through the base (its destructor is
// not virtual); it lives as long as the process.
Norv_collab_test_c* madeByPlugin = nullptr;

// The object of the test's own kind when its plug-in can make one (it knows
// how to read its results), else the base, which is enough for a script.
Norv_collab_test_c* makeTestObject(const std::string& name, std::unique_ptr<Norv_collab_test_c>& fallback) {
  Norv_collab_test_c* test = nullptr;
  char* error = nullptr;
  std::string copy = name;
  Norv_utilities_c::returnCreatedObject(&copy[0], test, error);
  if (test) return madeByPlugin = test;
  fallback = std::make_unique<Norv_collab_test_c>();
  return fallback.get();
}

void printPoint(Norv_collab_test_c* test, FILE* points) {
  double x = NAN, y = NAN;
  test->getNewPoint(x, y);
  if (std::isnan(x)) {
    std::printf("runscribe: result\n");
  } else {
    std::printf("%.6f %.6g\n", x, y);
    if (points) {
      std::fprintf(points, "%.6f %.6g\n", x, y);
      std::fflush(points);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  const char* pointsFile = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int port = 0;
    if (a == "--help") {
      std::printf("%s", kUsage);
      return 0;
    } else if (a == "--daemon-port" && i + 1 < argc && parsePort(argv[i + 1], port)) {
      TESSRAtest_mapPort(Norv_collab_test_c::TEST_DAEMON_PORT, port);
      ++i;
    } else if (a == "--home" && i + 1 < argc) {
      norvSetHome(argv[++i]);
    } else if (a == "--points" && i + 1 < argc) {
      pointsFile = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  int port = 0;
  if (positional.size() != 2 || !parsePort(positional[1].c_str(), port)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  FILE* points = pointsFile ? std::fopen(pointsFile, "a") : nullptr;
  if (pointsFile && !points) std::perror(pointsFile);

  std::unique_ptr<Norv_collab_test_c> fallback;
  Norv_collab_test_c* test = makeTestObject(positional[0], fallback);
  int status = test->establishControl(port, &positional[0][0]);
  if (status == Norv_collab_test_c::FAILED_STREAM) return 1;
  std::printf("runscribe: test \"%s\" path \"%s\" graph %s\n", test->getTitle(),
              test->getPathName() ? test->getPathName() : "",
              test->getGraphStatus() == Norv_collab_test_c::SHOW_GRAPH ? "shown" : "hidden");
  std::fflush(stdout);

  bool daemonUp = test->isDaemonConnected();
  for (;;) {
    bool busy = false;
    const int command = test->readUserCommand();
    if (command == Norv_collab_test_c::WINDOW_CLOSED) break;
    if (command != 0) {
      busy = true;
      if (command == Norv_collab_test_c::SHOW_GRAPH) std::printf("runscribe: graph shown\n");
      if (command == Norv_collab_test_c::HIDE_GRAPH) std::printf("runscribe: graph hidden\n");
      if (command == Norv_collab_test_c::KILL_TEST) std::printf("runscribe: kill received\n");
      if (command == Norv_collab_test_c::INITIATE_TEST || command == Norv_collab_test_c::LISTEN_TO_TEST)
        std::printf("runscribe: test \"%s\" again\n", test->getTitle());
    }
    const int code = test->listenToDaemon();
    if (code != Norv_collab_test_c::EMPTY) {
      busy = true;
      if (code == Norv_collab_test_c::TEST_RESULTS) printPoint(test, points);
      if (code == Norv_collab_test_c::TEST_ENDED || code == Norv_collab_test_c::TEST_REFUSED)
        std::printf("runscribe: test daemon: %s\n", test->lastDaemonNotice());
    }
    if (daemonUp && !test->isDaemonConnected()) std::printf("runscribe: the test daemon closed the link\n");
    daemonUp = test->isDaemonConnected();
    std::fflush(stdout);
    if (!busy) poll(nullptr, 0, 50);
  }
  std::printf("runscribe: the window closed the connection\n");
  if (points) std::fclose(points);
  return 0;
}
