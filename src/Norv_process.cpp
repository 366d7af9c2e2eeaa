#include "Norv_process.h"

#include <FL/Fl.H>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "TESSRAnet_socketbase_c.h"

extern char** environ;

namespace {

std::vector<pid_t> liveChildren;
bool reapTimerArmed = false;
constexpr double kReapInterval = 1.0;

void onReapTimer(void*) {
  reapTimerArmed = false;
  if (norvReapChildren() > 0) {
    reapTimerArmed = true;
    Fl::add_timeout(kReapInterval, onReapTimer);
  }
}

void armReapTimer() {
  if (reapTimerArmed) return;
  reapTimerArmed = true;
  Fl::add_timeout(kReapInterval, onReapTimer);
}

}  // namespace

std::string norvHostName() {
  // Host names are at most HOST_NAME_MAX (64) bytes; the room is generous.
  char name[256];
  if (TESSRAnet_socketbase_c::getHostName(name, sizeof name) != TESSRAnet_socketbase_c::OK || !name[0])
    return "localhost";
  return name;
}

pid_t norvStartProgram(const std::vector<std::string>& argv, std::string* error, bool ownProcessGroup) {
  norvReapChildren();
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "no program given";
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec through its result, so a
  // missing or non-executable program is an error here, not a dead child.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A server that ignores SIGPIPE for its own sockets must not hand that on:
  // the programs it starts (a script test's commands) expect the default.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  int rc = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    if (error) *error = std::string(argv[0]) + ": " + std::strerror(rc);
    return -1;
  }
  liveChildren.push_back(pid);
  armReapTimer();
  return pid;
}

int norvReapChildren() {
  auto ended = [](pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  };
  liveChildren.erase(std::remove_if(liveChildren.begin(), liveChildren.end(), ended),
                     liveChildren.end());
  return static_cast<int>(liveChildren.size());
}
