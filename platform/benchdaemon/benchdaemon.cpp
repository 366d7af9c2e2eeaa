// benchdaemon: hosts the test daemon on a test machine.
//
//   benchdaemon [--home DIR] [--port N] [--allow ADDR ...] [--allow-scripts] [--once]
//
// Runs the test daemon in a child process and starts a fresh one should it
// end (it serves test after test; a kill ends a test, not the daemon). It
// serves this host and the peers named with --allow (numeric addresses or
// ranges). Script tests (a shell command line sent by a
// logger) run only with --allow-scripts; otherwise they are refused.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Norv_installation.h"
#include "Norv_programOptions.h"
#include "Norv_testDaemon_c.h"
#include "TESSRAtest_hooks.h"

namespace {

const char kUsage[] =
    "Usage: benchdaemon [--home DIR] [--port N] [--allow ADDR ...] [--allow-scripts] [--once]\n"
    "  Runs the test daemon, restarting it should it end.\n"
    "  --home DIR       installation directory (test plug-ins in DIR/DSO)\n"
    "  --port N         listen on port N instead of 11907 (0: a free port)\n"
    "  --allow ADDR     also serve loggers from ADDR or ADDR/BITS (repeatable);\n"
    "                   this host is always served\n"
    "  --allow-scripts  run script tests: shell command lines that loggers send,\n"
    "                   as this program's user (refused without this option)\n"
    "  --once           run the daemon in this process, without restarting it\n";

constexpr int kCannotListenStatus = 3;
constexpr int kRestartDelayUs = 200 * 1000;

volatile sig_atomic_t stopRequested = 0;

void onStop(int) { stopRequested = 1; }

// A port that is free now, so that every daemon of this host program
// listens on the same one.
int pickFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

struct Settings {
  std::vector<std::string> allow;
  bool allowScripts = false;
};

void onDaemonStop(int) { Norv_testDaemon_c::requestStop(); }

// A stop signal lets the daemon end its test first: a script test's
// processes would outlive it otherwise.
int runDaemon(const Settings& settings) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = onDaemonStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  Norv_testDaemon_c daemon;
  daemon.setAllowedPeers(settings.allow);
  daemon.setAllowScripts(settings.allowScripts);
  int status = daemon.process();
  if (status == Norv_testDaemon_c::STOPPED) return 0;
  std::fprintf(stderr, "\nbenchdaemon: the test daemon returned %d\n", status);
  return status == Norv_testDaemon_c::CANNOT_LISTEN ? kCannotListenStatus : 4;
}

int superviseDaemons(const Settings& settings) {
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  while (!stopRequested) {
    pid_t child = fork();
    if (child < 0) {
      std::perror("benchdaemon: fork");
      return 1;
    }
    if (child == 0) _exit(runDaemon(settings));
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return 1;
      if (stopRequested) kill(child, SIGTERM);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotListenStatus) return 1;
    if (!stopRequested) usleep(kRestartDelayUs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  int port = Norv_testDaemon_c::TEST_RPC_DEFAULT_PORT;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::printf("%s", kUsage);
      return 0;
    } else if (a == "--port" && i + 1 < argc) {
      if (!norvReadPortArgument("benchdaemon", "--port", argv[++i], port, NorvPortZero::FREE_PORT)) return 2;
    } else if (a == "--allow" && i + 1 < argc) {
      settings.allow.push_back(argv[++i]);
    } else if (a == "--allow-scripts") {
      settings.allowScripts = true;
    } else if (a == "--home" && i + 1 < argc) {
      norvSetHome(argv[++i]);
    } else if (a == "--once") {
      once = true;
    } else {
      std::fprintf(stderr, "benchdaemon: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  {
    Norv_testDaemon_c probe;
    if (!probe.setAllowedPeers(settings.allow)) {
      std::fprintf(stderr, "benchdaemon: --allow takes numeric addresses or ranges (ADDR/BITS)\n%s", kUsage);
      return 2;
    }
  }
  if (port == 0) port = pickFreePort();
  if (port <= 0) {
    std::fprintf(stderr, "benchdaemon: no free port\n");
    return 1;
  }
  if (port != Norv_testDaemon_c::TEST_RPC_DEFAULT_PORT)
    TESSRAtest_mapListenPort(Norv_testDaemon_c::TEST_RPC_DEFAULT_PORT, port);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (once) return runDaemon(settings);
  return superviseDaemons(settings);
}
