/*
 * Starts and controls child processes for tests, and reads /proc and sockets to see what processes
 * do. In ChildProcess a positive pid_ means a child not yet reaped; wait() is where it is reaped,
 * and terminate(), kill(), running() and the destructor all go through it. The output pipe lives
 * on its own: it outlasts the child until its end is read, a new start or destruction. readLine
 * and readSome share buffer_, so they can be mixed without losing bytes.
 */
#include "norv_child_process.h"

#include <algorithm>
#include <dirent.h>

#include <fstream>
#include <sstream>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace norvtest {

long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

namespace {
// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 137.
int decode(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}
}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) kill();
    if (outFd_ >= 0) ::close(outFd_);
}

bool ChildProcess::start(const std::vector<std::string>& argv, bool captureStdout) {
    // An ended child still counts as started until wait() or running() has reaped it.
    if (pid_ > 0 || argv.empty()) {
        error_ = "already started or empty argv";
        return false;
    }
    if (outFd_ >= 0) ::close(outFd_);  // the output pipe of an earlier run
    outFd_ = -1;
    buffer_.clear();
    int pfd[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (captureStdout) {
        // Close-on-exec keeps the pipe ends out of other children, which would otherwise hold the
        // pipe open. The copy made on descriptor 1 does not inherit the flag.
        if (pipe2(pfd, O_CLOEXEC) != 0) {
            error_ = std::string("pipe: ") + std::strerror(errno);
            posix_spawn_file_actions_destroy(&fa);
            return false;
        }
        posix_spawn_file_actions_adddup2(&fa, pfd[1], 1);
    }
    std::vector<char*> av;
    // These pointers borrow the strings of argv, which stay alive until the spawn has returned.
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    pid_t p;
    // There is no PATH search, so argv[0] must be a path. The error comes back as the result and
    // not in errno. The child gets the environment as it is now, earlier setenv calls included.
    int r = posix_spawn(&p, av[0], &fa, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write end, or the reads below would never see the end of the
    // output.
    if (captureStdout) ::close(pfd[1]);
    if (r != 0) {
        error_ = "posix_spawn " + argv[0] + ": " + std::strerror(r);
        if (captureStdout) ::close(pfd[0]);
        return false;
    }
    pid_ = p;
    // Forgets the status of an earlier run, so that it is not reported for this child.
    status_ = -1;
    outFd_ = captureStdout ? pfd[0] : -1;
    return true;
}

bool ChildProcess::readLine(std::string* line, int timeoutMs) {
    long long deadline = monotonicMs() + timeoutMs;
    for (;;) {
        // Looked up before the clock and the pipe, so lines already buffered are returned even
        // with a time-out of 0 or after the pipe has closed.
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (outFd_ < 0) return false;
        long long left = deadline - monotonicMs();
        if (left <= 0) return false;
        struct pollfd p = {outFd_, POLLIN, 0};
        int pr = ::poll(&p, 1, (int)left);
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) return false;
        char b[4096];
        ssize_t n = ::read(outFd_, b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(outFd_);
            outFd_ = -1;
            // A last line without a line end is still handed out once; the next call then returns
            // false.
            if (!buffer_.empty()) {
                *line = buffer_;
                buffer_.clear();
                return true;
            }
            return false;
        }
        buffer_.append(b, (size_t)n);
    }
}

bool ChildProcess::readSome(std::string* seen, int timeoutMs) {
    // Bytes that readLine took from the pipe beyond its line come first, which keeps the output in
    // order.
    if (!buffer_.empty()) {
        *seen += buffer_;
        buffer_.clear();
        return true;
    }
    const long long deadline = monotonicMs() + timeoutMs;
    while (outFd_ >= 0) {
        const long long left = deadline - monotonicMs();
        if (left <= 0) return false;
        struct pollfd p = {outFd_, POLLIN, 0};
        const int pr = ::poll(&p, 1, (int)left);
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) return false;
        char b[4096];
        const ssize_t n = ::read(outFd_, b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(outFd_);
            outFd_ = -1;
            return false;
        }
        seen->append(b, (size_t)n);
        return true;
    }
    return false;
}

bool startWithOutput(ChildProcess& child, std::vector<std::string> argv) {
    // The shell only joins standard error to the output; the arguments reach
    // the program unchanged through "$@".
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
    return child.start(argv);
}

bool waitForOutput(ChildProcess& child, const std::string& needle, std::string& seen, int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    // Searches all of seen each time, so text already there counts and a needle split over two
    // reads is found. Whatever follows the needle in the same read stays in seen.
    while (seen.find(needle) == std::string::npos) {
        const long long left = deadline - monotonicMs();
        if (left <= 0 || !child.readSome(&seen, (int)left)) return false;
    }
    return true;
}

int ChildProcess::wait(int timeoutMs) {
    // Once the child is reaped, its remembered status is returned again and no signal or wait goes
    // to a pid that may have been reused.
    if (pid_ <= 0) return status_;
    long long deadline = monotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int st = 0;
        // A negative time-out blocks here; otherwise the child is polled about every 5 ms. The
        // deadline is checked after the first look, so wait(0) asks for the state right now.
        pid_t r = ::waitpid(pid_, &st, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = decode(st);
            return status_;
        }
        // There is no such child to wait for any more, for instance because it was reaped
        // elsewhere; its status stays unknown (-1).
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return status_;
        }
        if (timeoutMs >= 0 && monotonicMs() >= deadline) return -1;
        if (r == 0) usleep(5000);
    }
}

int ChildProcess::terminate(int timeoutMs, int sig) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, sig);
    int s = wait(timeoutMs);
    // A result of -1 also stands for an unknown status, so pid_ tells whether the child is really
    // still running.
    if (s == -1 && pid_ > 0) return kill();
    return s;
}

int ChildProcess::kill() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    return wait(-1);
}

// Reaps the child as a side effect when it has ended; the status can still be had from wait().
bool ChildProcess::running() { return pid_ > 0 && wait(0) == -1; }

int openDescriptorCount(pid_t pid) {
  int count = 0;
  const std::string path = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

long residentKiB(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  long kib = -1;
  char line[256];
  // Lines other than VmRSS do not match and leave kib at -1, so the loop goes on to the next line.
  while (kib < 0 && std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) != 1) kib = -1;
  std::fclose(f);
  return kib;
}

long cpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The program name stands in parentheses and may itself hold spaces or ")", so the fields are
  // counted from the last ")".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  // The kernel counts in clock ticks: at 100 ticks a second, 7 user and 3 system ticks make 100
  // ms.
  return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // Without a stat line the process is gone and reaped; the state Z below is one that ended but
    // still waits for its parent.
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    // Entries that are not processes, such as "self", give 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // A process may end between the directory listing and this read.
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    char state = 0;
    int ppid = 0;
    // For "42 (a) b) S 7 ..." the scan starts after the last ")" and reads state S and parent 7.
    if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent && state != 'Z')
      found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

int stillOpenAfter(const std::vector<int>& fds, int limitMs) {
  std::vector<struct pollfd> open;
  for (int fd : fds) open.push_back({fd, POLLIN, 0});
  // Looked at once even with no time given, so that a limit of 0 asks "open now?".
  const long long deadline = monotonicMs() + limitMs;
  for (bool first = true; !open.empty() && (first || monotonicMs() < deadline); first = false) {
    // Kept between 0 and 100 ms, because a negative value would make poll wait without limit.
    const int waitMs = static_cast<int>(std::max(0LL, std::min(100LL, deadline - monotonicMs())));
    if (::poll(open.data(), open.size(), waitMs) <= 0) continue;
    std::vector<struct pollfd> still;
    for (const struct pollfd& p : open) {
      char byte;
      // A socket stays in the list if it had no event or gave a byte, which is dropped. A result
      // of 0 is the peer's close and an error such as a reset counts the same. Unread bytes go one
      // per round, so the close shows after the last of them.
      if (p.revents == 0 || ::recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0) still.push_back({p.fd, POLLIN, 0});
    }
    open.swap(still);
  }
  return static_cast<int>(open.size());
}

}  // namespace norvtest
