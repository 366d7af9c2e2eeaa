// norv_testguard: runs one test command so that every process the test
// starts ends with it.
//
//   norv_testguard command [args...]
//
// The guard is a child subreaper: a process that a test started and that
// lost its parent (the test crashed, or the test's own helper ended first)
// becomes the guard's child instead of init's, so it stays in the guard's
// process tree. When the command ends, however it ends, the guard kills
// every process left in its tree. When the guard's own parent goes (CTest
// killed, say), the guard is told (SIGTERM) and does the same; when CTest
// kills the test at its time-out it kills the guard's whole tree, which
// now holds everything the test started.
//
// The guard ends with the command's exit status, or by the command's
// signal.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Parent of every process of the system, from /proc/<pid>/stat.
std::map<pid_t, pid_t> parentsOfAll() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return parents;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    // After ") " come the state letter and the parent.
    const long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
    parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
  }
  closedir(proc);
  return parents;
}

std::set<pid_t> descendantsOf(pid_t root) {
  const std::map<pid_t, pid_t> parents = parentsOfAll();
  std::set<pid_t> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents)
      if (found.count(parent) && found.insert(pid).second) grew = true;
  }
  found.erase(root);
  return found;
}

void reapAll() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Kills everything below the guard until nothing is left (a process may
// start another while it is being killed; orphans come back to the guard).
void killTree() {
  for (int round = 0; round < 100; ++round) {
    const std::set<pid_t> left = descendantsOf(getpid());
    if (left.empty()) return;
    for (pid_t pid : left) kill(pid, SIGKILL);
    usleep(10000);
    reapAll();
  }
}

[[noreturn]] void endBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  std::exit(128 + sig);  // a signal whose default is not to end the process
}

// Ends as the command ended (its wait status).
[[noreturn]] void endLike(int status) {
  if (WIFSIGNALED(status)) endBySignal(WTERMSIG(status));
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: norv_testguard command [args...]\n");
    return 2;
  }
  const pid_t parent = getppid();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 1;  // the parent went before the guard was set

  sigset_t watched, previous;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, sig);
  sigprocmask(SIG_BLOCK, &watched, &previous);

  const pid_t guardPid = getpid();
  const pid_t command = fork();
  if (command < 0) {
    std::perror("norv_testguard: fork");
    return 1;
  }
  if (command == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != guardPid) _exit(1);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "norv_testguard: %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }

  for (;;) {
    siginfo_t info;
    struct timespec second = {1, 0};
    const int sig = sigtimedwait(&watched, &info, &second);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      killTree();
      endBySignal(sig);
    }
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
      if (ended != command) continue;
      killTree();
      endLike(status);
    }
  }
}
